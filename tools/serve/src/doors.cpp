#include "doors.h"

#include <algorithm>
#include <charconv>

#include "secrets.h"

namespace ostrabel::serve {
namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// "host" and "host:port"; the port must be digits alone.
bool SplitHostPort(std::string_view text, std::string_view& host, std::optional<std::uint16_t>& port) {
    const auto colon = text.rfind(':');
    host = text;
    port.reset();
    if (colon == std::string_view::npos) {
        return !host.empty();
    }
    host = text.substr(0, colon);
    const std::string_view digits = text.substr(colon + 1);
    unsigned value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() || value > 65535) {
        return false;
    }
    port = static_cast<std::uint16_t>(value);
    return !host.empty();
}

}  // namespace

bool IsHostName(std::string_view name) {
    if (name.empty() || name.size() > 253 || name.front() == '.' || name.front() == '-') {
        return false;
    }
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    });
}

bool HostAllowed(std::string_view hostHeader, const HostRules& rules) {
    std::string_view host;
    std::optional<std::uint16_t> port;
    if (!SplitHostPort(Trim(hostHeader), host, port)) {
        return false;
    }
    const std::uint16_t defaultPort = rules.tls ? 443 : 80;
    if (port.value_or(defaultPort) != rules.port) {
        return false;
    }
    if (EqualNoCase(host, rules.listenHost) || EqualNoCase(host, "localhost")) {
        return true;
    }
    return std::any_of(rules.allowHosts.begin(), rules.allowHosts.end(),
                       [&](const std::string& allowed) { return EqualNoCase(host, allowed); });
}

bool OriginAllowed(std::string_view origin, const HostRules& rules) {
    const std::string_view scheme = rules.tls ? "https://" : "http://";
    origin = Trim(origin);
    if (origin.size() <= scheme.size() || !EqualNoCase(origin.substr(0, scheme.size()), scheme)) {
        return false;
    }
    const std::string_view rest = origin.substr(scheme.size());
    if (rest.find('/') != std::string_view::npos) {
        return false;
    }
    return HostAllowed(rest, rules);
}

std::string_view CookieValue(std::string_view cookieHeader, std::string_view name) {
    while (!cookieHeader.empty()) {
        const auto semicolon = cookieHeader.find(';');
        const std::string_view pair = Trim(cookieHeader.substr(0, semicolon));
        const auto equals = pair.find('=');
        if (equals != std::string_view::npos && pair.substr(0, equals) == name) {
            return pair.substr(equals + 1);
        }
        if (semicolon == std::string_view::npos) {
            break;
        }
        cookieHeader.remove_prefix(semicolon + 1);
    }
    return {};
}

std::optional<std::string_view> BearerToken(std::string_view authorization) {
    authorization = Trim(authorization);
    constexpr std::string_view kScheme = "Bearer ";
    if (authorization.size() <= kScheme.size() || !EqualNoCase(authorization.substr(0, kScheme.size()), kScheme)) {
        return std::nullopt;
    }
    return Trim(authorization.substr(kScheme.size()));
}

std::optional<SessionStore::Session> SessionStore::Open() {
    auto secret = NewSecret();
    auto csrf = NewSecret();
    auto tag = NewSecret();
    if (!secret || !csrf || !tag) {
        return std::nullopt;
    }
    Session session{*secret, "s-" + tag->substr(0, 8), *csrf, std::chrono::steady_clock::now()};
    std::lock_guard lock(mutex_);
    if (sessions_.size() >= kMaxSessions) {
        const auto oldest =
            std::min_element(sessions_.begin(), sessions_.end(),
                             [](const Session& a, const Session& b) { return a.lastUsed < b.lastUsed; });
        sessions_.erase(oldest);
    }
    sessions_.push_back(session);
    return session;
}

std::optional<SessionStore::Session> SessionStore::Find(std::string_view secret) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex_);
    std::erase_if(sessions_, [&](const Session& s) { return now - s.lastUsed > kIdleLimit; });
    Session* match = nullptr;
    for (Session& session : sessions_) {
        if (SecretsEqual(secret, session.secret)) {
            match = &session;
        }
    }
    if (match == nullptr) {
        return std::nullopt;
    }
    match->lastUsed = now;
    return *match;
}

}  // namespace ostrabel::serve
