// The real tool against simulated terminals in a virtual LAN: its output in
// each format, its exit codes, and that a bad argument sends nothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <tuple>
#include <cstdlib>
#include <fstream>

#include "wire/frame.h"
#include "config_command.h"
#include "bytes.h"
#include "simulated_terminal.h"
#include "tool_runner.h"
#include "udp_peer.h"
#include "udp_peer.h"
#include "virtual_lan.h"

namespace ostrabel::cli {
namespace {

using ostrabel::test::ParseBytes;
using ostrabel::test::SimulatedTerminals;
using ostrabel::test::TerminalEvent;
using ostrabel::test::TerminalSelection;
using ostrabel::test::VirtualLan;
using test::LastScreenLine;
using test::PlanFile;
using test::RunTool;
using test::RunToolOnTerminal;
using test::Show;
using test::ToolRun;
using namespace std::chrono_literals;

std::string Mac(int terminal) { return SimulatedTerminals::mac(terminal); }

const std::vector<std::uint8_t> kSearchRequest = ParseBytes("55 55 7E FF FF FF FF 00 01 78 79");

std::vector<std::vector<std::uint8_t>> ReceivedDatagrams(const SimulatedTerminals& terminals, int terminal) {
    std::vector<std::vector<std::uint8_t>> datagrams;
    for (const TerminalEvent& e : terminals.received(terminal)) {
        datagrams.push_back(e.bytes);
    }
    return datagrams;
}

TEST(ToolInLan, SearchListsEveryTerminalOnceInEachFormat) {
    VirtualLan lan(3);
    SimulatedTerminals terminals(lan, {}, {{2, "answers=3"}});

    const ToolRun csv = RunTool(lan, {"search", "--wait", "1000", "--format", "csv"});
    ASSERT_EQ(csv.exitCode, 0) << Show(csv);
    // The second round adds nobody and ends the search.  Terminal 2 sends
    // three answers to each request: 3, however many rounds heard it.  The
    // inventory has not seen any of them before.
    EXPECT_EQ(csv.out,
              "ip,mac,answers,shared_mac,interface,rounds,state,previous_ip\n"
              "198.18.1.1," +
                  Mac(1) +
                  ",1,no,eth0,2,new,\n"
                  "198.18.1.2," +
                  Mac(2) +
                  ",3,no,eth0,2,new,\n"
                  "198.18.1.3," +
                  Mac(3) + ",1,no,eth0,2,new,\n");

    const ToolRun table = RunTool(lan, {"search", "--wait=1000"});
    ASSERT_EQ(table.exitCode, 0) << Show(table);
    EXPECT_EQ(table.out,
              "IP          MAC           ANSWERS  INTERFACE  STATE  PREVIOUS\n"
              "198.18.1.1  " +
                  Mac(1) +
                  "  1        eth0       known  -\n"
                  "198.18.1.2  " +
                  Mac(2) +
                  "  3        eth0       known  -\n"
                  "198.18.1.3  " +
                  Mac(3) +
                  "  1        eth0       known  -\n"
                  "3 terminals found in 2 rounds\n");

    const ToolRun json = RunTool(lan, {"search", "--wait", "1000", "--format", "json"});
    ASSERT_EQ(json.exitCode, 0) << Show(json);
    const auto parsed = ostrabel::test::ParseJson(json.out);
    ASSERT_EQ(parsed.kind, ostrabel::test::JsonValue::Kind::Array) << json.out;
    ASSERT_EQ(parsed.array.size(), 3u) << json.out;
    for (int i = 1; i <= 3; ++i) {
        const auto& item = parsed.array[static_cast<std::size_t>(i - 1)];
        EXPECT_EQ(item.text("ip"), VirtualLan::terminalAddress(i));
        EXPECT_EQ(item.text("mac"), Mac(i));
        EXPECT_EQ(item.numberOr("answers", 0), i == 2 ? 3 : 1);
        EXPECT_EQ(item.text("interface"), "eth0");
        EXPECT_EQ(item.numberOr("rounds", 0), 2);
        EXPECT_EQ(item.text("state"), "known");
    }
}

// Terminals that miss the first searches are found in later rounds; the
// search ends with the first round that adds nobody, or after --rounds.
TEST(ToolInLan, SearchRepeatsTheRequestUntilARoundAddsNoTerminal) {
    VirtualLan lan(4);
    SimulatedTerminals terminals(lan, {}, {{2, "miss-searches=1"}, {3, "miss-searches=2"}, {4, "miss-searches=4"}});
    const ToolRun all = RunTool(lan, {"search", "--format", "csv"});
    ASSERT_EQ(all.exitCode, 0) << Show(all);
    // Round 1 hears terminal 1, round 2 terminal 2, round 3 terminal 3, round
    // 4 nobody new: terminal 4 would answer only the fifth request.
    EXPECT_EQ(all.out,
              "ip,mac,answers,shared_mac,interface,rounds,state,previous_ip\n"
              "198.18.1.1," +
                  Mac(1) +
                  ",1,no,eth0,4,new,\n"
                  "198.18.1.2," +
                  Mac(2) +
                  ",1,no,eth0,4,new,\n"
                  "198.18.1.3," +
                  Mac(3) + ",1,no,eth0,4,new,\n");
    for (int i = 1; i <= 4; ++i) {
        EXPECT_EQ(ReceivedDatagrams(terminals, i), std::vector<std::vector<std::uint8_t>>(4, kSearchRequest)) << i;
    }

    // Terminal 4 answers from its fifth request on; --rounds 1 stops there.
    const ToolRun one = RunTool(lan, {"search", "--rounds", "1"});
    ASSERT_EQ(one.exitCode, 0) << Show(one);
    EXPECT_NE(one.out.find("198.18.1.4  " + Mac(4)), std::string::npos) << Show(one);
    EXPECT_NE(one.out.find("\n4 terminals found in 1 round\n"), std::string::npos) << Show(one);
    EXPECT_EQ(ReceivedDatagrams(terminals, 1).size(), 5u);
}

// A PC with two network cards: the tool finds and configures the terminals
// behind both, and with --interface only those behind the one named.
TEST(ToolInLan, BothCardsOfThePcReachTheirTerminalsAndInterfaceKeepsToOne) {
    VirtualLan lan(ostrabel::test::LanLayout{.terminals = 1, .lans = 2});
    SimulatedTerminals terminals(lan);  // 1 behind eth0, 2 behind eth1

    const ToolRun both = RunTool(lan, {"search", "--wait", "1000", "--format", "csv"});
    ASSERT_EQ(both.exitCode, 0) << Show(both);
    // Each on the card that it answered by.
    EXPECT_EQ(both.out,
              "ip,mac,answers,shared_mac,interface,rounds,state,previous_ip\n"
              "198.18.1.1," +
                  Mac(1) +
                  ",1,no,eth0,2,new,\n"
                  "198.19.1.1," +
                  Mac(2) + ",1,no,eth1,2,new,\n");
    for (int t : {1, 2}) {
        const ToolRun set = RunTool(lan, {"set-server", "--mac", Mac(t), "--address", "198.18.0.9", "--port", "6001"});
        EXPECT_EQ(set.exitCode, 0) << "terminal " << t << "\n" << Show(set);
    }

    const ToolRun second = RunTool(lan, {"search", "--wait", "1000", "--format", "csv", "--interface", "eth1"});
    ASSERT_EQ(second.exitCode, 0) << Show(second);
    EXPECT_EQ(second.out, "ip,mac,answers,shared_mac,interface,rounds,state,previous_ip\n198.19.1.1," + Mac(2) +
                              ",1,no,eth1,2,known,\n");
    const ToolRun wrongCard = RunTool(lan, {"set-server", "--mac", Mac(1), "--address", "198.18.0.9", "--port", "6001",
                                            "--interface", "eth1", "--wait-time", "1000"});
    EXPECT_EQ(wrongCard.exitCode, 3) << "terminal 1 is not behind eth1\n" << Show(wrongCard);

    // A name that the machine does not have is a bad argument, and the
    // message names those that it has.
    const ToolRun unknown = RunTool(lan, {"search", "--interface", "eth7"});
    EXPECT_EQ(unknown.exitCode, 2) << Show(unknown);
    EXPECT_NE(unknown.err.find("no network interface named 'eth7' (with an IPv4 address it has eth0, eth1)"),
              std::string::npos)
        << Show(unknown);
}

TEST(ToolInLan, SearchWithoutAnswersSaysSoAndExitsWithThree) {
    VirtualLan lan(2);
    SimulatedTerminals terminals(lan, {"--silent", "searches"});
    const ToolRun run = RunTool(lan, {"search", "--wait", "500", "--format", "json"});
    EXPECT_EQ(run.exitCode, 3) << Show(run);
    EXPECT_EQ(run.out, "[]\n");
    EXPECT_NE(run.err.find("no terminal answered within 500 ms\n"
                           "ostrabel: the request left by eth0 198.18.0.1/15\n"
                           "ostrabel: a firewall on this PC may drop UDP port 5002"),
              std::string::npos)
        << Show(run);
    EXPECT_NE(run.err.find("--interface NAME"), std::string::npos) << Show(run);
}

TEST(ToolInLan, SetClientMovesTheTerminalAndTheNextSearchShowsItThere) {
    VirtualLan lan(3);
    SimulatedTerminals terminals(lan);
    const ToolRun set = RunTool(lan, {"set-client", "--mac", Mac(2), "--address", "198.18.2.2", "--port", "5020",
                                      "--gateway", "198.18.0.1", "--mask", "255.254.0.0"});
    ASSERT_EQ(set.exitCode, 0) << Show(set);
    // It answers from its new address, which counts as its own, and then
    // answers the search that looks for it there.
    EXPECT_EQ(set.out, "set-client " + Mac(2) +
                           " 198.18.2.2:5020 gateway 198.18.0.1 mask 255.254.0.0:\n"
                           "  IP          MAC           RESULT\n"
                           "  198.18.2.2  " +
                           Mac(2) + "  moved, answers from 198.18.2.2\n");

    // Byte for byte the datagram that the window sends for these values.
    const auto data = ParseBytes("'198.18.2.2' 00{5} 13 9C '198.18.0.1' 00{5} '255.254.0.0' 00{4}" +
                                 ostrabel::cli::HexBytes(SimulatedTerminals::macBytes(2)));
    const auto expected = frame::BuildFrame(0x6E, data);
    ASSERT_EQ(expected.size(), 64u);
    // Then the search that saw it at its new address.
    EXPECT_EQ(ReceivedDatagrams(terminals, 2),
              (std::vector<std::vector<std::uint8_t>>{kSearchRequest, expected, kSearchRequest}));

    const ToolRun search = RunTool(lan, {"search", "--wait", "1000", "--format", "csv"});
    ASSERT_EQ(search.exitCode, 0) << Show(search);
    EXPECT_EQ(search.out,
              "ip,mac,answers,shared_mac,interface,rounds,state,previous_ip\n"
              "198.18.1.1," +
                  Mac(1) +
                  ",1,no,eth0,2,new,\n"
                  "198.18.1.3," +
                  Mac(3) +
                  ",1,no,eth0,2,new,\n"
                  // The inventory followed the terminal to where set-client's
                  // search saw it.
                  "198.18.2.2," +
                  Mac(2) + ",1,no,eth0,2,known,\n");
}

TEST(ToolInLan, CommandsReportTheAnswerAsTextAndExitCode) {
    VirtualLan lan(2);
    const std::vector<std::string> server = {"set-server", "--mac", Mac(1), "--address", "10.0.0.5",
                                             "--port",     "6000",  "--ip", "198.18.1.1"};
    struct Case {
        std::vector<std::string> knobs;
        std::vector<std::string> args;
        int exitCode;
        std::string out;
    } cases[] = {
        {{}, server, 0, "  198.18.1.1  " + Mac(1) + "  accepted\n"},
        {{"--status", "9"}, server, 1, "  198.18.1.1  " + Mac(1) + "  refused with status 9 (0x09, no reason given)\n"},
        {{"--silent", "commands"},
         {"set-mode", "client", "--wait-time", "700"},
         3,
         "  198.18.1.2  " + Mac(2) + "  no answer within 700 ms\n"},
        {{}, {"set-mode", "server"}, 0, "  198.18.1.2  " + Mac(2) + "  accepted\n"},
    };
    for (const auto& c : cases) {
        SimulatedTerminals terminals(lan, c.knobs);
        const ToolRun run = RunTool(lan, c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << Show(run);
        EXPECT_NE(run.out.find(c.out), std::string::npos) << Show(run);
        if (c.args.front() == "set-mode") {
            // The mode command names no terminal: every one receives it,
            // after the search that found them, in two rounds.
            const auto frame = ParseBytes(c.args[1] == "server" ? "55 55 7E FF FF FF FF 00 02 79 01 7A"
                                                                : "55 55 7E FF FF FF FF 00 02 79 00 7B");
            for (int i = 1; i <= 2; ++i) {
                EXPECT_EQ(ReceivedDatagrams(terminals, i),
                          (std::vector<std::vector<std::uint8_t>>{kSearchRequest, kSearchRequest, frame}))
                    << i;
            }
        }
    }
}

TEST(ToolInLan, ApplyReportsTheSilentTerminalsRowAsFailedAndTheOthersAsDone) {
    VirtualLan lan(3);
    SimulatedTerminals terminals(lan, {}, {{2, "silent=commands"}});
    const PlanFile plan("mac,command,address,port,gateway,mask\n" + Mac(1) +
                        ",set-client,198.18.2.1,5020,198.18.0.1,255.254.0.0\n" + Mac(2) +
                        ",set-server,198.18.0.1,7000,,\n" + Mac(3) + ",set-server,198.18.0.1,7000,,\n");
    const ToolRun run = RunTool(lan, {"apply", "--wait-time", "800", "--no-verify", plan.path()});
    EXPECT_EQ(run.exitCode, 1) << Show(run);
    EXPECT_EQ(run.out, "line 2: set-client " + Mac(1) +
                           " 198.18.2.1:5020 gateway 198.18.0.1 mask 255.254.0.0: done, accepted\n"
                           "line 3: set-server " +
                           Mac(2) +
                           " server 198.18.0.1:7000: FAILED, no answer within 800 ms\n"
                           "line 4: set-server " +
                           Mac(3) +
                           " server 198.18.0.1:7000: done, accepted\n"
                           "3 row(s): 2 done, 1 failed\n");
    // Each terminal saw the search and then the three commands in the plan's
    // order; terminal 1 accepted from its new address (it moves, then
    // answers), so one search made sure that it answers no more at the old.
    const auto received = ReceivedDatagrams(terminals, 3);
    ASSERT_EQ(received.size(), 5u);
    EXPECT_EQ(received[0][9], 0x78);
    EXPECT_EQ(received[1][9], 0x6E);
    EXPECT_EQ(received[2][9], 0x78);
    EXPECT_EQ(received[3][9], 0x29);
    EXPECT_EQ(received[4][9], 0x29);
}

// Every terminal answers a set-mode; none of those answers may be taken for
// the answer to the next row, here a terminal that stays silent.
TEST(ToolInLan, ApplyDoesNotTakeALateAnswerForTheNextRows) {
    VirtualLan lan(3);
    SimulatedTerminals terminals(lan, {}, {{1, "silent=commands"}, {2, "delay=500"}});
    const PlanFile plan(
        "command,mac,address,port,mode\n"
        "set-mode,,,,server\n"
        "set-server," +
        Mac(1) + ",198.18.0.1,7000,\n");
    const ToolRun run = RunTool(lan, {"apply", "--wait-time", "800", "--search-wait", "800", plan.path()});
    EXPECT_EQ(run.exitCode, 1) << Show(run);
    EXPECT_EQ(run.out,
              "line 2: set-mode server: FAILED, 2 of 3 terminal(s) accepted\n"
              "  198.18.1.1 " +
                  Mac(1) +
                  ": no answer within 800 ms\n"
                  "line 3: set-server " +
                  Mac(1) +
                  " server 198.18.0.1:7000: FAILED, no answer within 800 ms\n"
                  "2 row(s): 0 done, 2 failed\n");
}

// A second host that answers every command it hears with status 8 at once,
// before any terminal does.
class Impostor {
public:
    Impostor(const VirtualLan& lan, int host)
        : peer_(lan, lan.terminalNamespace(host)), thread_([this] {
              while (!stop_) {
                  const auto datagram = peer_.Receive(100ms);
                  if (!datagram || datagram->bytes.size() < 11) {
                      continue;
                  }
                  const std::uint8_t command = datagram->bytes[frame::kCommandOffset];
                  if (command != CmdDiscover) {
                      peer_.SendTo(datagram->from, 5002, frame::BuildFrame(command, std::vector<std::uint8_t>{8}));
                  }
              }
          }) {}
    ~Impostor() {
        stop_ = true;
        thread_.join();
    }
    Impostor(const Impostor&) = delete;
    Impostor& operator=(const Impostor&) = delete;

private:
    ostrabel::test::UdpPeer peer_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The plan's set-mode row waits for every terminal's answer, late ones too,
// so that none is taken for the next row, whose MAC nobody has.
TEST(ToolInLan, ALateModeAnswerNeverCountsForTheNextRow) {
    VirtualLan lan(1);
    const PlanFile plan(
        "command,mac,address,port,mode\n"
        "set-mode,,,,server\n"
        "set-server,0012AB34CD56,198.18.0.1,7000,\n");
    for (const char* delay : {"200", "1000", "1900"}) {
        SimulatedTerminals terminals(lan, {"--delay", delay});
        // The terminal answers the search as late.
        const ToolRun run = RunTool(lan, {"apply", "--wait-time", "3000", "--search-wait", "3000", plan.path()});
        EXPECT_NE(run.exitCode, 0) << delay << "\n" << Show(run);
        EXPECT_NE(run.out.find("line 2: set-mode server: done, 1 of 1 terminal(s) accepted\n"), std::string::npos)
            << delay << "\n"
            << Show(run);
        EXPECT_NE(run.out.find("line 3: set-server 0012AB34CD56 server 198.18.0.1:7000: FAILED, not found by the "
                               "search; nothing sent\n"),
                  std::string::npos)
            << delay << "\n"
            << Show(run);
    }
}

// Only the terminal's own answer counts: a host that answers 8 first is a
// stray, and a MAC that the search does not find gets nothing sent.
TEST(ToolInLan, AnAddressCommandCountsOnlyItsTerminalsAnswer) {
    VirtualLan lan(2);
    SimulatedTerminals terminals(lan, TerminalSelection{{1}}, {"--status", "9", "--delay", "300"});
    Impostor impostor(lan, 2);
    const std::vector<std::string> client = {"--address",   "198.18.2.1", "--port",      "5020",          "--gateway",
                                             "198.18.0.1",  "--mask",     "255.254.0.0", "--search-wait", "1500",
                                             "--wait-time", "1500",       "--format",    "json"};
    std::vector<std::string> args = {"set-client", "--mac", Mac(1)};
    args.insert(args.end(), client.begin(), client.end());
    const ToolRun refused = RunTool(lan, args);
    EXPECT_EQ(refused.exitCode, 1) << Show(refused);
    const auto json = ostrabel::test::ParseJson(refused.out);
    const auto* results = json.Find("results");
    ASSERT_TRUE(results != nullptr && results->array.size() == 2) << refused.out;
    // It takes the address all the same and answers from there: its own.
    EXPECT_EQ(results->array[0].text("ip"), "198.18.2.1");
    EXPECT_EQ(results->array[0].text("result"), "refused");
    EXPECT_EQ(results->array[0].numberOr("status", 0), 9);
    EXPECT_EQ(results->array[1].text("ip"), "198.18.1.2");
    EXPECT_EQ(results->array[1].text("result"), "stray");
    EXPECT_EQ(results->array[1].numberOr("status", 0), 8);

    args = {"set-client", "--mac", "0012AB34CD56"};
    args.insert(args.end(), client.begin(), client.end() - 2);
    const ToolRun absent = RunTool(lan, args);
    EXPECT_EQ(absent.exitCode, 3) << Show(absent);
    EXPECT_NE(absent.err.find("not found by the search; nothing sent"), std::string::npos) << Show(absent);
    const auto received = ReceivedDatagrams(terminals, 1);
    EXPECT_EQ(received.size(), 3u) << "two searches and the first command, nothing for the absent MAC";
    EXPECT_EQ(received.back(), kSearchRequest);
}

// One row per terminal, each with its own outcome, whatever the others did.
TEST(ToolInLan, SetModeReportsEveryTerminal) {
    VirtualLan lan(4);
    // Terminal 4 answers the search late as well: a round of the search
    // waits for it with --gap.
    const std::vector<std::string> args = {"set-mode", "server", "--wait-time", "3000",     "--search-wait",
                                           "3000",     "--gap",  "2000",        "--format", "csv"};
    {
        SimulatedTerminals terminals(lan, {}, {{2, "silent=commands"}, {3, "status=9"}, {4, "delay=1500"}});
        const ToolRun run = RunTool(lan, args);
        EXPECT_EQ(run.exitCode, 1) << Show(run);
        EXPECT_EQ(run.out,
                  "command,ip,port,mac,shared_mac,result,status\n"
                  "set-mode server,198.18.1.1,5002," +
                      Mac(1) +
                      ",no,accepted,8\n"
                      "set-mode server,198.18.1.2,5002," +
                      Mac(2) +
                      ",no,no answer,\n"
                      "set-mode server,198.18.1.3,5002," +
                      Mac(3) +
                      ",no,refused,9\n"
                      "set-mode server,198.18.1.4,5002," +
                      Mac(4) + ",no,accepted,8\n")
            << Show(run);
    }
    SimulatedTerminals terminals(lan);
    const ToolRun run = RunTool(lan, args);
    EXPECT_EQ(run.exitCode, 0) << Show(run);
}

// Terminal 2 answers with terminal 1's MAC, and a host at terminal 3's
// address answers with a MAC of its own: every pair stands, the shared MAC
// flagged on both of its lines.
// A command ends once the answers it waits for are in, however long its
// waits could last: a MAC's search once the MAC has answered, a set-mode once
// every terminal found has answered.  (A run that waited out these waits
// would outlast the test's time limit by far.)  A terminal that stays silent
// is still waited for until the wait time and named.
TEST(ToolInLan, CommandsEndOnceTheAnswersAreInAndNameASilentTerminal) {
    VirtualLan lan(3);
    {
        SimulatedTerminals terminals(lan);
        const ToolRun server = RunTool(lan, {"set-server", "--mac", Mac(2), "--address", "198.18.0.1", "--port", "7000",
                                             "--search-wait", "600000", "--wait-time", "600000"});
        EXPECT_EQ(server.exitCode, 0) << Show(server);
        EXPECT_NE(server.out.find("  198.18.1.2  " + Mac(2) + "  accepted\n"), std::string::npos) << Show(server);
        const ToolRun mode = RunTool(lan, {"set-mode", "server", "--wait-time", "600000", "--format", "csv"});
        EXPECT_EQ(mode.exitCode, 0) << Show(mode);
        EXPECT_EQ(std::count(mode.out.begin(), mode.out.end(), '\n'), 4) << "a header and three terminals\n"
                                                                         << Show(mode);
    }
    SimulatedTerminals terminals(lan, {}, {{2, "silent=commands"}});
    const ToolRun mode = RunTool(lan, {"set-mode", "client", "--wait-time", "1500"});
    EXPECT_EQ(mode.exitCode, 3) << Show(mode);
    EXPECT_NE(mode.out.find("  198.18.1.1  " + Mac(1) + "  accepted\n"), std::string::npos) << Show(mode);
    EXPECT_NE(mode.out.find("  198.18.1.2  " + Mac(2) + "  no answer within 1500 ms\n"), std::string::npos)
        << Show(mode);
    EXPECT_NE(mode.out.find("  198.18.1.3  " + Mac(3) + "  accepted\n"), std::string::npos) << Show(mode);
}

// On a terminal the tool shows what it waits for on one line that it
// rewrites, and clears it before the result; a pipe, or --quiet, gets none of
// it, and standard output is the same either way.
TEST(ToolInLan, ProgressShowsOnATerminalOnlyAndIsClearedBeforeTheResult) {
    VirtualLan lan(2);
    SimulatedTerminals terminals(lan, {}, {{2, "silent=commands"}});
    struct Case {
        std::vector<std::string> args;
        std::string progress;  // a text of its line
    } cases[] = {
        // Without the inventory, which would see each run's terminals as known.
        {{"search", "--format", "csv", "--no-inventory"}, "searching: round 1, "},
        {{"set-mode", "server", "--wait-time", "600", "--search-wait", "300"}, "waiting for answers: 1 of 2 in, 1 "},
        {{"set-server", "--mac", Mac(2), "--address", "198.18.0.1", "--port", "7000", "--wait-time", "300"},
         "waiting for the answer of " + Mac(2) + " at 198.18.1.2"},
    };
    for (const auto& c : cases) {
        const ToolRun piped = RunTool(lan, c.args);
        EXPECT_EQ(piped.err.find('\r'), std::string::npos) << Show(piped);
        const ToolRun shown = RunToolOnTerminal(lan, c.args);
        EXPECT_EQ(shown.exitCode, piped.exitCode) << Show(shown);
        EXPECT_EQ(shown.out, piped.out) << Show(shown);
        EXPECT_NE(shown.err.find("\r" + c.progress), std::string::npos) << Show(shown);
        // What stays on the screen are the tool's messages, if any, never
        // a progress line.
        EXPECT_EQ(LastScreenLine(shown.err).find_first_not_of(' '), std::string::npos) << Show(shown);
        std::vector<std::string> quiet = c.args;
        quiet.push_back("--quiet");
        const ToolRun quietRun = RunToolOnTerminal(lan, quiet);
        EXPECT_EQ(quietRun.err.find('\r'), quietRun.err.find("\r\n")) << "line ends only\n" << Show(quietRun);
        EXPECT_EQ(quietRun.out, piped.out) << Show(quietRun);
    }
}

TEST(ToolInLan, TerminalsThatShareAMacOrAnAddressAreAllListed) {
    VirtualLan lan(3);
    SimulatedTerminals terminals(lan, {}, {{2, "mac=" + Mac(1)}});
    const ostrabel::cli::Mac other = {0x02, 0x4F, 0x53, 0xEE, 0, 3};
    // Sent over and over from terminal 3's address while the tool searches.
    const ostrabel::test::UdpPeer impostor(lan, lan.terminalNamespace(3), 5003);
    const auto answer = frame::BuildFrame(CmdDiscover, std::vector<std::uint8_t>(other.begin(), other.end()));
    std::atomic<bool> searching{true};
    std::thread chatter([&] {
        while (searching) {
            impostor.TrySendTo(VirtualLan::pcAddress(), 5002, answer);
            std::this_thread::sleep_for(20ms);
        }
    });
    const ToolRun run = RunTool(lan, {"search", "--wait", "800", "--format", "csv"});
    searching = false;
    chatter.join();
    EXPECT_EQ(run.exitCode, 0) << Show(run);
    std::string expected = "ip,mac,answers,shared_mac,interface,rounds,state,previous_ip\n";
    for (const auto& [host, mac, shared] : {std::tuple{1, 1, "yes"}, {2, 1, "yes"}, {3, 3, "no"}}) {
        expected += VirtualLan::terminalAddress(host) + "," + Mac(mac) + ",1," + shared + ",eth0,2,new,\n";
    }
    // The impostor's answers: as many as came within one round.  Answering
    // unasked every 20 ms, it keeps no round open: only a terminal's first
    // answer in a round counts towards the quiet gap.
    const std::string impostorLine = "198.18.1.3," + FormatMac(other) + ",";
    ASSERT_TRUE(run.out.starts_with(expected + impostorLine)) << Show(run);
    EXPECT_TRUE(run.out.ends_with(",no,eth0,2,new,\n")) << Show(run);
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 5) << Show(run);
    EXPECT_NE(run.err.find("MAC " + Mac(1) + " answered from 198.18.1.1, 198.18.1.2"), std::string::npos) << Show(run);
    // A command for it does not guess which one is meant.
    const ToolRun set = RunTool(
        lan, {"set-server", "--mac", Mac(1), "--address", "198.18.0.1", "--port", "7000", "--search-wait", "500"});
    EXPECT_EQ(set.exitCode, 1) << Show(set);
    EXPECT_NE(set.err.find("answered from several addresses; nothing sent"), std::string::npos) << Show(set);
}

TEST(ToolInLan, ASearchThatCannotBeSentSaysWhy) {
    VirtualLan lan(1);
    SimulatedTerminals terminals(lan);
    // The PC host's only network card goes down, and with it every route.
    lan.RunIn(lan.pcNamespace(), [] {
        ostrabel::test::RequireTestNamespace();
        ASSERT_EQ(ostrabel::test::RunProgram({"/usr/sbin/ip", "link", "set", "eth0", "down"}), 0);
    });
    const ToolRun run = RunTool(lan, {"search", "--wait", "300"});
    EXPECT_EQ(run.exitCode, 5) << Show(run);
    EXPECT_NE(run.err.find("the search request could not be sent: Network is unreachable"), std::string::npos)
        << Show(run);
    EXPECT_EQ(run.err.find("no terminal answered"), std::string::npos) << Show(run);
    const ToolRun help = RunTool(lan, {"search", "--help"});
    EXPECT_NE(help.out.find("  5  the network: a request could not be sent"), std::string::npos) << help.out;
}

// A bad argument or plan is refused with a message that names it, and
// nothing reaches the terminals: the search that follows is the first
// datagram that any of them receives.
TEST(ToolInLan, BadArgumentsAndDryRunsSendNothing) {
    VirtualLan lan(2);
    SimulatedTerminals terminals(lan);
    const PlanFile badPlan("mac,command,address,port,gateway,mask\n" + Mac(1) +
                           ",set-client,198.18.2.1,5020,198.18.0.1,255.254.0.0\n" + Mac(2) +
                           ",set-client,198.18.2.2,5020,198.18.0.1,255.254.0\n");
    const PlanFile goodPlan("command,mode\nset-mode,server\n");
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string message;  // on stderr, or on stdout for the dry run
    } cases[] = {
        {{"set-client", "--mac", Mac(1), "--address", "198.18.2.1", "--port", "5020", "--gateway", "198.18.0.1",
          "--mask", "255.255.0"},
         2,
         "--mask: '255.255.0' is not a dotted IPv4 address"},
        {{"set-server", "--mac", "02:4F:53", "--address", "10.0.0.5", "--port", "5020"}, 2, "--mac: '02:4F:53'"},
        {{"set-server", "--mac", Mac(1), "--address", "10.0.0.5", "--port", "65536"}, 2, "--port: '65536'"},
        {{"set-mode", "auto"}, 2, "'auto' is not a mode"},
        {{"search", "--format", "yaml"}, 2, "--format: 'yaml'"},
        {{"search", "--rounds", "0"}, 2, "--rounds: '0' is not a number of rounds from 1 to 100"},
        {{"search", "--gap", "soon"}, 2, "--gap: 'soon' is not a number of milliseconds"},
        {{"apply", badPlan.path()}, 2, "line 3: mask: '255.254.0' is not a dotted IPv4 address"},
        {{"apply", "/nonexistent/plan.csv"}, 2, "cannot read the plan '/nonexistent/plan.csv'"},
        {{"apply", "--dry-run", goodPlan.path()},
         0,
         "line 2: set-mode server\n  55 55 7E FF FF FF FF 00 02 79 01 7A\n"},
    };
    for (const auto& c : cases) {
        const ToolRun run = RunTool(lan, c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << Show(run);
        EXPECT_NE((c.exitCode == 0 ? run.out : run.err).find(c.message), std::string::npos)
            << "expected: " << c.message << "\n"
            << Show(run);
    }
    const ToolRun search = RunTool(lan, {"search", "--wait", "500", "--rounds", "1"});
    ASSERT_EQ(search.exitCode, 0) << Show(search);
    const auto request = ParseBytes("55 55 7E FF FF FF FF 00 01 78 79");
    for (int i = 1; i <= 2; ++i) {
        EXPECT_EQ(ReceivedDatagrams(terminals, i), (std::vector<std::vector<std::uint8_t>>{request})) << i;
    }
}

// A plan that is no file, or far too large a one, is refused before much of
// it is read, and nothing is sent; standard input is read the same way.
TEST(ToolInLan, PlansThatAreNoFileOrTooLargeAreRefusedWithBoundedMemory) {
    VirtualLan lan(1);
    SimulatedTerminals terminals(lan);
    const PlanFile huge("command,mode\n");
    ASSERT_EQ(::truncate(huge.path().c_str(), 64 << 20), 0);
    const PlanFile good("COMMAND,MODE\nSet-Mode,服务端\n");
    struct Case {
        std::vector<std::string> args;
        std::string stdinPath;
        std::string message;
    } cases[] = {
        {{"apply", "/dev/zero"}, "/dev/null", "'/dev/zero' is not a regular file"},
        {{"apply", huge.dir()}, "/dev/null", "is a directory"},
        {{"apply", huge.path()}, "/dev/null", "is larger than 8 MiB"},
        {{"apply", "-"}, "/dev/zero", "the plan on standard input is larger than 8 MiB"},
        {{"apply", "-"}, huge.path(), "the plan on standard input is larger than 8 MiB"},
    };
    for (const auto& c : cases) {
        const ToolRun run = RunTool(lan, c.args, c.stdinPath);
        EXPECT_EQ(run.exitCode, 2) << Show(run);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << "expected: " << c.message << "\n" << Show(run);
        EXPECT_NE(run.err.find("nothing was sent"), std::string::npos) << Show(run);
        EXPECT_LT(run.maxResidentKiB, 200 * 1024) << c.args[1] << " < " << c.stdinPath;
    }
    const ToolRun dry = RunTool(lan, {"apply", "--dry-run", "-"}, good.path());
    EXPECT_EQ(dry.exitCode, 0) << Show(dry);
    EXPECT_NE(dry.out.find("line 2: set-mode server\n  55 55 7E FF FF FF FF 00 02 79 01 7A\n"), std::string::npos)
        << Show(dry);
    EXPECT_TRUE(terminals.received().empty());
}

TEST(ToolInLan, VersionHelpAndABusyPort) {
    VirtualLan lan(0);
    const ToolRun version = RunTool(lan, {"version"});
    EXPECT_EQ(version.exitCode, 0) << Show(version);
    EXPECT_EQ(version.out, "Quillomarveth 1.0.0.1\n");
    // The tool's own name and version, then the library's, named as such.
    const ToolRun dashed = RunTool(lan, {"--version"});
    EXPECT_EQ(dashed.exitCode, 0) << Show(dashed);
    EXPECT_EQ(dashed.out, "ostrabel 1.0.0.1\nlink library " + version.out);

    const ToolRun help = RunTool(lan, {"apply", "--help"});
    EXPECT_EQ(help.exitCode, 0) << Show(help);
    EXPECT_NE(help.out.find("Usage: ostrabel apply"), std::string::npos);
    EXPECT_NE(help.out.find("Exit codes:"), std::string::npos);

    // Another program holds port 5002 of the PC host.
    auto holder = std::make_unique<ostrabel::test::UdpPeer>(lan, lan.pcNamespace());
    const ToolRun busy = RunTool(lan, {"search", "--wait", "100"});
    holder.reset();
    EXPECT_EQ(busy.exitCode, 4) << Show(busy);
    EXPECT_NE(busy.err.find("cannot listen on UDP port 5002: another program uses it"), std::string::npos)
        << Show(busy);
}

}  // namespace
}  // namespace ostrabel::cli
