// Who may come in: the checks that every request passes before the API
// sees it.  A Host header that names another site (DNS rebinding), a
// request without a session, a change from another site's page (CSRF):
// each is turned away here, before anything is looked up or sent.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrabel::serve {

// The names under which the server may be asked for: its listen address,
// localhost, and the names of --allow-host, each with the server's port (or
// without one where the scheme's default port is the server's).
struct HostRules {
    std::string listenHost;  // "127.0.0.1", "198.18.0.1"
    std::uint16_t port = 0;
    bool tls = false;
    std::vector<std::string> allowHosts;  // lower case
};

bool HostAllowed(std::string_view hostHeader, const HostRules& rules);
// An Origin header, "https://198.18.0.1:5080": the scheme that the server
// speaks and an allowed host.
bool OriginAllowed(std::string_view origin, const HostRules& rules);
// Whether `name` may be given to --allow-host: a DNS name or IPv4 address.
bool IsHostName(std::string_view name);

// The value of the cookie `name` in a Cookie header; empty when absent.
std::string_view CookieValue(std::string_view cookieHeader, std::string_view name);
// The token of "Bearer TOKEN"; nullopt when the header is of another kind.
std::optional<std::string_view> BearerToken(std::string_view authorization);

inline constexpr std::string_view kSessionCookie = "ostrabel_session";
inline constexpr std::string_view kCsrfHeader = "X-Ostrabel-CSRF";

// Who asked, as the record names them: never a secret.  A login session is
// named by a tag of its own, drawn apart from its cookie; a script by
// "bearer".
struct Caller {
    std::string session;  // "s-3f9a1c", or "bearer"
    std::string client;   // the peer's address and port
    bool bearer = false;
    std::string csrf;  // the session's CSRF value; empty for bearer callers
};

// The logins of this run.  Each successful login opens a session with a
// secret cookie and a CSRF value of its own; at most kMaxSessions live at
// once (the one used longest ago gives way), so that logins in a loop cost
// bounded memory.
class SessionStore {
public:
    struct Session {
        std::string secret;  // the cookie's value
        std::string tag;
        std::string csrf;
        std::chrono::steady_clock::time_point lastUsed;
    };
    static constexpr std::size_t kMaxSessions = 64;
    // A session not used for this long is closed.
    static constexpr std::chrono::hours kIdleLimit{12};

    // A new session; nullopt when the system's generator gave nothing.
    std::optional<Session> Open();
    // The session whose cookie is `secret`; every session is compared in
    // full, so the time taken does not tell how near a guess came.
    std::optional<Session> Find(std::string_view secret);

private:
    std::mutex mutex_;
    std::vector<Session> sessions_;
};

}  // namespace ostrabel::serve
