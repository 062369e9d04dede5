// `ostrabel serve` itself, the real tool in the PC host of a virtual LAN with
// simulated terminals: what the doors turn away reaches no terminal, the
// token stays out of the record and the address bar, a command of the tool
// meanwhile says who has the link, off the loopback the page speaks TLS
// with the certificate whose fingerprint it printed, and the list and the
// history are the inventory's.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <boost/json.hpp>

#include "http_client.h"
#include "simulated_terminal.h"
#include "virtual_lan.h"

namespace ostrabel::test {
namespace {

using namespace std::chrono_literals;
namespace json = boost::json;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A run of `ostrabel serve` in the PC host, with a state folder of its own.
class ServeRun {
public:
    ServeRun(const VirtualLan& lan, std::vector<std::string> args, const std::string& folder) : folder_(folder) {
        lan.EnterPc();
        std::filesystem::create_directories(folder_);
        args.insert(args.begin(), {OSTRABEL_TOOL_PATH, "serve"});
        process_ = std::make_unique<ChildProcess>(
            args,
            SpawnOptions{.environment = {"XDG_STATE_HOME=" + folder_ + "/state"}, .errors = Stream::SameAsOutput});
    }

    // Ends it as systemd would, unless the test has seen it end.
    ~ServeRun() {
        if (!process_->Exited()) {
            process_->Terminate();
        }
    }

    // The lines it printed until it said that it holds the link.
    std::string Started() {
        std::string printed;
        for (;;) {
            const auto line = process_->ReadLine(10s);
            if (!line) {
                throw std::runtime_error("ostrabel serve ended or said nothing more: " + printed);
            }
            printed += *line + "\n";
            if (line->find("it holds the link") != std::string::npos) {
                return printed;
            }
        }
    }
    // Ends it as systemd would and says what it wrote since its start, to
    // show beside a stop that did not end it cleanly.
    int Stop(std::string& said) {
        ::kill(process_->pid(), SIGTERM);
        process_->ReadToEnd(&said);
        return process_->Wait();
    }
    ChildProcess& process() { return *process_; }
    const std::string& folder() const { return folder_; }

private:
    std::string folder_;
    std::unique_ptr<ChildProcess> process_;
};

std::string After(const std::string& text, const std::string& marker, const std::string& end = " \n\"") {
    const auto at = text.find(marker);
    if (at == std::string::npos) {
        return {};
    }
    const auto from = at + marker.size();
    return text.substr(from, text.find_first_of(end, from) - from);
}

class ServeTool : public ::testing::Test {
protected:
    ServeTool() : lan(3), terminals(lan) {}
    std::string Folder() const { return "/tmp/ostrabel-serve-tool-" + lan.id(); }
    ~ServeTool() override { std::filesystem::remove_all(Folder()); }

    VirtualLan lan;
    SimulatedTerminals terminals;
};

// Waits until the history holds `count` entries, the newest finished (the
// inventory's history shows a run from its start on), and gives that one.
json::value AwaitDone(HttpClient& http, const std::string& bearer, std::size_t count = 1) {
    for (int i = 0; i < 1000; ++i) {
        const auto history = json::parse(http.Get("/api/history", {{"Authorization", bearer}}).body);
        const auto& entries = history.at("entries").as_array();
        if (entries.size() >= count && !entries.at(0).at("exit").is_null()) {
            return entries.at(0);
        }
        std::this_thread::sleep_for(20ms);
    }
    throw std::runtime_error("no command was done");
}

// The headers of a script's change.
std::vector<std::pair<std::string, std::string>> Changing(const std::string& bearer) {
    return {{"Authorization", bearer}, {"X-Ostrabel-CSRF", "1"}};
}

// The list's row of one MAC; null when it has none.
json::value RowOf(const json::value& list, const std::string& mac) {
    for (const auto& row : list.at("terminals").as_array()) {
        if (row.at("mac") == mac.c_str()) {
            return row;
        }
    }
    return nullptr;
}

// The site page with a store of its own, each start a run of the server.
class ServeInventory : public ::testing::Test {
protected:
    ServeInventory() : lan(3) {}
    ~ServeInventory() override { std::filesystem::remove_all(Folder()); }
    std::string Folder() const { return "/tmp/ostrabel-serve-inventory-" + lan.id(); }
    std::string Store() const { return Folder() + "/inventory.sqlite"; }
    // A run of the tool itself in the PC host beside the page.
    int Tool(std::vector<std::string> args, std::string& said) const {
        lan.EnterPc();
        args.insert(args.begin(), OSTRABEL_TOOL_PATH);
        ChildProcess tool(args, SpawnOptions{.environment = {"XDG_STATE_HOME=" + Folder() + "/state"},
                                             .errors = Stream::SameAsOutput});
        tool.ReadToEnd(&said);
        return tool.Wait();
    }

    VirtualLan lan;
};

TEST_F(ServeInventory, ASecondSearchShowsATerminalMovedBehindItsBackAsMovedAndOneThatStoppedAsMissing) {
    {
        SimulatedTerminals terminals(lan);
        {
            ServeRun serve(lan, {"--inventory", Store()}, Folder());
            const std::string bearer = "Bearer " + After(serve.Started(), "login?token=");
            HttpClient http("127.0.0.1", 5080);
            ASSERT_EQ(http.Post("/api/search", "{}", Changing(bearer)).status, 202);
            EXPECT_EQ(AwaitDone(http, bearer).at("result"), "done");
            const auto first = json::parse(http.Get("/api/terminals", {{"Authorization", bearer}}).body);
            EXPECT_EQ(first.at("count"), 3) << first;
            EXPECT_EQ(RowOf(first, SimulatedTerminals::mac(2)).at("state"), "new") << first;
        }
        // Terminal 2 takes another address by a run that records nothing.
        std::string said;
        ASSERT_EQ(Tool({"set-client", "--mac", SimulatedTerminals::mac(2), "--address", "198.18.2.2", "--port", "5020",
                        "--gateway", "198.18.0.1", "--mask", "255.254.0.0", "--no-inventory"},
                       said),
                  0)
            << said;
    }
    // Terminal 3 has stopped.
    SimulatedTerminals terminals(lan, TerminalSelection{{1, 2}});
    ServeRun serve(lan, {"--inventory", Store()}, Folder());
    const std::string bearer = "Bearer " + After(serve.Started(), "login?token=");
    HttpClient http("127.0.0.1", 5080);
    ASSERT_EQ(http.Post("/api/search", "{}", Changing(bearer)).status, 202);
    EXPECT_EQ(AwaitDone(http, bearer, 2).at("result"), "done");
    const auto second = json::parse(http.Get("/api/terminals?sort=state", {{"Authorization", bearer}}).body);
    const auto known = RowOf(second, SimulatedTerminals::mac(1));
    const auto moved = RowOf(second, SimulatedTerminals::mac(2));
    const auto missing = RowOf(second, SimulatedTerminals::mac(3));
    ASSERT_FALSE(known.is_null() || moved.is_null() || missing.is_null()) << second;
    EXPECT_EQ(known.at("state"), "known");
    EXPECT_TRUE(known.at("previous_ip").is_null());
    EXPECT_EQ(moved.at("state"), "moved");
    EXPECT_EQ(moved.at("ip"), "198.18.2.2");
    EXPECT_EQ(moved.at("previous_ip"), VirtualLan::terminalAddress(2).c_str());
    EXPECT_EQ(missing.at("state"), "missing");
    EXPECT_EQ(missing.at("ip"), VirtualLan::terminalAddress(3).c_str());
    EXPECT_EQ(missing.at("answers"), 0);
    // Sorted by state: known, missing, moved.
    EXPECT_EQ(second.at("terminals").at(1).at("mac"), SimulatedTerminals::mac(3).c_str()) << second;
    const HttpReply csv = http.Get("/api/export?format=csv&filter=missing", {{"Authorization", bearer}});
    EXPECT_EQ(csv.body, "ip,mac,interface,answers,state,previous_ip\r\n" + VirtualLan::terminalAddress(3) + "," +
                            SimulatedTerminals::mac(3) + ",eth0,0,missing,\r\n");
}

TEST_F(ServeInventory, ASetServerOfThePageIsInTheStoresHistoryForThePageAndForTheToolAfterwards) {
    SimulatedTerminals terminals(lan);
    {
        ServeRun serve(lan, {"--inventory", Store()}, Folder());
        const std::string bearer = "Bearer " + After(serve.Started(), "login?token=");
        HttpClient http("127.0.0.1", 5080);
        const std::string body =
            R"({"macs":[")" + SimulatedTerminals::mac(1) + R"("],"address":"198.18.0.9","port":6001})";
        ASSERT_EQ(http.Post("/api/set-server", body, Changing(bearer)).status, 202);
        const auto entry = AwaitDone(http, bearer);
        EXPECT_EQ(entry.at("command"), ("set-server " + SimulatedTerminals::mac(1) + " server 198.18.0.9:6001").c_str())
            << entry;
        EXPECT_EQ(entry.at("session"), "bearer");
        EXPECT_TRUE(entry.at("client").as_string().starts_with("127.0.0.1:")) << entry;
        EXPECT_EQ(entry.at("terminals"), json::array{json::string(SimulatedTerminals::mac(1))}) << entry;
        EXPECT_EQ(entry.at("terminal_count"), 1) << entry;
        EXPECT_EQ(entry.at("result"), "done");
        EXPECT_EQ(entry.at("exit"), 0);
    }
    std::string said;
    ASSERT_EQ(Tool({"inventory", "history", "--format", "json", "--inventory", Store()}, said), 0) << said;
    const auto history = json::parse(said);
    ASSERT_EQ(history.as_array().size(), 1u) << said;
    const auto& change = history.at(0);
    EXPECT_EQ(change.at("command"), "set-server");
    EXPECT_EQ(change.at("mac"), SimulatedTerminals::mac(1).c_str());
    EXPECT_EQ(change.at("result"), "accepted");
    EXPECT_EQ(change.at("run").at("user"), "bearer") << said;
    EXPECT_TRUE(change.at("run").at("host").as_string().starts_with("127.0.0.1:")) << said;
    EXPECT_EQ(change.at("run").at("subcommand"), "set-server") << said;
}

TEST_F(ServeInventory, AFileThatIsNoStoreIsToldOnceAtTheStartAndLeftAsItWasWhileThePageWorks) {
    SimulatedTerminals terminals(lan);
    std::filesystem::create_directories(Folder());
    const std::string junk = "not a store, and never to be written\n";
    std::ofstream(Store()) << junk;
    ServeRun serve(lan, {"--inventory", Store()}, Folder());
    const std::string printed = serve.Started();
    EXPECT_NE(printed.find("ostrabel serve: inventory: " + Store() + ": "), std::string::npos) << printed;
    EXPECT_NE(printed.find("; nothing is recorded\n"), std::string::npos) << printed;
    const std::string bearer = "Bearer " + After(printed, "login?token=");
    HttpClient http("127.0.0.1", 5080);
    ASSERT_EQ(http.Post("/api/search", "{}", Changing(bearer)).status, 202);
    EXPECT_EQ(AwaitDone(http, bearer).at("result"), "done");
    const auto list = json::parse(http.Get("/api/terminals", {{"Authorization", bearer}}).body);
    EXPECT_EQ(list.at("count"), 3) << list;
    std::string said;
    EXPECT_EQ(serve.Stop(said), 0) << said;
    EXPECT_EQ(said.find("inventory"), std::string::npos) << said;
    EXPECT_EQ(ReadFile(Store()), junk);
}

TEST_F(ServeInventory, NoInventoryMakesNoFileAndTheHistoryIsTheServersOwn) {
    SimulatedTerminals terminals(lan);
    ServeRun serve(lan, {"--no-inventory"}, Folder());
    const std::string printed = serve.Started();
    EXPECT_EQ(printed.find("inventory"), std::string::npos) << printed;
    const std::string bearer = "Bearer " + After(printed, "login?token=");
    HttpClient http("127.0.0.1", 5080);
    ASSERT_EQ(http.Post("/api/search", "{}", Changing(bearer)).status, 202);
    EXPECT_EQ(AwaitDone(http, bearer).at("result"), "done");
    const auto list = json::parse(http.Get("/api/terminals", {{"Authorization", bearer}}).body);
    EXPECT_TRUE(list.at("terminals").at(0).at("state").is_null()) << list;
    std::string said;
    EXPECT_EQ(serve.Stop(said), 0) << said;
    EXPECT_FALSE(std::filesystem::exists(Folder() + "/state/ostrabel/inventory.sqlite"));
}

TEST_F(ServeTool, WhatTheDoorsRefuseReachesNoTerminalAndTheTokenStaysOutOfTheRecord) {
    ServeRun serve(lan, {"--log", Folder() + "/site.jsonl"}, Folder());
    const std::string printed = serve.Started();
    const std::string token = After(printed, "login?token=");
    ASSERT_EQ(token.size(), 43u) << printed;
    EXPECT_NE(printed.find("the page is at http://127.0.0.1:5080/"), std::string::npos) << printed;

    HttpClient http("127.0.0.1", 5080);
    const std::string bearer = "Bearer " + token;
    const std::string change = R"({"mac":")" + SimulatedTerminals::mac(3) +
                               R"(","address":"198.18.2.3","port":5020,"gateway":"198.18.0.1","mask":"255.254.0.0"})";
    struct Refused {
        std::vector<std::pair<std::string, std::string>> headers;
        int status;
    };
    for (const Refused& r : std::vector<Refused>{
             {{{"X-Ostrabel-CSRF", "1"}}, 401},
             {{{"Authorization", bearer}}, 403},
             {{{"Authorization", bearer}, {"X-Ostrabel-CSRF", "1"}, {"Origin", "http://evil.example"}}, 403},
             {{{"Authorization", bearer}, {"X-Ostrabel-CSRF", "1"}, {"Host", "evil.example:5080"}}, 421},
         }) {
        EXPECT_EQ(http.Post("/api/set-client", change, r.headers).status, r.status);
        EXPECT_EQ(http.Post("/api/set-mode", R"({"mode":"server"})", r.headers).status, r.status);
        EXPECT_EQ(http.Post("/api/search", "{}", r.headers).status, r.status);
    }
    // A clash with the list, once there is one, is refused with its reason.
    ASSERT_EQ(http.Post("/api/search", "{}", {{"Authorization", bearer}, {"X-Ostrabel-CSRF", "1"}}).status, 202);
    EXPECT_EQ(AwaitDone(http, bearer).at("result"), "done");
    const std::string clash = R"({"mac":")" + SimulatedTerminals::mac(3) +
                              R"(","address":"198.18.1.2","port":5020,"gateway":"198.18.0.1","mask":"255.254.0.0"})";
    const HttpReply refused =
        http.Post("/api/set-client", clash, {{"Authorization", bearer}, {"X-Ostrabel-CSRF", "1"}});
    EXPECT_EQ(refused.status, 409);
    EXPECT_NE(refused.body.find("198.18.1.2 is in use on this LAN: terminal " + SimulatedTerminals::mac(2)),
              std::string::npos)
        << refused.body;
    // Only the search reached the terminals: no command frame at all.
    for (const TerminalEvent& e : terminals.received()) {
        ASSERT_GE(e.bytes.size(), 10u);
        EXPECT_EQ(e.bytes[9], 0x78) << e.json;
    }
    EXPECT_FALSE(terminals.received().empty());

    // A browser's login: the token leaves the address bar, and neither it
    // nor the cookie is ever in the record.
    const HttpReply login = http.Get("/login?token=" + token);
    EXPECT_EQ(login.status, 303);
    EXPECT_EQ(login.Header("location"), "/");
    const std::string cookie = After(login.Header("set-cookie"), "ostrabel_session=", ";");
    ASSERT_FALSE(cookie.empty());
    std::string said;
    EXPECT_EQ(serve.Stop(said), 0) << said;
    const std::string record = ReadFile(Folder() + "/site.jsonl");
    EXPECT_EQ(record.find(token), std::string::npos);
    EXPECT_EQ(record.find(cookie), std::string::npos);
    EXPECT_NE(record.find(R"("serve":"login","session":"s-)"), std::string::npos) << record;
    EXPECT_NE(record.find(R"("serve":"done","job":1,"command":"search","session":"bearer")"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(Folder() + "/state/ostrabel/serve.json"));
}

TEST_F(ServeTool, ACommandOfTheToolMeanwhileSaysThatTheSitePageHasTheLinkAndWhere) {
    ServeRun serve(lan, {}, Folder());
    serve.Started();
    ChildProcess search(
        {OSTRABEL_TOOL_PATH, "search"},
        SpawnOptions{.environment = {"XDG_STATE_HOME=" + Folder() + "/state"}, .errors = Stream::SameAsOutput});
    std::string said;
    search.ReadToEnd(&said);
    EXPECT_EQ(search.Wait(), 4) << said;
    EXPECT_NE(said.find("`ostrabel serve` (process " + std::to_string(serve.process().pid()) +
                        ") has the link: use its page at http://127.0.0.1:5080/"),
              std::string::npos)
        << said;
}

TEST_F(ServeTool, OffTheLoopbackThePageSpeaksTlsAloneWithThePrintedFingerprint) {
    const std::string address = VirtualLan::pcAddress();
    ServeRun serve(lan, {"--listen", address + ":5080"}, Folder());
    const std::string printed = serve.Started();
    const std::string fingerprint = After(printed, "SHA-256 fingerprint ", " ;\n");
    ASSERT_EQ(fingerprint.size(), 95u) << printed;
    const std::string token = After(printed, "login?token=");
    HttpClient https(address, 5080, true);
    EXPECT_EQ(https.Get("/api/session", {{"Authorization", "Bearer " + token}}).status, 200);
    EXPECT_EQ(https.fingerprint(), fingerprint);
    // The certificate that it keeps is the one a client can pin, valid for
    // the address itself.
    const std::string certificate = Folder() + "/state/ostrabel/tls-certificate.pem";
    struct stat st {};
    ASSERT_EQ(::stat(certificate.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);
    std::string verified;
    EXPECT_EQ(RunProgram({"/usr/bin/openssl", "s_client", "-connect", address + ":5080", "-CAfile", certificate,
                          "-verify_return_error", "-verify_ip", address, "-brief"},
                         &verified),
              0)
        << verified;
    // Plain HTTP gets no answer there.
    RawConnection plain(address, 5080);
    plain.Write("GET /api/session HTTP/1.1\r\nHost: " + address + ":5080\r\n\r\n");
    EXPECT_EQ(plain.ReadUntilClosed(5s).find("HTTP/1.1"), std::string::npos);
    // A second start keeps the certificate, and says so by the same print.
    std::string said;
    EXPECT_EQ(serve.Stop(said), 0) << said;
    ServeRun again(lan, {"--listen", address + ":5080"}, Folder());
    EXPECT_EQ(After(again.Started(), "SHA-256 fingerprint ", " ;\n"), fingerprint);
}

TEST_F(ServeTool, ATokenFileThatOthersMayReadIsRefusedAndAPrivateOneIsUsedUnprinted) {
    std::filesystem::create_directories(Folder());
    const std::string file = Folder() + "/token";
    const std::string token(40, 'k');
    std::ofstream(file) << token << "\n";
    ::chmod(file.c_str(), 0644);
    ServeRun open(lan, {"--token-file", file}, Folder());
    std::string said;
    open.process().ReadToEnd(&said);
    EXPECT_EQ(open.process().Wait(), 2);
    EXPECT_NE(said.find("others than its owner may read or write it (chmod 600 it)"), std::string::npos) << said;

    ::chmod(file.c_str(), 0600);
    ServeRun kept(lan, {"--token-file", file}, Folder());
    const std::string printed = kept.Started();
    EXPECT_EQ(printed.find(token), std::string::npos) << printed;
    EXPECT_NE(printed.find("login?token=TOKEN, TOKEN being the line of " + file), std::string::npos) << printed;
    HttpClient http("127.0.0.1", 5080);
    EXPECT_EQ(http.Get("/api/session", {{"Authorization", "Bearer " + token}}).status, 200);
}

}  // namespace
}  // namespace ostrabel::test
