// What a client can make the server hold or wait for is bounded: a body
// over 1 MiB, a header over 16 KiB, a client that sends nothing (or
// trickles), connections beyond 64, and an event stream that nobody reads.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include "serve_fixture.h"

namespace ostrabel::test {
namespace {

using namespace std::chrono_literals;

class ServeLimits : public ServeTest, public ::testing::Test {};

std::string Request(const std::string& host, const std::string& token, const std::string& extraHeader = {}) {
    return "GET /api/queue HTTP/1.1\r\nHost: " + host + "\r\nAuthorization: Bearer " + token + "\r\n" + extraHeader +
           "\r\n";
}

TEST_F(ServeLimits, ABodyOver1MiBAndAHeaderOver16KiBAreRefusedWithTheirStatus) {
    ServedSite site;
    HttpClient http = site.Client();
    const std::vector<std::pair<std::string, std::string>> script = {{"Authorization", "Bearer " + site.token()},
                                                                     {"X-Ostrabel-CSRF", "1"}};
    const std::string header = "mac,command,address,port,gateway,mask,mode\n";
    const std::string full = header + std::string((1u << 20) - header.size(), '#');
    EXPECT_EQ(http.Post("/api/plan/preview", full, script).status, 200);
    const HttpReply over = http.Post("/api/plan/preview", full + "#", script);
    EXPECT_EQ(over.status, 413) << over.body;
    EXPECT_NE(over.body.find("1 MiB"), std::string::npos) << over.body;

    auto padded = script;
    padded.emplace_back("X-Pad", std::string(15 * 1024, 'p'));
    EXPECT_EQ(http.Send({"GET", "/api/queue", padded, ""}).status, 200);
    padded.back().second = std::string(17 * 1024, 'p');
    const HttpReply huge = http.Send({"GET", "/api/queue", padded, ""});
    EXPECT_EQ(huge.status, 431) << huge.body;
    EXPECT_EQ(site.operations.ran(), std::vector<std::string>{});
}

TEST_F(ServeLimits, ABodyIsTakenInOnlyOnceTheDoorsHaveLetItsHeaderIn) {
    ServedSite site;
    const std::string body = "mac,command,address,port,gateway,mask,mode\n";
    const auto post = [&](const std::string& auth) {
        return "POST /api/plan/preview HTTP/1.1\r\nHost: " + site.host() + "\r\n" + auth +
               "Content-Length: " + std::to_string(body.size()) + "\r\nExpect: 100-continue\r\n\r\n";
    };
    RawConnection stranger("127.0.0.1", 5080);
    ASSERT_TRUE(stranger.Write(post("")));
    bool closed = false;
    const std::string refused = stranger.ReadUntilClosed(5s, &closed);
    EXPECT_EQ(refused.rfind("HTTP/1.1 401", 0), 0u) << refused;
    EXPECT_TRUE(closed);

    // A client that waits before it sends its body is told to go on.
    RawConnection script("127.0.0.1", 5080);
    ASSERT_TRUE(script.Write(post("Authorization: Bearer " + site.token() + "\r\nX-Ostrabel-CSRF: 1\r\n")));
    EXPECT_EQ(script.ReadUntil("\r\n\r\n", 5s), "HTTP/1.1 100 Continue\r\n\r\n");
    ASSERT_TRUE(script.Write(body));
    EXPECT_EQ(script.ReadUntil("\"ok\"", 5s).rfind("HTTP/1.1 200", 0), 0u);
}

TEST_F(ServeLimits, AClientThatSendsNothingOrTricklesIsDroppedAfterTheIdleLimit) {
    ServedSite site(SiteOptions{.limits = {.idle = 1500ms}});
    RawConnection silent("127.0.0.1", 5080);
    RawConnection trickle("127.0.0.1", 5080);
    // A header a byte at a time, each well within the limit: the whole
    // request must come within it, so this client is dropped all the same.
    const std::string request = Request(site.host(), site.token());
    const auto start = std::chrono::steady_clock::now();
    bool trickleClosed = false;
    for (std::size_t i = 0; i < request.size() - 2 && std::chrono::steady_clock::now() - start < 5s; ++i) {
        if (!trickle.Write(request.substr(i, 1))) {
            trickleClosed = true;
            break;
        }
        std::this_thread::sleep_for(100ms);
    }
    bool closed = false;
    EXPECT_EQ(silent.ReadUntilClosed(5s, &closed), "");
    EXPECT_TRUE(closed);
    if (!trickleClosed) {
        trickle.ReadUntilClosed(5s, &trickleClosed);
    }
    EXPECT_TRUE(trickleClosed);
    // A polite client, for its part, is served on one connection for as
    // long as it asks within the limit.
    RawConnection polite("127.0.0.1", 5080);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(polite.Write(Request(site.host(), site.token())));
        EXPECT_NE(polite.ReadUntil("\"waiting\"", 5s).find("HTTP/1.1 200"), std::string::npos);
        std::this_thread::sleep_for(500ms);
    }
}

TEST_F(ServeLimits, TheSixtyFifthConnectionGets503AndIsClosedAndTheNextAfterOneLeavesIsServed) {
    ServedSite site;
    std::vector<std::unique_ptr<RawConnection>> held;
    for (int i = 0; i < 64; ++i) {
        held.push_back(std::make_unique<RawConnection>("127.0.0.1", 5080));
    }
    // The last one held answers, so all 64 have been taken in.
    ASSERT_TRUE(held.back()->Write(Request(site.host(), site.token())));
    ASSERT_NE(held.back()->ReadUntil("\"waiting\"", 5s).find("HTTP/1.1 200"), std::string::npos);
    RawConnection extra("127.0.0.1", 5080);
    extra.Write(Request(site.host(), site.token()));
    bool closed = false;
    const std::string refused = extra.ReadUntilClosed(5s, &closed);
    EXPECT_EQ(refused.rfind("HTTP/1.1 503", 0), 0u) << refused;
    EXPECT_NE(refused.find("64 connections"), std::string::npos) << refused;
    EXPECT_TRUE(closed);

    held.front().reset();
    // The server sees the close at once; a new connection may still race
    // it, so it is tried until the freed place is taken.
    std::string answer;
    for (int i = 0; i < 50 && answer.rfind("HTTP/1.1 200", 0) != 0; ++i) {
        RawConnection next("127.0.0.1", 5080);
        next.Write(Request(site.host(), site.token()));
        answer = next.ReadUntil("\"waiting\"", 5s);
        if (answer.rfind("HTTP/1.1 200", 0) != 0) {
            std::this_thread::sleep_for(20ms);
        }
    }
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
}

std::size_t Count(const std::string& text, const std::string& word) {
    std::size_t count = 0;
    for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        ++count;
    }
    return count;
}

TEST_F(ServeLimits, AnEventStreamThatIsNotReadIsDroppedWhileAReadOneGetsEveryEvent) {
    ServedSite site(SiteOptions{.limits = {.eventLogBytes = 1u << 20}});
    constexpr int kTerminals = 4000, kCommands = 5;
    for (int i = 0; i < kTerminals; ++i) {
        site.operations.lan.push_back({"198.18.1." + std::to_string(i % 250 + 1), "02" + std::to_string(1000000000 + i),
                                       "eth0", 1, false, std::nullopt, std::nullopt});
    }
    const std::string subscribe =
        "GET /api/events HTTP/1.1\r\nHost: " + site.host() + "\r\nAuthorization: Bearer " + site.token() + "\r\n\r\n";
    RawConnection reader("127.0.0.1", 5080);
    RawConnection stalled("127.0.0.1", 5080, 4096);
    ASSERT_TRUE(reader.Write(subscribe));
    ASSERT_TRUE(stalled.Write(subscribe));
    std::string events = reader.ReadUntil("event: terminals", 5s);
    ASSERT_NE(events.find("text/event-stream"), std::string::npos) << events;
    ASSERT_EQ(stalled.ReadUntil("event: terminals", 5s).find("HTTP/1.1 200"), 0u);
    // Each set-mode answers for every terminal of the LAN: 4000 answer
    // events of some 100 bytes, 2 MB in all, twice what the log keeps.
    HttpClient http = site.Client();
    const std::vector<std::pair<std::string, std::string>> script = {{"Authorization", "Bearer " + site.token()},
                                                                     {"X-Ostrabel-CSRF", "1"}};
    std::thread reading([&] {
        while (Count(events, "event: done") < kCommands) {
            const std::string more = reader.ReadUntil("event: done", 20s);
            if (more.empty()) {
                return;
            }
            events += more;
        }
    });
    for (int i = 0; i < kCommands; ++i) {
        EXPECT_EQ(http.Post("/api/set-mode", R"({"mode":"server"})", script).status, 202);
    }
    reading.join();
    EXPECT_EQ(Count(events, "event: done"), std::size_t{kCommands});
    EXPECT_EQ(Count(events, "event: answer"), std::size_t{kTerminals * kCommands});
    bool closed = false;
    const std::string stalledGot = stalled.ReadUntilClosed(20s, &closed);
    EXPECT_TRUE(closed) << "the stalled stream was still open after " << stalledGot.size() << " bytes";
    EXPECT_LT(Count(stalledGot, "event: done"), std::size_t{kCommands});
}

}  // namespace
}  // namespace ostrabel::test
