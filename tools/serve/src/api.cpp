#include "api.h"

#include <algorithm>

#include <boost/json.hpp>

#include "ops/address_text.h"
#include "page_assets.h"
#include "terminal_list.h"

namespace ostrabel::serve {
namespace json = boost::json;

namespace {

// A query's value, with %XX and '+' decoded; what is not valid percent
// coding stays as it was.
std::string Decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size()) {
            const auto hex = [](char h) {
                return (h >= '0' && h <= '9')   ? h - '0'
                       : (h >= 'a' && h <= 'f') ? h - 'a' + 10
                       : (h >= 'A' && h <= 'F') ? h - 'A' + 10
                                                : -1;
            };
            const int high = hex(text[i + 1]), low = hex(text[i + 2]);
            if (high < 0 || low < 0) {
                out += c;
                continue;
            }
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

std::string QueryValue(std::string_view query, std::string_view name) {
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        const auto equals = pair.find('=');
        if (pair.substr(0, equals) == name) {
            return equals == std::string_view::npos ? std::string() : Decode(pair.substr(equals + 1));
        }
        if (amp == std::string_view::npos) {
            break;
        }
        query.remove_prefix(amp + 1);
    }
    return {};
}

Response Plain(http::status status, std::string_view contentType, std::string body, const Request& request) {
    Response response{status, request.version()};
    response.set(http::field::content_type, contentType);
    response.keep_alive(request.keep_alive());
    response.body() = std::move(body);
    response.prepare_payload();
    return response;
}

// A field of a request's JSON object, read with the reason of a bad one.
class Fields {
public:
    explicit Fields(const json::object& object) : object_(object) {}

    std::string ReadText(std::string_view name) {
        const json::value* value = object_.if_contains(name);
        if (value == nullptr || !value->is_string()) {
            Fail("\"" + std::string(name) + "\" must be a text");
            return {};
        }
        return std::string(value->get_string());
    }
    std::string ReadAddress(std::string_view name) {
        std::string value = ReadText(name);
        if (error_.empty() && !ops::IsDottedIpv4(value)) {
            Fail("\"" + std::string(name) + "\": " + ops::NotAnAddress(value));
        }
        return value;
    }
    std::string ReadMacValue(const json::value& value) {
        if (!value.is_string()) {
            Fail("a MAC must be a text");
            return {};
        }
        const auto mac = ops::ParseMac(value.get_string());
        if (!mac) {
            Fail(ops::NotAMac(value.get_string()));
            return {};
        }
        return ops::FormatMac(*mac);
    }
    std::string ReadMac(std::string_view name) {
        const json::value* value = object_.if_contains(name);
        if (value == nullptr) {
            Fail("\"" + std::string(name) + "\" is missing");
            return {};
        }
        return ReadMacValue(*value);
    }
    std::vector<std::string> ReadMacs(std::string_view name) {
        const json::value* value = object_.if_contains(name);
        std::vector<std::string> macs;
        if (value == nullptr || !value->is_array() || value->get_array().empty()) {
            Fail("\"" + std::string(name) + "\" must be a list of one MAC or more");
            return macs;
        }
        for (const json::value& item : value->get_array()) {
            std::string mac = ReadMacValue(item);
            if (!error_.empty()) {
                break;
            }
            if (std::find(macs.begin(), macs.end(), mac) == macs.end()) {
                macs.push_back(std::move(mac));
            }
        }
        return macs;
    }
    std::uint16_t ReadPort(std::string_view name) {
        const json::value* value = object_.if_contains(name);
        std::optional<std::uint16_t> port;
        if (value != nullptr && value->is_int64() && value->get_int64() >= 0 && value->get_int64() <= 65535) {
            port = static_cast<std::uint16_t>(value->get_int64());
        } else if (value != nullptr && value->is_uint64() && value->get_uint64() <= 65535) {
            port = static_cast<std::uint16_t>(value->get_uint64());
        } else if (value != nullptr && value->is_string()) {
            port = ops::ParsePort(value->get_string());
        }
        if (!port) {
            Fail("\"" + std::string(name) + "\" must be a port number from 1 to 65535");
            return 0;
        }
        return *port;
    }
    bool ReadFlag(std::string_view name) {
        const json::value* value = object_.if_contains(name);
        if (value == nullptr) {
            return false;
        }
        if (!value->is_bool()) {
            Fail("\"" + std::string(name) + "\" must be true or false");
            return false;
        }
        return value->get_bool();
    }

    void Fail(std::string message) {
        if (error_.empty()) {
            error_ = std::move(message);
        }
    }
    const std::string& error() const { return error_; }

private:
    const json::object& object_;
    std::string error_;
};

std::optional<json::object> ParseObject(const std::string& body, std::string& error) {
    json::error_code ec;
    json::parse_options options;
    options.max_depth = 8;
    json::value value = json::parse(body, ec, {}, options);
    if (ec || !value.is_object()) {
        error = ec ? "the body is not JSON: " + ec.message() : "the body must be a JSON object";
        return std::nullopt;
    }
    return std::move(value.get_object());
}

json::value PreviewJson(const PlanPreview& preview) {
    json::array rows;
    for (const PlanRow& row : preview.rows) {
        json::object values;
        for (const auto& [column, value] : row.values) {
            values[column] = value;
        }
        json::array problems;
        for (const std::string& problem : row.problems) {
            problems.push_back(json::string(problem));
        }
        rows.push_back(
            json::object{{"line", row.line},
                         {"command", row.command},
                         {"mac", row.mac.empty() ? json::value(nullptr) : json::value(json::string(row.mac))},
                         {"values", std::move(values)},
                         {"problems", std::move(problems)}});
    }
    json::array problems;
    for (const std::string& problem : preview.problems) {
        problems.push_back(json::string(problem));
    }
    return json::object{{"rows", std::move(rows)}, {"problems", std::move(problems)}, {"ok", preview.IsOk()}};
}

json::value RefusedJson(const std::vector<std::string>& reasons) {
    json::array refused;
    for (const std::string& reason : reasons) {
        refused.push_back(json::object{{"reason", reason}});
    }
    return json::object{{"refused", std::move(refused)}};
}

// The plan that gives `macs` consecutive addresses from `first`, in the
// order given, as the tool's apply reads it.
struct Assignment {
    std::string plan;
    std::string error;
};
Assignment AssignPlan(const json::object& body) {
    Fields fields(body);
    const std::vector<std::string> macs = fields.ReadMacs("macs");
    const std::string first = fields.ReadAddress("first");
    const std::uint16_t port = fields.ReadPort("port");
    const std::string gateway = fields.ReadAddress("gateway");
    const std::string mask = fields.ReadAddress("mask");
    if (!fields.error().empty()) {
        return {{}, fields.error()};
    }
    const std::uint64_t start = ops::Ipv4Value(first);
    if (start + macs.size() - 1 > 0xFFFFFFFFull) {
        return {{}, "\"first\": " + first + " leaves no room for " + std::to_string(macs.size()) + " addresses"};
    }
    std::string plan = "mac,command,address,port,gateway,mask,mode\n";
    for (std::size_t i = 0; i < macs.size(); ++i) {
        const auto value = static_cast<std::uint32_t>(start + i);
        const std::string address = std::to_string(value >> 24) + "." + std::to_string((value >> 16) & 0xFF) + "." +
                                    std::to_string((value >> 8) & 0xFF) + "." + std::to_string(value & 0xFF);
        plan += macs[i] + ",set-client," + address + "," + std::to_string(port) + "," + gateway + "," + mask + ",\n";
    }
    return {plan, {}};
}

}  // namespace

Response JsonResponse(http::status status, const std::string& body, const Request& request) {
    return Plain(status, "application/json", body, request);
}

Response ErrorResponse(http::status status, const std::string& message, const Request& request) {
    return JsonResponse(status, json::serialize(json::object{{"error", message}}), request);
}

Api::Api(Site& site, ServerInfo info) : site_(site), info_(std::move(info)) {}

Reply Api::Handle(const Request& request, const Caller& caller) {
    const std::string_view target = request.target();
    const auto question = target.find('?');
    const std::string_view path = target.substr(0, question);
    const std::string_view query =
        question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
    Reply reply;
    if (request.method() == http::verb::get || request.method() == http::verb::head) {
        reply.response = Get(path, query, request, caller, reply.events);
    } else if (request.method() == http::verb::post) {
        reply.response = Post(path, query, request, caller);
    } else {
        reply.response = ErrorResponse(http::status::method_not_allowed, "only GET and POST", request);
        reply.response.set(http::field::allow, "GET, POST");
    }
    return reply;
}

Response Api::Get(std::string_view path, std::string_view query, const Request& request, const Caller& caller,
                  bool& events) {
    if (path == "/" || path.rfind("/assets/", 0) == 0) {
        const std::string_view name = path == "/" ? std::string_view("index.html") : path.substr(8);
        for (const PageAsset& asset : PageAssets()) {
            if (asset.name == name) {
                Response response = Plain(http::status::ok, asset.contentType, std::string(asset.bytes), request);
                // Always asked for again, so that a new version of the tool
                // never runs with an old page.
                response.set(http::field::cache_control, "no-cache");
                return response;
            }
        }
        if (path == "/") {
            return Plain(http::status::ok, "text/html; charset=utf-8",
                         "<!doctype html><title>ostrabel</title><p>This build of ostrabel carries no page; the API "
                         "under /api/ answers all the same.</p>",
                         request);
        }
        return ErrorResponse(http::status::not_found, "no such file", request);
    }
    if (path == "/api/session") {
        return JsonResponse(http::status::ok,
                            json::serialize(json::object{{"csrf", caller.csrf},
                                                         {"session", caller.session},
                                                         {"version", info_.version},
                                                         {"listen", info_.listen},
                                                         {"tls", info_.tls}}),
                            request);
    }
    if (path == "/api/terminals" || path == "/api/export") {
        ListView view;
        view.filter = QueryValue(query, "filter");
        const std::string sort = QueryValue(query, "sort");
        const std::string order = QueryValue(query, "order");
        if (!sort.empty() && !ParseSortColumn(sort, view.sort)) {
            return ErrorResponse(http::status::bad_request, "sort must be one of ip, mac, interface, answers, state",
                                 request);
        }
        if (!order.empty() && order != "asc" && order != "desc") {
            return ErrorResponse(http::status::bad_request, "order must be asc or desc", request);
        }
        view.descending = order == "desc";
        const std::vector<TerminalRow> rows = Shown(site_.terminals(), view);
        if (path == "/api/terminals") {
            return JsonResponse(http::status::ok, ListJson(rows, site_.round()), request);
        }
        const std::string format = QueryValue(query, "format");
        if (format != "csv" && format != "json") {
            return ErrorResponse(http::status::bad_request, "format must be csv or json", request);
        }
        Response response = format == "csv"
                                ? Plain(http::status::ok, "text/csv; charset=utf-8", ExportCsv(rows), request)
                                : JsonResponse(http::status::ok, ExportJson(rows), request);
        response.set(http::field::content_disposition,
                     std::string("attachment; filename=\"terminals.") + format + "\"");
        return response;
    }
    if (path == "/api/history") {
        json::array entries;
        for (const HistoryEntry& entry : site_.history()) {
            json::array terminals;
            for (const std::string& mac : entry.terminals) {
                terminals.push_back(json::string(mac));
            }
            entries.push_back(
                json::object{{"time", entry.time},
                             {"session", entry.session},
                             {"client", entry.client},
                             {"command", entry.command},
                             {"terminals", std::move(terminals)},
                             {"terminal_count", entry.terminalCount},
                             {"result", entry.result},
                             {"exit", entry.exitCode ? json::value(*entry.exitCode) : json::value(nullptr)}});
        }
        return JsonResponse(http::status::ok, json::serialize(json::object{{"entries", std::move(entries)}}), request);
    }
    if (path == "/api/queue") {
        return JsonResponse(http::status::ok, site_.queueJson(), request);
    }
    if (path == "/api/events") {
        events = true;
        Response response{http::status::ok, request.version()};
        response.set(http::field::content_type, "text/event-stream");
        return response;
    }
    if (path.rfind("/api/", 0) == 0 &&
        (path == "/api/search" || path == "/api/set-server" || path == "/api/set-client" || path == "/api/set-mode" ||
         path.rfind("/api/plan/", 0) == 0 || path.rfind("/api/assign/", 0) == 0)) {
        Response response = ErrorResponse(http::status::method_not_allowed, "a change is a POST", request);
        response.set(http::field::allow, "POST");
        return response;
    }
    return ErrorResponse(http::status::not_found, "no such page", request);
}

Response Api::Queued(Command command, const Caller& caller, const Request& request) {
    const auto job = site_.Submit(std::move(command), caller);
    if (!job) {
        return ErrorResponse(http::status::service_unavailable,
                             std::to_string(Site::kMaxWaiting) + " commands wait already; try again when they are done",
                             request);
    }
    return JsonResponse(http::status::accepted, json::serialize(json::object{{"job", *job}}), request);
}

Response Api::Post(std::string_view path, std::string_view query, const Request& request, const Caller& caller) {
    Operations& operations = site_.operations();
    // The plan's text is CSV, as the tool reads it; every other change is a
    // JSON object.
    if (path == "/api/plan/preview" || path == "/api/plan/apply") {
        const PlanPreview preview = operations.Preview(request.body(), site_.terminals());
        if (path == "/api/plan/preview") {
            return JsonResponse(http::status::ok, json::serialize(PreviewJson(preview)), request);
        }
        const bool force = QueryValue(query, "force") == "true";
        if (!preview.IsOk() && !force) {
            return JsonResponse(http::status::conflict, json::serialize(PreviewJson(preview)), request);
        }
        return Queued(ApplyCommand{request.body(), force}, caller, request);
    }
    static constexpr std::string_view kJsonPosts[] = {"/api/search",   "/api/set-server",     "/api/set-client",
                                                      "/api/set-mode", "/api/assign/preview", "/api/assign/apply"};
    if (std::find(std::begin(kJsonPosts), std::end(kJsonPosts), path) == std::end(kJsonPosts)) {
        return ErrorResponse(http::status::not_found, "no such command", request);
    }
    std::string error;
    const std::string body = request.body().empty() ? std::string("{}") : request.body();
    const auto object = ParseObject(body, error);
    if (!object) {
        return ErrorResponse(http::status::bad_request, error, request);
    }
    Fields fields(*object);
    if (path == "/api/search") {
        return Queued(SearchCommand{}, caller, request);
    }
    if (path == "/api/set-mode") {
        std::string mode = fields.ReadText("mode");
        for (char& c : mode) {
            c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        }
        const bool server = mode == "server" || mode == "1" || mode == "服务端";
        if (!fields.error().empty() || !(server || mode == "client" || mode == "0" || mode == "客户端")) {
            return ErrorResponse(http::status::bad_request, "\"mode\" must be client or server", request);
        }
        return Queued(SetModeCommand{server}, caller, request);
    }
    if (path == "/api/set-server" || path == "/api/set-client") {
        Command command;
        bool force = false;
        if (path == "/api/set-server") {
            SetServerCommand server{fields.ReadMacs("macs"), fields.ReadAddress("address"), fields.ReadPort("port")};
            server.force = force = fields.ReadFlag("force");
            command = std::move(server);
        } else {
            SetClientCommand client;
            client.mac = fields.ReadMac("mac");
            client.address = fields.ReadAddress("address");
            client.port = fields.ReadPort("port");
            client.gateway = fields.ReadAddress("gateway");
            client.mask = fields.ReadAddress("mask");
            client.force = force = fields.ReadFlag("force");
            command = std::move(client);
        }
        if (!fields.error().empty()) {
            return ErrorResponse(http::status::bad_request, fields.error(), request);
        }
        // The tool's checks against the list that the page shows: a refusal
        // answers at once and sends nothing.  The command runs them again
        // against the LAN as it is when its turn comes.
        const std::vector<std::string> refusals = operations.Check(command, site_.terminals());
        if (!refusals.empty() && !force) {
            return JsonResponse(http::status::conflict, json::serialize(RefusedJson(refusals)), request);
        }
        return Queued(std::move(command), caller, request);
    }
    // Assign addresses: a plan made from the ticked terminals, shown and
    // checked as any plan.
    const Assignment assignment = AssignPlan(*object);
    if (!assignment.error.empty()) {
        return ErrorResponse(http::status::bad_request, assignment.error, request);
    }
    const PlanPreview preview = operations.Preview(assignment.plan, site_.terminals());
    json::value shown = PreviewJson(preview);
    shown.get_object()["plan"] = assignment.plan;
    if (path == "/api/assign/preview") {
        return JsonResponse(http::status::ok, json::serialize(shown), request);
    }
    const bool force = fields.ReadFlag("force");
    if (!preview.IsOk() && !force) {
        return JsonResponse(http::status::conflict, json::serialize(shown), request);
    }
    return Queued(ApplyCommand{assignment.plan, force}, caller, request);
}

}  // namespace ostrabel::serve
