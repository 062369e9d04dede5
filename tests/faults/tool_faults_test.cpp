// The real tool on a hostile or faulty LAN: terminals that answer late or
// with another command's byte, hosts that answer in a terminal's place, and
// floods.  No answer may be credited to a command that it does not answer,
// and nothing may be lost, grow or be printed without bound.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bytes.h"
#include "fault_support.h"
#include "wire/frame.h"
#include "ostrabel/ostrabel.h"
#include "simulated_terminal.h"
#include "tool_runner.h"
#include "udp_peer.h"
#include "virtual_lan.h"

namespace ostrabel::test {
namespace {

using cli::test::PlanFile;
using cli::test::RunTool;
using cli::test::Show;
using cli::test::ToolRun;
using namespace std::chrono_literals;

std::string Mac(int terminal) { return SimulatedTerminals::mac(terminal); }

bool Holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A host that answers in a terminal's place: the search with a MAC of its
// own (so that the search knows a host at its address), and every command it
// hears with status 8 at once, whatever MAC the command names.
class Impostor {
public:
    Impostor(const VirtualLan& lan, int host, const std::vector<std::uint8_t>& mac)
        : peer_(lan, lan.terminalNamespace(host)), thread_([this, host, mac] {
              peer_.IgnoreSender(VirtualLan::terminalAddress(host));
              while (!stop_) {
                  const auto datagram = peer_.Receive(100ms);
                  if (!datagram || datagram->bytes.size() < 11) {
                      continue;
                  }
                  const std::uint8_t command = datagram->bytes[frame::kCommandOffset];
                  const std::vector<std::uint8_t> data =
                      command == CmdDiscover ? mac : std::vector<std::uint8_t>{StatusSuccess};
                  peer_.SendTo(datagram->from, kLinkPort, frame::BuildFrame(command, data));
              }
          }) {}
    ~Impostor() {
        stop_ = true;
        thread_.join();
    }
    Impostor(const Impostor&) = delete;
    Impostor& operator=(const Impostor&) = delete;

private:
    UdpPeer peer_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

const std::string kServerRow = ",set-server,198.18.0.1,7000,,\n";
const std::string kClientRow = ",set-client,198.18.2.1,5020,198.18.0.1,255.254.0.0\n";

// The terminal answers each command 1500 ms late, first 8, then 9: no row
// may take the answer of the row before it.
TEST(ToolFaults, ALateAnswerIsReportedAsLateAndNeverCountsForTheNextRow) {
    VirtualLan lan(1);
    std::optional<SimulatedTerminals> terminals(
        std::in_place, lan, std::vector<std::string>{},
        std::map<int, std::string>{{1, "delay=1500,statuses=8/9,move-address=0"}});
    const PlanFile twoServers("mac,command,address,port,gateway,mask\n" + Mac(1) + kServerRow + Mac(1) + kServerRow);
    ToolRun run = RunTool(lan, {"apply", "--wait-time", "1000", twoServers.path()});
    EXPECT_EQ(run.exitCode, 1) << Show(run);
    const std::string row2 = "line 2: set-server " + Mac(1) + " server 198.18.0.1:7000";
    const std::string row3 = "line 3: set-server " + Mac(1) + " server 198.18.0.1:7000";
    EXPECT_EQ(run.out, row2 + ": FAILED, no answer within 1000 ms\n" + row2 +
                           ": 198.18.1.1: late answer with status 8, after the wait time of 1000 ms; not counted\n" +
                           row3 + ": FAILED, no answer within 1000 ms\n" + row3 +
                           ": 198.18.1.1: late answer with status 9, after the wait time of 1000 ms; not counted\n"
                           "2 row(s): 0 done, 2 failed\n")
        << Show(run);

    // A set-client after a set-server: the set-server's late 8 answers no
    // set-client.
    terminals.reset();
    SimulatedTerminals again(lan, {}, {{1, "delay=1500,statuses=8/9,move-address=0"}});
    const PlanFile serverThenClient("mac,command,address,port,gateway,mask\n" + Mac(1) + kServerRow + Mac(1) +
                                    kClientRow);
    run = RunTool(lan, {"apply", "--wait-time", "1000", serverThenClient.path()});
    EXPECT_EQ(run.exitCode, 1) << Show(run);
    EXPECT_FALSE(Holds(run.out, ": done,")) << Show(run);
    EXPECT_TRUE(Holds(run.out, "2 row(s): 0 done, 2 failed\n")) << Show(run);
}

// With --ip there is no search between two runs: the first run's late
// answer must not reach the second as its answer.
TEST(ToolFaults, ALateAnswerDoesNotReachTheNextRunOfTheTool) {
    VirtualLan lan(1);
    SimulatedTerminals terminals(lan, {}, {{1, "delay=1500,statuses=8/9"}});
    const std::vector<std::string> args = {"set-server", "--mac", Mac(1),       "--address",   "198.18.0.1", "--port",
                                           "7000",       "--ip",  "198.18.1.1", "--wait-time", "1000"};
    const ToolRun first = RunTool(lan, args);
    EXPECT_EQ(first.exitCode, 3) << Show(first);
    EXPECT_TRUE(Holds(first.out, "late answer with status 8, after the wait time of 1000 ms; not counted"))
        << Show(first);
    const ToolRun second = RunTool(lan, args);
    EXPECT_EQ(second.exitCode, 3) << Show(second);
    EXPECT_TRUE(Holds(second.out, "late answer with status 9")) << Show(second);
}

// A reply that carries another command's byte answers no command of ours,
// unless --any-reply-byte says that the terminal answers so.
TEST(ToolFaults, AReplyWithAnotherCommandByteDoesNotCount) {
    VirtualLan lan(1);
    struct Case {
        const char* replyCommand;
        std::vector<std::string> args;
    } cases[] = {
        {"79", {"set-server", "--mac", Mac(1), "--address", "198.18.0.1", "--port", "7000"}},
        {"29",
         {"set-client", "--mac", Mac(1), "--address", "198.18.1.1", "--port", "5020", "--gateway", "198.18.0.1",
          "--mask", "255.254.0.0"}},
        {"6E", {"set-mode", "server"}},
    };
    for (const auto& c : cases) {
        SimulatedTerminals terminals(lan, {"--reply-command", c.replyCommand});
        auto args = c.args;
        args.insert(args.end(), {"--wait-time", "500", "--search-wait", "500"});
        const ToolRun strict = RunTool(lan, args);
        EXPECT_EQ(strict.exitCode, 3) << c.replyCommand << "\n" << Show(strict);
        EXPECT_TRUE(Holds(
            strict.out, std::string("answer to another command (0x") + c.replyCommand + ") with status 8, not counted"))
            << Show(strict);
        args.push_back("--any-reply-byte");
        const ToolRun loose = RunTool(lan, args);
        EXPECT_EQ(loose.exitCode, 0) << c.replyCommand << "\n" << Show(loose);
    }
}

// Another host holds the new address and answers 8 while the terminal stays
// silent: its answer proves nothing, since the search knew it there.
TEST(ToolFaults, AHostAtTheNewAddressDoesNotAnswerForTheTerminal) {
    VirtualLan lan(2);
    SimulatedTerminals terminals(lan, TerminalSelection{{1}}, {"--silent", "commands"});
    Impostor impostor(lan, 2, {0x02, 0x4F, 0x53, 0xEE, 0, 2});
    const ToolRun run =
        RunTool(lan, {"set-client", "--mac", Mac(1), "--address", "198.18.1.2", "--port", "5020", "--gateway",
                      "198.18.0.1", "--mask", "255.254.0.0", "--wait-time", "500", "--search-wait", "500", "--force"});
    EXPECT_EQ(run.exitCode, 3) << Show(run);
    EXPECT_TRUE(Holds(run.out, "198.18.1.1       " + Mac(1) + "  no answer within 500 ms")) << Show(run);
    EXPECT_TRUE(Holds(run.out, "198.18.1.2:5002  -             stray answer with status 8, not counted")) << Show(run);
}

std::size_t Lines(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// `count` frames back to back in one datagram, each made by `frame(i)`.
Bytes Datagram(int count, const std::function<Bytes(int)>& frame) {
    Bytes datagram;
    for (int i = 0; i < count; ++i) {
        const Bytes f = frame(i);
        datagram.insert(datagram.end(), f.begin(), f.end());
    }
    return datagram;
}

Bytes MacFrame(std::uint32_t n) {
    return frame::BuildFrame(CmdDiscover,
                             Bytes{0x02, 0xF1, static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                                   static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
}

// Datagrams a second from each flooding host.  A sanitizer's build reads so
// much slower that the kernel drops at the full rate what the socket's buffer
// cannot hold, the terminal's answer among it: the flood is gentler there.
#ifdef OSTRABEL_TEST_SANITIZED
constexpr long kFloodRate = 150;
#else
constexpr long kFloodRate = 1000;
#endif

// Four hosts flood the PC with refusals, 80 in a datagram, while the
// terminal accepts after 500 ms: its answer is not lost among them, and the
// strays are summed up per sender instead of a line each.  A flood of
// frames that are no answers (short discovery frames, such as another PC's
// search requests) hides no terminal from a search either.
TEST(ToolFaults, AFloodHidesNoAnswerAndPrintsNoLinePerFrame) {
    VirtualLan lan(5);
    SimulatedTerminals terminal(lan, TerminalSelection{{1}}, {"--delay", "500"});
    const std::vector<std::string> server = {"set-server", "--mac",       Mac(1), "--address",
                                             "198.18.0.1", "--port",      "7000", "--search-wait",
                                             "1000",       "--wait-time", "3000"};
    {
        const Flooders refusals(lan, {2, 3, 4, 5},
                                {Datagram(80, [](int) { return frame::BuildFrame(CmdSetServerAddress, Bytes{9}); })},
                                kFloodRate, 6000ms);
        const ToolRun run = RunTool(lan, server);
        EXPECT_EQ(run.exitCode, 0) << Show(run);
        EXPECT_TRUE(Holds(run.out, "198.18.1.1       " + Mac(1) + "  accepted\n")) << Show(run);
        EXPECT_LE(Lines(run.out), 8u) << Show(run);
        EXPECT_LE(Lines(run.err), 4u) << Show(run);
    }
    const Bytes shortSearch = ParseBytes("55 55 7E FF FF FF FF 00 01 78 79");
    const Flooders searches(lan, {2, 3, 4, 5}, {Datagram(80, [&](int) { return shortSearch; })}, kFloodRate, 12000ms);
    const ToolRun set = RunTool(lan, server);
    EXPECT_EQ(set.exitCode, 0) << Show(set);
    const ToolRun mode =
        RunTool(lan, {"set-mode", "server", "--search-wait", "1000", "--gap", "1000", "--wait-time", "1500"});
    EXPECT_EQ(mode.exitCode, 0) << Show(mode);
    EXPECT_TRUE(Holds(mode.out, "198.18.1.1  " + Mac(1) + "  accepted\n")) << Show(mode);
}

// Four hosts answer a search with fresh MACs as fast as they can: the search
// keeps at most 65 536 terminals and says so, its memory stays bounded, and
// the real terminals are listed, also one that answers after the flood has
// filled the list.
TEST(ToolFaults, AFloodOfFreshMacsKeepsTheSearchBounded) {
    VirtualLan lan(6);
    // Terminal 2 answers only the second request, when the flood has filled
    // the search's 65 536 places: it must get one all the same.
    SimulatedTerminals terminals(lan, TerminalSelection{{1, 2}}, {}, {{2, "miss-searches=1"}});
    // Each host its own MACs: 80 000 of them, 320 000 in all.
    std::vector<std::unique_ptr<Flooders>> floods;
    for (int host = 3; host <= 6; ++host) {
        std::vector<Bytes> datagrams;
        for (std::uint32_t d = 0; d < 1000; ++d) {
            datagrams.push_back(Datagram(80, [d, host](int i) {
                return MacFrame(static_cast<std::uint32_t>(host) << 24 | (d * 80 + static_cast<std::uint32_t>(i)));
            }));
        }
        floods.push_back(std::make_unique<Flooders>(lan, std::vector<int>{host}, datagrams, 4000, 15000ms));
    }
    const ToolRun run = RunTool(lan, {"search", "--rounds", "100"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_LE(Lines(run.out), 65536u + 2u);
    EXPECT_TRUE(Holds(run.err, "a search keeps at most 65536 terminals")) << run.err;
    EXPECT_TRUE(Holds(run.out, "198.18.1.1  " + Mac(1))) << run.out.substr(0, 2000);
    EXPECT_TRUE(Holds(run.out, "198.18.1.2  " + Mac(2))) << run.out.substr(0, 2000);
    if (kResidentSizeIsOurs) {
        EXPECT_LT(run.maxResidentKiB, 256L * 1024);
    }
}

// Two hosts answer with the same 20 000 MACs: a few warnings and a count,
// not one line per MAC.
TEST(ToolFaults, ManySharedMacsGiveAFewWarningsAndACount) {
    VirtualLan lan(2);
    std::vector<Bytes> datagrams;
    for (std::uint32_t d = 0; d < 250; ++d) {
        datagrams.push_back(Datagram(80, [d](int i) { return MacFrame(d * 80 + static_cast<std::uint32_t>(i)); }));
    }
    const Flooders twins(lan, {1, 2}, datagrams, 500, 5000ms);
    const ToolRun run = RunTool(lan, {"search", "--rounds", "1", "--wait", "2500", "--gap", "2500"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // Every MAC is sent several times in the round, but a slow build (a
    // sanitizer's) loses many of them to the socket's full buffer.
    EXPECT_GE(Lines(run.out), 10000u) << run.err.substr(0, 2000);
    EXPECT_LE(Lines(run.err), 1 + 6u) << run.err.substr(0, 2000);
    EXPECT_TRUE(Holds(run.err, "more MACs answered from several addresses; each is flagged shared MAC in the list"))
        << run.err.substr(0, 2000);
}

// set-mode's search goes in rounds, so that terminals that miss the first
// request are reported; a terminal that the search misses all the same and
// refuses fails the command and is named.
TEST(ToolFaults, SetModeFindsTerminalsInRoundsAndCountsARefusalOfOneItMissed) {
    VirtualLan lan(5);
    SimulatedTerminals terminals(lan, {},
                                 {{3, "miss-searches=1"}, {4, "miss-searches=1"}, {5, "silent=searches,status=9"}});
    const ToolRun run = RunTool(lan, {"set-mode", "server", "--search-wait", "1000", "--wait-time", "1000"});
    EXPECT_EQ(run.exitCode, 1) << Show(run);
    for (int i = 1; i <= 4; ++i) {
        EXPECT_TRUE(Holds(run.out, "198.18.1." + std::to_string(i) + "       " + Mac(i) + "  accepted\n")) << Show(run);
    }
    EXPECT_TRUE(Holds(run.out,
                      "198.18.1.5:5002  -             answer from a terminal that the search missed: "
                      "refused with status 9"))
        << Show(run);
}

// A header of 8 MiB of commas: twenty messages and a count, in bounded
// memory; a kernel file whose read waits is refused before it is opened.
TEST(ToolFaults, HostilePlansGiveBoundedMessagesAndNeverWait) {
    VirtualLan lan(1);
    const PlanFile commas(std::string((8u << 20) - 1, ',') + "\n");
    const ToolRun run = RunTool(lan, {"apply", commas.path()});
    EXPECT_EQ(run.exitCode, 2) << run.err.substr(0, 2000);
    EXPECT_LE(Lines(run.err), 23u) << run.err.substr(0, 4000);
    EXPECT_TRUE(Holds(run.err, "more problem(s)")) << run.err.substr(0, 4000);
    if (kResidentSizeIsOurs) {
        EXPECT_LT(run.maxResidentKiB, 128L * 1024);
    }
    for (const char* path : {"/proc/kmsg", "/proc/self/status"}) {
        const ToolRun kernel = RunTool(lan, {"apply", path});
        EXPECT_EQ(kernel.exitCode, 2) << Show(kernel);
        EXPECT_TRUE(Holds(kernel.err, "it is a file of the kernel")) << Show(kernel);
    }
}

}  // namespace
}  // namespace ostrabel::test
