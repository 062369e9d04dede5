// The doors of `ostrabel serve`: every request without a session, under a
// foreign Host, or a change from a foreign Origin or without the CSRF
// header is turned away, and none of them reaches the operations.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "serve_fixture.h"

namespace ostrabel::test {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

class ServeDoors : public ServeTest, public ::testing::Test {};

// Waits until the history holds `entries` entries, that is until every
// command queued so far has run.
void AwaitHistory(HttpClient& http, const std::string& token, std::size_t entries) {
    for (int i = 0; i < 500; ++i) {
        const HttpReply reply = http.Get("/api/history", {{"Authorization", "Bearer " + token}});
        if (boost::json::parse(reply.body).at("entries").as_array().size() >= entries) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    FAIL() << "the history never held " << entries << " entries";
}

TEST_F(ServeDoors, EveryRequestWithoutAProperSessionHostOriginOrCsrfIsRefusedAndSendsNothing) {
    ServedSite site(SiteOptions{.allowHosts = {"site-pc.example"}});
    const auto login = site.LogIn();
    const std::string bearer = "Bearer " + site.token();
    const std::string self = site.origin();
    struct Case {
        const char* what;
        HttpCall call;
        int status;
    };
    const std::vector<Case> cases = {
        {"no session", {"GET", "/api/terminals", {}, ""}, 401},
        {"no session, a change", {"POST", "/api/search", {{"X-Ostrabel-CSRF", "1"}}, "{}"}, 401},
        {"the page itself without a session", {"GET", "/", {{"Accept", "text/html"}}, ""}, 401},
        {"a made-up cookie", {"GET", "/api/session", {{"Cookie", "ostrabel_session=guess"}}, ""}, 401},
        {"another bearer token", {"GET", "/api/session", {{"Authorization", "Bearer " + login.csrf}}, ""}, 401},
        {"the CSRF value as a cookie",
         {"GET", "/api/session", {{"Cookie", "ostrabel_session=" + login.csrf}}, ""},
         401},
        {"a foreign Host",
         {"GET", "/api/session", {{"Host", "evil.example:5080"}, {"Authorization", bearer}}, ""},
         421},
        {"a foreign Host with a cookie", {"GET", "/", {{"Host", "evil.example"}, {"Cookie", login.cookie}}, ""}, 421},
        {"the listen address on another port",
         {"GET", "/api/session", {{"Host", "127.0.0.1:5081"}, {"Authorization", bearer}}, ""},
         421},
        {"a foreign Host for the login", {"GET", "/login?token=" + site.token(), {{"Host", "evil.example"}}, ""}, 421},
        {"a change without the CSRF header", {"POST", "/api/search", {{"Cookie", login.cookie}}, "{}"}, 403},
        {"a change with another CSRF value",
         {"POST", "/api/search", {{"Cookie", login.cookie}, {"X-Ostrabel-CSRF", "1"}}, "{}"},
         403},
        {"a change from a foreign Origin",
         {"POST",
          "/api/set-mode",
          {{"Cookie", login.cookie}, {"X-Ostrabel-CSRF", login.csrf}, {"Origin", "http://evil.example"}},
          R"({"mode":"server"})"},
         403},
        {"a change from the right host under the other scheme",
         {"POST",
          "/api/search",
          {{"Cookie", login.cookie}, {"X-Ostrabel-CSRF", login.csrf}, {"Origin", "https://" + site.host()}},
          "{}"},
         403},
        {"a change from a page opened as a file",
         {"POST", "/api/search", {{"Cookie", login.cookie}, {"X-Ostrabel-CSRF", login.csrf}, {"Origin", "null"}}, "{}"},
         403},
        {"a script's change without the CSRF header", {"POST", "/api/search", {{"Authorization", bearer}}, "{}"}, 403},
        {"a script's change from a foreign Origin",
         {"POST",
          "/api/search",
          {{"Authorization", bearer}, {"X-Ostrabel-CSRF", "1"}, {"Origin", "http://evil.example:5080"}},
          "{}"},
         403},
        {"a login with another token", {"GET", "/login?token=" + login.csrf, {{"Accept", "text/html"}}, ""}, 401},
        {"a login without a token", {"GET", "/login", {}, ""}, 401},
    };
    HttpClient http = site.Client();
    for (const Case& c : cases) {
        const HttpReply reply = http.Send(c.call);
        EXPECT_EQ(reply.status, c.status) << c.what << ": " << reply.body;
        EXPECT_EQ(reply.Header("set-cookie"), "") << c.what;
    }
    // The same requests pass once each door is right, under every name the
    // server answers to.
    const std::vector<HttpCall> passing = {
        {"POST", "/api/search", {{"Authorization", bearer}, {"X-Ostrabel-CSRF", "1"}}, "{}"},
        {"POST",
         "/api/search",
         {{"Cookie", login.cookie}, {"X-Ostrabel-CSRF", login.csrf}, {"Origin", self}, {"Host", "localhost:5080"}},
         ""},
        {"POST",
         "/api/search",
         {{"Cookie", login.cookie},
          {"X-Ostrabel-CSRF", login.csrf},
          {"Origin", "http://site-pc.example:5080"},
          {"Host", "SITE-PC.example:5080"}},
         ""},
    };
    for (const HttpCall& call : passing) {
        EXPECT_EQ(http.Send(call).status, 202) << call.headers.back().second;
    }
    AwaitHistory(http, site.token(), passing.size());
    EXPECT_EQ(site.operations.ran(), std::vector<std::string>(passing.size(), "search"));
}

TEST_F(ServeDoors, TheLoginSetsAStrictCookieAndTakesTheTokenOutOfTheAddressAndTheRecord) {
    ServedSite site;
    HttpClient http = site.Client();
    const HttpReply reply = http.Get("/login?token=" + site.token());
    ASSERT_EQ(reply.status, 303);
    EXPECT_EQ(reply.Header("location"), "/");
    EXPECT_EQ(reply.Header("referrer-policy"), "no-referrer");
    const std::string cookie = reply.Header("set-cookie");
    EXPECT_EQ(cookie.rfind("ostrabel_session=", 0), 0u) << cookie;
    for (const char* flag : {"; HttpOnly", "; SameSite=Strict", "; Path=/"}) {
        EXPECT_NE(cookie.find(flag), std::string::npos) << flag << " in " << cookie;
    }
    EXPECT_EQ(cookie.find("Secure"), std::string::npos) << "plain HTTP on the loopback: " << cookie;
    const std::string secret = cookie.substr(17, cookie.find(';') - 17);
    EXPECT_EQ(secret.find(site.token()), std::string::npos);

    // The session opens the page; its record names it by a tag, and neither
    // the token nor the cookie is in any line of it.
    const HttpReply session = http.Get("/api/session", {{"Cookie", "ostrabel_session=" + secret}});
    ASSERT_EQ(session.status, 200);
    const auto tag = std::string(boost::json::parse(session.body).at("session").as_string());
    const std::string csrf = std::string(boost::json::parse(session.body).at("csrf").as_string());
    ASSERT_EQ(
        http.Post("/api/search", "{}", {{"Cookie", "ostrabel_session=" + secret}, {"X-Ostrabel-CSRF", csrf}}).status,
        202);
    AwaitHistory(http, site.token(), 1);
    const auto lines = site.record.lines();
    ASSERT_GE(lines.size(), 3u);  // the login, the search queued and done
    for (const std::string& line : lines) {
        EXPECT_NE(line.find(tag), std::string::npos) << line;
        EXPECT_EQ(line.find(site.token()), std::string::npos) << line;
        EXPECT_EQ(line.find(secret), std::string::npos) << line;
        EXPECT_EQ(line.find(csrf), std::string::npos) << line;
    }
    const auto history = boost::json::parse(http.Get("/api/history", {{"Cookie", "ostrabel_session=" + secret}}).body);
    EXPECT_EQ(history.at("entries").at(0).at("session").as_string(), tag);
}

TEST_F(ServeDoors, EveryAnswerForbidsFramingSniffingAndForeignCode) {
    ServedSite site;
    HttpClient http = site.Client();
    const std::string bearer = "Bearer " + site.token();
    for (const std::string& target : {std::string("/"), std::string("/api/terminals"), std::string("/api/nothing")}) {
        const HttpReply reply = http.Get(target, {{"Authorization", bearer}});
        EXPECT_EQ(reply.Header("content-security-policy").rfind("default-src 'self'", 0), 0u) << target;
        EXPECT_NE(reply.Header("content-security-policy").find("frame-ancestors 'none'"), std::string::npos);
        EXPECT_EQ(reply.Header("x-content-type-options"), "nosniff") << target;
        EXPECT_EQ(reply.Header("x-frame-options"), "DENY") << target;
    }
    EXPECT_EQ(http.Get("/api/terminals", {{"Authorization", bearer}}).Header("cache-control"), "no-store");
    EXPECT_EQ(http.Get("/", {{"Authorization", bearer}}).Header("content-type"), "text/html; charset=utf-8");
    EXPECT_EQ(http.Get("/api/nothing", {{"Authorization", bearer}}).status, 404);
    EXPECT_EQ(http.Get("/api/search", {{"Authorization", bearer}}).status, 405);
}

}  // namespace
}  // namespace ostrabel::test
