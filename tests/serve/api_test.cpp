// The API over the operations: a command is queued and answered 202, its
// progress and results follow as events, the list is sorted, filtered and
// exported, a check's refusal answers at once with nothing sent, and one
// command runs on the LAN at a time behind a visible queue.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "serve_fixture.h"

namespace ostrabel::test {
namespace {

using namespace std::chrono_literals;
namespace json = boost::json;

class ServeApi : public ServeTest, public ::testing::Test {
protected:
    using Headers = std::vector<std::pair<std::string, std::string>>;
    Headers Script() const { return {{"Authorization", "Bearer " + site.token()}, {"X-Ostrabel-CSRF", "1"}}; }
    json::value GetJson(const std::string& target) {
        const HttpReply reply = http.Get(target, Script());
        EXPECT_EQ(reply.status, 200) << target << ": " << reply.body;
        return json::parse(reply.body);
    }
    std::unique_ptr<RawConnection> Subscribe() {
        auto events = std::make_unique<RawConnection>("127.0.0.1", 5080);
        events->Write("GET /api/events HTTP/1.1\r\nHost: " + site.host() + "\r\nAuthorization: Bearer " + site.token() +
                      "\r\n\r\n");
        EXPECT_NE(events->ReadUntil("event: terminals", 5s).find("Content-Type: text/event-stream"), std::string::npos);
        return events;
    }

    ServedSite site;
    HttpClient http = site.Client();
};

serve::TerminalRow Row(const std::string& ip, const std::string& mac, int answers = 1) {
    return {ip, mac, "eth0", answers, false, std::nullopt, std::nullopt};
}

TEST_F(ServeApi, ASearchIsQueuedItsEventsFollowAndItsListIsSortedFilteredAndExported) {
    site.operations.lan = {Row("198.18.1.10", "024F5300000A"), Row("198.18.1.9", "024F53000009", 2),
                           Row("198.18.1.100", "024F53000064")};
    const auto events = Subscribe();
    const HttpReply queued = http.Post("/api/search", "{}", Script());
    ASSERT_EQ(queued.status, 202) << queued.body;
    const auto job = json::parse(queued.body).at("job").as_int64();
    const std::string told = events->ReadUntil("event: done", 5s);
    const auto at = [&](const std::string& text) { return told.find(text); };
    ASSERT_NE(at("event: done\ndata: {\"job\":" + std::to_string(job) + ",\"result\":\"done\",\"exit\":0"),
              std::string::npos)
        << told;
    EXPECT_LT(at("\"running\":{\"id\":" + std::to_string(job)), at("event: progress"));
    EXPECT_LT(at("event: progress"), at("event: terminals\ndata: {\"count\":3,\"round\":1}"));
    EXPECT_LT(at("event: terminals\ndata: {\"count\":3"), at("event: done"));

    const auto ips = [&](const std::string& query) {
        std::vector<std::string> shown;
        const json::value list = GetJson("/api/terminals" + query);
        for (const auto& row : list.at("terminals").as_array()) {
            shown.emplace_back(row.at("ip").as_string());
        }
        return shown;
    };
    using Ips = std::vector<std::string>;
    EXPECT_EQ(ips(""), (Ips{"198.18.1.9", "198.18.1.10", "198.18.1.100"}));
    EXPECT_EQ(ips("?sort=ip&order=desc"), (Ips{"198.18.1.100", "198.18.1.10", "198.18.1.9"}));
    EXPECT_EQ(ips("?sort=answers&order=desc"), (Ips{"198.18.1.9", "198.18.1.10", "198.18.1.100"}));
    EXPECT_EQ(ips("?filter=1.10"), (Ips{"198.18.1.10", "198.18.1.100"}));
    EXPECT_EQ(ips("?filter=02%3A4f%3A53%3A00%3A00%3A64"), (Ips{"198.18.1.100"}));
    EXPECT_EQ(http.Get("/api/terminals?sort=colour", Script()).status, 400);

    const HttpReply csv = http.Get("/api/export?format=csv&filter=1.10&order=desc", Script());
    EXPECT_EQ(csv.Header("content-disposition"), "attachment; filename=\"terminals.csv\"");
    EXPECT_EQ(csv.Header("content-type"), "text/csv; charset=utf-8");
    EXPECT_EQ(csv.body,
              "ip,mac,interface,answers,state,previous_ip\r\n"
              "198.18.1.100,024F53000064,eth0,1,,\r\n"
              "198.18.1.10,024F5300000A,eth0,1,,\r\n");
    const HttpReply exported = http.Get("/api/export?format=json&filter=1.9", Script());
    EXPECT_EQ(exported.Header("content-disposition"), "attachment; filename=\"terminals.json\"");
    EXPECT_EQ(json::parse(exported.body),
              json::parse(R"([{"ip":"198.18.1.9","mac":"024F53000009","interface":"eth0","answers":2,)"
                          R"("shared_mac":false,"state":null,"previous_ip":null}])"));
}

TEST_F(ServeApi, AChangeThatTheChecksRefuseAnswersAtOnceAndSendsNothingUntilItIsForced) {
    site.operations.refusals = {"198.18.1.2 is in use on this LAN: terminal 024F53000002 answered the search from it"};
    const std::string change = R"({"mac":"02:4f:53:00:00:03","address":"198.18.1.2","port":5020,)"
                               R"("gateway":"198.18.0.1","mask":"255.254.0.0")";
    const HttpReply refused = http.Post("/api/set-client", change + "}", Script());
    EXPECT_EQ(refused.status, 409);
    EXPECT_EQ(json::parse(refused.body),
              json::parse(R"({"refused":[{"reason":"198.18.1.2 is in use on this LAN: terminal 024F53000002 )"
                          R"(answered the search from it"}]})"));
    struct Bad {
        const char* path;
        std::string body;
        const char* says;
    };
    for (const Bad& bad : std::vector<Bad>{
             {"/api/set-client", R"({"mac":"02:4f:53","address":"198.18.1.2"})", "not a MAC"},
             {"/api/set-client", R"({"mac":"024F53000003","address":"198.18.1.256","port":1,"gateway":"x","mask":"y"})",
              "not a dotted IPv4 address"},
             {"/api/set-server", R"({"macs":[],"address":"198.18.0.1","port":5020})", "one MAC or more"},
             {"/api/set-server", R"({"macs":["024F53000003"],"address":"198.18.0.1","port":70000})", "port number"},
             {"/api/set-mode", R"({"mode":"both"})", "client or server"},
             {"/api/set-mode", "[1,2", "not JSON"},
         }) {
        const HttpReply reply = http.Post(bad.path, bad.body, Script());
        EXPECT_EQ(reply.status, 400) << bad.body;
        EXPECT_NE(reply.body.find(bad.says), std::string::npos) << reply.body;
    }
    EXPECT_EQ(site.operations.ran(), std::vector<std::string>{});

    const auto events = Subscribe();
    const HttpReply forced = http.Post("/api/set-client", change + R"(,"force":true})", Script());
    ASSERT_EQ(forced.status, 202) << forced.body;
    const std::string told = events->ReadUntil("event: done", 5s);
    EXPECT_NE(told.find(R"("ip":"198.18.1.2","mac":"024F53000003","result":"moved")"), std::string::npos) << told;
    EXPECT_EQ(site.operations.ran(),
              std::vector<std::string>{"set-client 024F53000003 198.18.1.2:5020 gateway 198.18.0.1 mask 255.254.0.0 "
                                       "(forced)"});
    const auto history = GetJson("/api/history").at("entries");
    ASSERT_EQ(history.as_array().size(), 1u);
    EXPECT_EQ(history.at(0).at("session"), "bearer");
    EXPECT_EQ(history.at(0).at("result"), "moved");
    EXPECT_EQ(history.at(0).at("terminals"), json::parse(R"(["024F53000003"])"));
    EXPECT_EQ(history.at(0).at("terminal_count"), 1);

    // A command that reaches many terminals names the first of them and
    // counts them all.
    for (int i = 0; i < 300; ++i) {
        site.operations.lan.push_back(Row("198.18.1.1", "02" + std::to_string(1000000000 + i)));
    }
    ASSERT_EQ(http.Post("/api/set-mode", R"({"mode":"client"})", Script()).status, 202);
    events->ReadUntil("event: done", 5s);
    const auto mode = GetJson("/api/history").at("entries").at(0);
    EXPECT_EQ(mode.at("command"), "set-mode client");
    EXPECT_EQ(mode.at("terminals").as_array().size(), serve::Site::kMaxHistoryTerminals);
    EXPECT_EQ(mode.at("terminal_count"), 300);
}

TEST_F(ServeApi, OneCommandRunsAtATimeBehindAVisibleBoundedQueue) {
    site.operations.Hold();
    ASSERT_EQ(http.Post("/api/search", "{}", Script()).status, 202);
    ASSERT_EQ(http.Post("/api/set-mode", R"({"mode":"server"})", Script()).status, 202);
    json::value queue;
    for (int i = 0; i < 500 && (queue = GetJson("/api/queue")).at("running").is_null(); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(queue.at("running").at("command"), "search");
    EXPECT_NE(std::string(queue.at("running").at("by").as_string()).find("bearer from 127.0.0.1:"), std::string::npos);
    ASSERT_EQ(queue.at("waiting").as_array().size(), 1u);
    EXPECT_EQ(queue.at("waiting").at(0).at("command"), "set-mode server");
    for (std::size_t waiting = 1; waiting < serve::Site::kMaxWaiting; ++waiting) {
        ASSERT_EQ(http.Post("/api/search", "{}", Script()).status, 202);
    }
    const HttpReply full = http.Post("/api/search", "{}", Script());
    EXPECT_EQ(full.status, 503);
    EXPECT_EQ(site.operations.ran(), std::vector<std::string>{});
    site.operations.Release();
    for (int i = 0; i < 500 && GetJson("/api/history").at("entries").as_array().size() <= serve::Site::kMaxWaiting;
         ++i) {
        std::this_thread::sleep_for(10ms);
    }
    const auto ran = site.operations.ran();
    ASSERT_EQ(ran.size(), serve::Site::kMaxWaiting + 1);
    EXPECT_EQ(ran[0], "search");
    EXPECT_EQ(ran[1], "set-mode server");
}

TEST_F(ServeApi, AssignedAddressesAreShownAsAPlanAndAPlanWithAProblemIsNotApplied) {
    const std::string assign = R"({"macs":["024F53000003","02-4F-53-00-00-01"],"first":"198.18.5.254","port":5020,)"
                               R"("gateway":"198.18.0.1","mask":"255.254.0.0"})";
    const auto preview = json::parse(http.Post("/api/assign/preview", assign, Script()).body);
    EXPECT_EQ(preview.at("plan"),
              "mac,command,address,port,gateway,mask,mode\n"
              "024F53000003,set-client,198.18.5.254,5020,198.18.0.1,255.254.0.0,\n"
              "024F53000001,set-client,198.18.5.255,5020,198.18.0.1,255.254.0.0,\n");
    EXPECT_EQ(preview.at("rows").as_array().size(), 2u);
    EXPECT_EQ(preview.at("ok"), true);
    EXPECT_EQ(http.Post("/api/assign/apply", assign, Script()).status, 202);

    const std::string bad = "mac,command,address,port,gateway,mask,mode\n000000000000,set-client,198.18.5.1,1,,,\n";
    const HttpReply refused = http.Post("/api/plan/apply", bad, Script());
    EXPECT_EQ(refused.status, 409);
    EXPECT_NE(refused.body.find("no terminal has the MAC 000000000000"), std::string::npos) << refused.body;
    EXPECT_EQ(http.Post("/api/assign/preview",
                        R"({"macs":["024F53000003","024F53000001"],"first":"255.255.255.255",)"
                        R"("port":5020,"gateway":"198.18.0.1","mask":"255.254.0.0"})",
                        Script())
                  .status,
              400);
    for (int i = 0; i < 500 && site.operations.ran().empty(); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(site.operations.ran(), std::vector<std::string>{"apply a plan of 2 row(s)"});
}

}  // namespace
}  // namespace ostrabel::test
