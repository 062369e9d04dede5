#include "server_core.h"

#include <boost/asio/post.hpp>
#include <boost/json.hpp>

#include "secrets.h"

namespace ostrabel::serve {
namespace json = boost::json;

namespace {

constexpr std::chrono::seconds kKeepAliveEvery{15};

bool WantsHtml(const Request& request) {
    return request[http::field::accept].find("text/html") != std::string_view::npos;
}

// What a person who opened the page without its token is told; scripts
// get the same as JSON.
Response Unauthorized(const Request& request, const std::string& message) {
    Response response;
    if (WantsHtml(request)) {
        response = Response{http::status::unauthorized, request.version()};
        response.set(http::field::content_type, "text/html; charset=utf-8");
        response.body() =
            "<!doctype html><html lang=\"en\"><meta charset=\"utf-8\"><title>ostrabel: log in</title>"
            "<p>" +
            message + "</p></html>";
        response.keep_alive(request.keep_alive());
        response.prepare_payload();
    } else {
        response = ErrorResponse(http::status::unauthorized, message, request);
    }
    response.set(http::field::www_authenticate, "Bearer realm=\"ostrabel\"");
    return response;
}

constexpr const char* kNoSession =
    "No session: open the address that `ostrabel serve` printed when it started (it carries the login token), or "
    "send the header Authorization: Bearer TOKEN.";

}  // namespace

EventHub::Message EventHub::Format(const std::string& event, const std::string& data) {
    return std::make_shared<const std::string>("event: " + event + "\ndata: " + data + "\n\n");
}

void EventHub::Publish(const std::string& event, const std::string& data) { Append(Format(event, data)); }

void EventHub::Append(Message message) {
    if (closed_) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        logBytes_ += message->size();
        log_.push_back(std::move(message));
        while (logBytes_ > maxBytes_ && log_.size() > 1) {
            logBytes_ -= log_.front()->size();
            log_.pop_front();
            ++firstPlace_;
        }
        // One wake-up for however many events are told before the I/O
        // thread comes to it, so that a burst costs one post, not one each.
        if (wakePosted_) {
            return;
        }
        wakePosted_ = true;
    }
    boost::asio::post(io_, [this] { WakeAll(); });
}

void EventHub::WakeAll() {
    {
        std::lock_guard lock(mutex_);
        wakePosted_ = false;
    }
    ForgetGone();
    // A subscriber may drop itself while it is woken: the list is walked on
    // a copy.
    const auto subscribers = subscribers_;
    for (const auto& subscriber : subscribers) {
        subscriber->Wake();
    }
}

void EventHub::ForgetGone() {
    std::erase_if(subscribers_, [](const std::shared_ptr<EventSubscriber>& s) { return s->IsGone(); });
}

bool EventHub::Collect(std::uint64_t next, std::size_t maxBytes, std::vector<Message>& out) const {
    std::lock_guard lock(mutex_);
    if (next < firstPlace_) {
        return false;
    }
    if (next - firstPlace_ >= log_.size()) {
        return true;
    }
    std::size_t bytes = 0;
    for (auto at = static_cast<std::size_t>(next - firstPlace_);
         at < log_.size() && (bytes == 0 || bytes + log_[at]->size() <= maxBytes); ++at) {
        bytes += log_[at]->size();
        out.push_back(log_[at]);
    }
    return true;
}

std::uint64_t EventHub::Subscribe(std::shared_ptr<EventSubscriber> subscriber, const Site& site,
                                  std::vector<Message>& first) {
    ForgetGone();
    subscribers_.push_back(std::move(subscriber));
    first.push_back(Format("queue", site.queueJson()));
    first.push_back(Format("terminals",
                           json::serialize(json::object{{"count", site.terminals().size()}, {"round", site.round()}})));
    ScheduleKeepAlive();
    std::lock_guard lock(mutex_);
    return firstPlace_ + log_.size();
}

void EventHub::Shutdown() {
    Close();
    keepAlive_.cancel();
    subscribers_.clear();
}

void EventHub::ScheduleKeepAlive() {
    // A comment line now and then shows a stream that nobody reads any
    // more, whose write then fails, and keeps proxies from closing a quiet
    // one.  The timer runs only while there are streams.
    if (keepAliveRunning_) {
        return;
    }
    keepAliveRunning_ = true;
    keepAlive_.expires_after(kKeepAliveEvery);
    keepAlive_.async_wait([this](const boost::system::error_code& ec) {
        keepAliveRunning_ = false;
        ForgetGone();
        if (ec || closed_ || subscribers_.empty()) {
            return;
        }
        Append(std::make_shared<const std::string>(": keep-alive\n\n"));
        ScheduleKeepAlive();
    });
}

void ServerCore::Track(const std::weak_ptr<Connection>& connection) {
    // Ended connections are forgotten now and then, so that the list stays
    // about as long as the limit of connections.
    if (open.size() >= 2 * static_cast<std::size_t>(limits.connections + limits.refusing)) {
        std::erase_if(open, [](const std::weak_ptr<Connection>& c) { return c.expired(); });
    }
    open.push_back(connection);
}

void ServerCore::CloseAll() {
    const auto all = std::move(open);
    for (const auto& weak : all) {
        if (const auto connection = weak.lock()) {
            connection->Close();
        }
    }
}

std::optional<Response> ServerCore::Admit(const Request& request, const std::string& client, Caller& caller) {
    if (!HostAllowed(request[http::field::host], rules)) {
        // Another name than this server's: a page of another site that a
        // DNS answer pointed here (DNS rebinding) gets nothing.
        return ErrorResponse(http::status::misdirected_request,
                             "this server answers to " + rules.listenHost + ":" + std::to_string(rules.port) +
                                 ", localhost and the names of --allow-host alone",
                             request);
    }
    const std::string_view target = request.target();
    const std::string_view path = target.substr(0, target.find('?'));
    if (path == "/login") {
        return Login(request, client);
    }
    const std::string_view authorization = request[http::field::authorization];
    std::optional<SessionStore::Session> session;
    if (!authorization.empty()) {
        const auto bearer = BearerToken(authorization);
        if (!bearer || !SecretsEqual(*bearer, token)) {
            return Unauthorized(request, "The bearer token is not this server's.");
        }
        caller = Caller{"bearer", client, true, {}};
    } else {
        const std::string_view cookie = CookieValue(request[http::field::cookie], kSessionCookie);
        if (!cookie.empty()) {
            session = sessions.Find(cookie);
        }
        if (!session) {
            return Unauthorized(request, kNoSession);
        }
        caller = Caller{session->tag, client, false, session->csrf};
    }
    if (request.method() != http::verb::get) {
        const std::string_view origin = request[http::field::origin];
        if (!origin.empty() && !OriginAllowed(origin, rules)) {
            return ErrorResponse(http::status::forbidden,
                                 "a change from another site's page is refused; nothing was sent", request);
        }
        const std::string_view csrf = request[kCsrfHeader];
        const bool csrfOk = caller.bearer ? !csrf.empty() : SecretsEqual(csrf, caller.csrf);
        if (!csrfOk) {
            return ErrorResponse(http::status::forbidden,
                                 std::string("a change needs the header ") + std::string(kCsrfHeader) +
                                     " (the page's value from GET /api/session; any value with a bearer token); "
                                     "nothing was sent",
                                 request);
        }
    }
    return std::nullopt;
}

Response ServerCore::Login(const Request& request, const std::string& client) {
    if (request.method() != http::verb::get) {
        return ErrorResponse(http::status::method_not_allowed, "log in with GET /login?token=TOKEN", request);
    }
    const std::string_view target = request.target();
    const auto question = target.find('?');
    std::string_view given;
    if (question != std::string_view::npos) {
        for (std::string_view query = target.substr(question + 1); !query.empty();) {
            const auto amp = query.find('&');
            const std::string_view pair = query.substr(0, amp);
            if (pair.rfind("token=", 0) == 0) {
                given = pair.substr(6);
            }
            if (amp == std::string_view::npos) {
                break;
            }
            query.remove_prefix(amp + 1);
        }
    }
    if (!SecretsEqual(given, token)) {
        return Unauthorized(request,
                            "This login token is not this server's: it changes each time `ostrabel serve` starts "
                            "(unless it is read from --token-file). Open the address that it printed last.");
    }
    const auto session = sessions.Open();
    if (!session) {
        return ErrorResponse(http::status::internal_server_error, "the system's random generator gave nothing",
                             request);
    }
    site.Note("login", Caller{session->tag, client, false, {}});
    // A redirect to the page itself, so that the token leaves the address
    // bar (and with it the history and any referrer) at once.
    Response response{http::status::see_other, request.version()};
    response.set(http::field::location, "/");
    std::string cookie = std::string(kSessionCookie) + "=" + session->secret + "; Path=/; HttpOnly; SameSite=Strict";
    if (rules.tls) {
        cookie += "; Secure";
    }
    response.set(http::field::set_cookie, cookie);
    response.keep_alive(request.keep_alive());
    response.prepare_payload();
    return response;
}

void ServerCore::Secure(Response& response) const {
    response.set(http::field::server, "ostrabel");
    response.set("Content-Security-Policy",
                 "default-src 'self'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'; object-src 'none'");
    response.set("X-Content-Type-Options", "nosniff");
    response.set("X-Frame-Options", "DENY");
    response.set("Referrer-Policy", "no-referrer");
    response.set("Cross-Origin-Resource-Policy", "same-origin");
    if (response.find(http::field::cache_control) == response.end()) {
        response.set(http::field::cache_control, "no-store");
    }
}

Response ServerCore::Refusal(http::status status, const std::string& message) const {
    Response response{status, 11};
    response.set(http::field::content_type, "application/json");
    response.body() = json::serialize(json::object{{"error", message}});
    response.keep_alive(false);
    response.prepare_payload();
    Secure(response);
    return response;
}

}  // namespace ostrabel::serve
