// One more host on the LAN that answers in a terminal's name.
//
// The check after a set-client: a host that answers the search in the
// terminal's name from the new address (with a forged sender, or from the
// address that it took once it saw the command), and one that takes the new
// address and accepts the command in the place of a terminal that accepts
// nothing.  A MAC heard from its old and its new address is ambiguous, never
// "moved"; an accepting answer from the new address counts only while the
// terminal is no longer heard at the old one.
//
// Answers that disagree: a forged acceptance from the terminal's own address
// before the terminal's refusal.  The tool listens on after the answer that
// it counts, and a second, different answer from there to the same command
// makes the result "contradicting answers", both shown, exit code 1.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fault_support.h"
#include "forged_sender.h"
#include "ostrabel/ostrabel.h"
#include "simulated_terminal.h"
#include "tool_runner.h"
#include "udp_peer.h"
#include "virtual_lan.h"
#include "wire/frame.h"

namespace ostrabel::test {
namespace {

using cli::test::PlanFile;
using cli::test::RunTool;
using cli::test::Show;
using cli::test::ToolRun;
using namespace std::chrono_literals;

bool Holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

const std::string kNewAddress = "198.18.2.1";

// A host that answers what the PC broadcasts with a forged sender, `from`,
// an address that it does not hold (a raw socket, forged_sender.h).
// `reply` says what to answer to each datagram heard, if anything.
class ForgingHost {
public:
    using Reply = std::function<std::optional<Bytes>(const Datagram&)>;

    ForgingHost(const VirtualLan& lan, int host, const std::string& from, Reply reply)
        : peer_(lan, lan.terminalNamespace(host)), reply_(std::move(reply)) {
        lan.RunIn(lan.terminalNamespace(host), [&] {
            RequireTestNamespace();
            forging_ = OpenForgingSocket();
        });
        if (forging_ < 0) {
            throw std::runtime_error(std::string("the forging host's raw socket: ") + std::strerror(errno));
        }
        from_.sin_family = AF_INET;
        from_.sin_port = htons(kLinkPort);
        ::inet_pton(AF_INET, from.c_str(), &from_.sin_addr);
        peer_.IgnoreSender(VirtualLan::terminalAddress(host));
        thread_ = std::thread([this] {
            while (!stop_) {
                const auto datagram = peer_.Receive(100ms);
                if (!datagram || datagram->bytes.size() <= frame::kDataOffset) {
                    continue;
                }
                if (const auto answer = reply_(*datagram)) {
                    sockaddr_in to{};
                    to.sin_family = AF_INET;
                    to.sin_port = htons(datagram->fromPort);
                    ::inet_pton(AF_INET, datagram->from.c_str(), &to.sin_addr);
                    forged += SendForged(forging_, from_, to, *answer) ? 1 : 0;
                }
            }
        });
    }
    ~ForgingHost() {
        stop_ = true;
        thread_.join();
        ::close(forging_);
    }
    ForgingHost(const ForgingHost&) = delete;
    ForgingHost& operator=(const ForgingHost&) = delete;

    std::atomic<int> forged{0};

private:
    UdpPeer peer_;
    Reply reply_;
    int forging_ = -1;
    sockaddr_in from_{};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

std::uint8_t CommandOf(const Datagram& d) { return d.bytes[frame::kCommandOffset]; }

// Once it has heard a 0x6E, every search is answered in terminal 1's name
// from the new address.
ForgingHost::Reply AnswersAsTerminalOneAfterTheMove() {
    return [seen = false](const Datagram& d) mutable -> std::optional<Bytes> {
        seen = seen || CommandOf(d) == CmdSetClientAddress;
        if (seen && CommandOf(d) == CmdDiscover) {
            return frame::BuildFrame(CmdDiscover, SimulatedTerminals::macBytes(1));
        }
        return std::nullopt;
    };
}

std::vector<std::string> SetClient() {
    return {"set-client", "--mac",       SimulatedTerminals::mac(1),
            "--address",  kNewAddress,   "--port",
            "5020",       "--gateway",   "198.18.0.1",
            "--mask",     "255.254.0.0", "--verify-wait",
            "3000"};
}

std::string Plan() {
    return "mac,command,address,port,gateway,mask,mode\n" + SimulatedTerminals::mac(1) + ",set-client," + kNewAddress +
           ",5020,198.18.0.1,255.254.0.0,\n";
}

// What every fooled check must show: the MAC named at both addresses, the
// shared-MAC warning, the exit code of an ambiguous result, and no move.
void ExpectAmbiguous(const ToolRun& run, const std::string& what) {
    SCOPED_TRACE(what);
    EXPECT_EQ(run.exitCode, 8) << Show(run);
    EXPECT_FALSE(Holds(run.out, "moved, answers from")) << Show(run);
    EXPECT_FALSE(Holds(run.out, " 1 done")) << Show(run);
    EXPECT_TRUE(Holds(run.out, "ambiguous")) << Show(run);
    EXPECT_TRUE(Holds(run.out, VirtualLan::terminalAddress(1)) && Holds(run.out, kNewAddress)) << Show(run);
    EXPECT_TRUE(Holds(run.err, "warning: MAC " + SimulatedTerminals::mac(1) + " answered from ")) << Show(run);
}

// The terminal accepts and keeps its address; a forger answers the check's
// searches in its name from the new address.  Both are heard in one round.
TEST(VerifyFaults, AForgedAnswerFromTheNewAddressBesideTheOldIsAmbiguousNeverMoved) {
    VirtualLan lan(2);
    SimulatedTerminals terminals(lan, TerminalSelection{{1}}, {}, {{1, "move-address=0"}});
    PlanFile plan(Plan());
    const std::vector<std::vector<std::string>> runs = {SetClient(), {"apply", "--verify-wait", "3000", plan.path()}};
    for (const auto& args : runs) {
        // A forger of its own for each run, which has seen no 0x6E yet.
        ForgingHost forger(lan, 2, kNewAddress, AnswersAsTerminalOneAfterTheMove());
        ExpectAmbiguous(RunTool(lan, args), args.front());
        EXPECT_GT(forger.forged.load(), 0);
    }
}

// The terminal accepts nothing; host 2, a device with the same MAC that
// missed the search, takes the new address when it hears the command and
// accepts it from there, and answers the searches from there.  Its
// acceptance does not count while the terminal still answers at its old
// address.
TEST(VerifyFaults, AnAcceptanceFromTheNewAddressCountsOnlyOnceTheOldIsSilent) {
    VirtualLan lan(2);
    const std::string twin = "mac=" + SimulatedTerminals::mac(1) + ",miss-searches=1";
    {
        SimulatedTerminals terminals(lan, {}, {{1, "silent=commands"}, {2, twin}});
        ExpectAmbiguous(RunTool(lan, SetClient()), "set-client");
    }
    // A fresh LAN for apply: host 2 holds the new address now.
    VirtualLan again(2);
    SimulatedTerminals terminals(again, {}, {{1, "silent=commands"}, {2, twin}});
    PlanFile plan(Plan());
    ExpectAmbiguous(RunTool(again, {"apply", "--verify-wait", "3000", plan.path()}), "apply");
}

// Host 2 forges an acceptance from terminal 1's address at once; terminal 1
// refuses 300 ms later, within the gap that the tool listens for after the
// answer that it counts (--gap, 200 ms by default, here 500).  Whichever
// came first, the two disagree.
TEST(DisagreeingAnswers, AForgedAcceptanceBeforeTheTerminalsRefusalMakesContradictingAnswers) {
    VirtualLan lan(2);
    SimulatedTerminals terminals(lan, TerminalSelection{{1}}, {}, {{1, "status=9,delay=300"}});
    ForgingHost forger(lan, 2, VirtualLan::terminalAddress(1), [](const Datagram& d) -> std::optional<Bytes> {
        if (CommandOf(d) == CmdDiscover) {
            return std::nullopt;
        }
        const std::uint8_t accepted[] = {StatusSuccess};
        return frame::BuildFrame(CommandOf(d), accepted);
    });
    PlanFile plan("mac,command,address,port,gateway,mask,mode\n" + SimulatedTerminals::mac(1) +
                  ",set-server,198.18.0.1,6000,,,\n");
    const std::vector<std::vector<std::string>> runs = {
        {"set-server", "--mac", SimulatedTerminals::mac(1), "--address", "198.18.0.1", "--port", "6000", "--gap",
         "500"},
        {"set-mode", "server", "--gap", "500"},
        {"apply", "--gap", "500", plan.path()},
    };
    for (const auto& args : runs) {
        SCOPED_TRACE(args.front());
        const ToolRun run = RunTool(lan, args);
        EXPECT_EQ(run.exitCode, 1) << Show(run);
        EXPECT_TRUE(Holds(run.out, "contradicting answers")) << Show(run);
        EXPECT_TRUE(Holds(run.out, "status 8") && Holds(run.out, "status 9")) << "both shown\n" << Show(run);
    }
    EXPECT_GE(forger.forged.load(), 3);
}

}  // namespace
}  // namespace ostrabel::test
