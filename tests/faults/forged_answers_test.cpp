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
#include <poll.h>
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
// an address that it does not hold: its answers leave from a socket with
// IP_TRANSPARENT bound to that address, which root may do.  `reply` says
// what to answer to each datagram heard, if anything.
class ForgingHost {
public:
    using Reply = std::function<std::optional<Bytes>(const Datagram&)>;

    ForgingHost(const VirtualLan& lan, int host, const std::string& from, Reply reply) : reply_(std::move(reply)) {
        const std::string own = VirtualLan::terminalAddress(host);
        lan.runIn(lan.terminalNamespace(host), [&] {
            RequireTestNamespace();
            // Both on the link's port, each allowing the other.
            listening_ = Bound("0.0.0.0", false);
            forged_ = Bound(from, true);
        });
        thread_ = std::thread([this, own] {
            while (!stop_) {
                pollfd wait{listening_, POLLIN, 0};
                if (::poll(&wait, 1, 100) <= 0) {
                    continue;
                }
                std::uint8_t buffer[2048];
                sockaddr_in sender{};
                socklen_t size = sizeof sender;
                const ssize_t n =
                    ::recvfrom(listening_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&sender), &size);
                char text[INET_ADDRSTRLEN] = {};
                ::inet_ntop(AF_INET, &sender.sin_addr, text, sizeof text);
                if (n <= static_cast<ssize_t>(frame::kDataOffset) || own == text) {
                    continue;
                }
                Datagram heard;
                heard.bytes.assign(buffer, buffer + n);
                heard.from = text;
                heard.fromPort = ntohs(sender.sin_port);
                if (const auto answer = reply_(heard)) {
                    ::sendto(forged_, answer->data(), answer->size(), 0, reinterpret_cast<const sockaddr*>(&sender),
                             sizeof sender);
                    ++forged;
                }
            }
        });
    }
    ~ForgingHost() {
        stop_ = true;
        thread_.join();
        ::close(forged_);
        ::close(listening_);
    }
    ForgingHost(const ForgingHost&) = delete;
    ForgingHost& operator=(const ForgingHost&) = delete;

    std::atomic<int> forged{0};

private:
    static int Bound(const std::string& address, bool transparent) {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int yes = 1;
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(kLinkPort);
        ::inet_pton(AF_INET, address.c_str(), &at.sin_addr);
        if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0 ||
            (transparent && ::setsockopt(fd, SOL_IP, IP_TRANSPARENT, &yes, sizeof yes) != 0) ||
            ::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) {
            throw std::runtime_error("the forging host's socket at " + address + ": " + std::strerror(errno));
        }
        return fd;
    }

    Reply reply_;
    int listening_ = -1, forged_ = -1;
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
    EXPECT_FALSE(Holds(run.out, "moved")) << Show(run);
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
    ForgingHost forger(lan, 2, kNewAddress, AnswersAsTerminalOneAfterTheMove());
    ExpectAmbiguous(RunTool(lan, SetClient()), "set-client");
    PlanFile plan(Plan());
    ExpectAmbiguous(RunTool(lan, {"apply", "--verify-wait", "3000", plan.path()}), "apply");
    EXPECT_GT(forger.forged.load(), 0);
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
// refuses 300 ms later.  Whichever came first, the two disagree.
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
        {"set-server", "--mac", SimulatedTerminals::mac(1), "--address", "198.18.0.1", "--port", "6000"},
        {"set-mode", "server"},
        {"apply", plan.path()},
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
