#include "serve_fixture.h"

#include <filesystem>
#include <stdexcept>

#include <boost/json.hpp>

#include "secrets.h"

namespace ostrabel::test {

serve::Outcome FakeOperations::Run(const serve::Command& command, const serve::RunBy&, serve::CommandEvents& events) {
    {
        std::unique_lock lock(mutex_);
        released_.wait(lock, [&] { return !held_; });
        ran_.push_back(serve::Describe(command));
    }
    if (std::holds_alternative<serve::SearchCommand>(command)) {
        events.OnProgress("round 1", 1, static_cast<int>(lan.size()));
        events.OnTerminals(lan, 1);
        return {"done", lan.empty() ? 3 : 0, {}};
    }
    if (const auto* client = std::get_if<serve::SetClientCommand>(&command)) {
        events.OnAnswer({client->address, client->mac, "moved", 8, "answers from " + client->address, 0});
        return {"moved", 0, {}};
    }
    if (const auto* server = std::get_if<serve::SetServerCommand>(&command)) {
        for (const std::string& mac : server->macs) {
            events.OnAnswer({"", mac, "accepted", 8, "", 0});
        }
        return {"accepted", 0, {}};
    }
    for (const serve::TerminalRow& row : lan) {
        events.OnAnswer({row.ip, row.mac, "accepted", 8, "", 0});
    }
    return {"done", 0, {}};
}

std::vector<std::string> FakeOperations::Check(const serve::Command&, const std::vector<serve::TerminalRow>&) {
    std::lock_guard lock(mutex_);
    return refusals;
}

serve::PlanPreview FakeOperations::Preview(std::string_view plan, const std::vector<serve::TerminalRow>&) {
    // Each line after the header is a row; one that names the MAC
    // 000000000000 is refused, so that a test can ask for a bad plan.
    serve::PlanPreview preview;
    int line = 0;
    while (!plan.empty()) {
        const auto end = plan.find('\n');
        const std::string_view text = plan.substr(0, end);
        if (++line > 1 && !text.empty()) {
            serve::PlanRow row{line, "set-client", std::string(text.substr(0, text.find(','))), {}, {}};
            if (row.mac == "000000000000") {
                row.problems.push_back("no terminal has the MAC 000000000000");
            }
            preview.rows.push_back(std::move(row));
        }
        if (end == std::string_view::npos) {
            break;
        }
        plan.remove_prefix(end + 1);
    }
    return preview;
}

std::vector<std::string> FakeOperations::ran() const {
    std::lock_guard lock(mutex_);
    return ran_;
}

void FakeOperations::Hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
}

void FakeOperations::Release() {
    {
        std::lock_guard lock(mutex_);
        held_ = false;
    }
    released_.notify_all();
}

void RecordedLines::Record(const std::string& line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(line);
}

std::vector<std::string> RecordedLines::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

ServedSite::ServedSite(SiteOptions options) {
    RequireTestNamespace();
    std::string error;
    const auto listen = serve::ParseListenAddress(options.listen, error);
    if (!listen) {
        throw std::runtime_error(error);
    }
    settings_.listen = *listen;
    settings_.token = *serve::NewSecret();
    settings_.allowHosts = options.allowHosts;
    settings_.version = "test";
    settings_.limits = options.limits;
    if (options.tls) {
        const std::string folder =
            "/tmp/ostrabel-serve-test-" + std::to_string(::getpid()) + "-" + settings_.token.substr(0, 8);
        settings_.tls = serve::SelfSignedIdentity(folder, listen->host, {}, error);
        if (!settings_.tls) {
            throw std::runtime_error(error);
        }
        std::filesystem::remove_all(folder);
    }
    server_ = std::make_unique<serve::HttpServer>(settings_);
    site_ = std::make_unique<serve::Site>(operations, server_->feed(), &record);
    if (!server_->Start(*site_, error)) {
        throw std::runtime_error(error);
    }
    worker_ = std::thread([this] { site_->Run(); });
}

ServedSite::~ServedSite() {
    operations.Release();
    site_->Stop();
    worker_.join();
    server_->Stop();
}

HttpClient ServedSite::Client() const {
    return HttpClient(settings_.listen.host, settings_.listen.port, settings_.tls.has_value());
}

ServedSite::Login ServedSite::LogIn() {
    HttpClient http = Client();
    const HttpReply reply = http.Get("/login?token=" + token());
    if (reply.status != 303) {
        throw std::runtime_error("login answered " + std::to_string(reply.status));
    }
    const std::string setCookie = reply.Header("set-cookie");
    Login login{setCookie.substr(0, setCookie.find(';')), {}};
    const HttpReply session = http.Get("/api/session", {{"Cookie", login.cookie}});
    login.csrf = std::string(boost::json::parse(session.body).at("csrf").as_string());
    return login;
}

}  // namespace ostrabel::test
