// The ARP probe before a set-client against hosts that answer it slowly: a
// host that holds the new address and answers each probe 1.5 s late is
// heard (RFC 5227's timing: three probes 1 to 2 s apart, 2 s of listening
// after the last), and the probes of a plan's rows go out together, so that
// the plan waits for them once.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "simulated_terminal.h"
#include "tool_runner.h"
#include "virtual_lan.h"

namespace ostrabel::test {
namespace {

using cli::test::PlanFile;
using cli::test::RunTool;
using cli::test::Show;
using cli::test::ToolRun;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

bool Holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct ArpPacket {
    std::uint16_t hardwareType;
    std::uint16_t protocolType;
    std::uint8_t hardwareLength;
    std::uint8_t protocolLength;
    std::uint16_t operation;
    std::uint8_t senderMac[6];
    std::uint8_t senderIp[4];
    std::uint8_t targetMac[6];
    std::uint8_t targetIp[4];
} __attribute__((packed));

// A host of the LAN that holds `addresses` without the kernel's help: it
// answers each ARP probe for one of them `delay` late, from a packet socket
// on its eth0, and notes when each probe came.
class SlowArpHolder {
public:
    SlowArpHolder(const VirtualLan& lan, int host, std::vector<std::string> addresses, std::chrono::milliseconds delay)
        : addresses_(std::move(addresses)), delay_(delay) {
        lan.RunIn(lan.terminalNamespace(host), [&] {
            RequireTestNamespace();
            fd_ = ::socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_ARP));
            ifreq request{};
            std::strncpy(request.ifr_name, "eth0", IFNAMSIZ - 1);
            if (fd_ < 0 || ::ioctl(fd_, SIOCGIFHWADDR, &request) != 0) {
                throw std::runtime_error(std::string("the ARP holder's socket: ") + std::strerror(errno));
            }
            std::memcpy(ownMac_, request.ifr_hwaddr.sa_data, 6);
            link_.sll_family = AF_PACKET;
            link_.sll_protocol = htons(ETH_P_ARP);
            link_.sll_ifindex = static_cast<int>(::if_nametoindex("eth0"));
            if (::bind(fd_, reinterpret_cast<const sockaddr*>(&link_), sizeof link_) != 0) {
                throw std::runtime_error(std::string("the ARP holder's bind: ") + std::strerror(errno));
            }
        });
        thread_ = std::thread([this] { Run(); });
    }
    ~SlowArpHolder() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    SlowArpHolder(const SlowArpHolder&) = delete;
    SlowArpHolder& operator=(const SlowArpHolder&) = delete;

    // When the probes for `address` came, in order.
    std::vector<Clock::time_point> probesOf(const std::string& address) {
        std::lock_guard lock(mutex_);
        std::vector<Clock::time_point> at;
        for (const auto& [when, which] : probes_) {
            if (which == address) {
                at.push_back(when);
            }
        }
        return at;
    }

private:
    struct Due {
        Clock::time_point at;
        ArpPacket reply;
        std::uint8_t to[6];
    };

    void Run() {
        std::deque<Due> due;
        while (!stop_) {
            while (!due.empty() && Clock::now() >= due.front().at) {
                sockaddr_ll to = link_;
                to.sll_halen = 6;
                std::memcpy(to.sll_addr, due.front().to, 6);
                ::sendto(fd_, &due.front().reply, sizeof(ArpPacket), 0, reinterpret_cast<const sockaddr*>(&to),
                         sizeof to);
                due.pop_front();
            }
            pollfd wait{fd_, POLLIN, 0};
            if (::poll(&wait, 1, 10) <= 0) {
                continue;
            }
            ArpPacket heard{};
            if (::recv(fd_, &heard, sizeof heard, 0) != static_cast<ssize_t>(sizeof heard) ||
                heard.operation != htons(ARPOP_REQUEST)) {
                continue;
            }
            char target[INET_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET, heard.targetIp, target, sizeof target);
            if (std::find(addresses_.begin(), addresses_.end(), target) == addresses_.end()) {
                continue;
            }
            {
                std::lock_guard lock(mutex_);
                probes_.emplace_back(Clock::now(), target);
            }
            Due reply{Clock::now() + delay_, heard, {}};
            reply.reply.operation = htons(ARPOP_REPLY);
            std::memcpy(reply.reply.senderMac, ownMac_, 6);
            std::memcpy(reply.reply.senderIp, heard.targetIp, 4);
            std::memcpy(reply.reply.targetMac, heard.senderMac, 6);
            std::memcpy(reply.reply.targetIp, heard.senderIp, 4);
            std::memcpy(reply.to, heard.senderMac, 6);
            due.push_back(reply);
        }
    }

    std::vector<std::string> addresses_;
    std::chrono::milliseconds delay_;
    int fd_ = -1;
    std::uint8_t ownMac_[6] = {};
    sockaddr_ll link_{};
    std::mutex mutex_;
    std::vector<std::pair<Clock::time_point, std::string>> probes_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Host 2 holds 198.18.2.2 and answers its probes 1.5 s late: the address is
// in use, and nothing but the search goes out.
TEST(ProbeFaults, AHostThatAnswersTheProbeOneAndAHalfSecondsLateIsHeard) {
    VirtualLan lan(2);
    SimulatedTerminals terminals(lan, TerminalSelection{{1}});
    SlowArpHolder holder(lan, 2, {"198.18.2.2"}, 1500ms);
    std::vector<std::string> args = {"set-client", "--mac",       SimulatedTerminals::mac(1),
                                     "--address",  "198.18.2.2",  "--port",
                                     "5020",       "--gateway",   "198.18.0.1",
                                     "--mask",     "255.254.0.0", "--no-verify"};
    const ToolRun run = RunTool(lan, args);
    EXPECT_EQ(run.exitCode, 2) << Show(run);
    EXPECT_TRUE(Holds(run.err, "198.18.2.2 is in use on this LAN: a host that is no terminal")) << Show(run);
    EXPECT_TRUE(Holds(run.err, "nothing was sent")) << Show(run);
    EXPECT_EQ(terminals.named("applied", 1).size(), 0u);
    EXPECT_FALSE(holder.probesOf("198.18.2.2").empty());
}

// A plan's two set-client rows: the probes of both addresses go out
// together, three times, so that the plan waits for the probes once; the
// holder's late answer for the second address refuses the plan.
TEST(ProbeFaults, APlansRowsAreProbedAtOnce) {
    VirtualLan lan(3);
    SimulatedTerminals terminals(lan, TerminalSelection{{1, 2}});
    SlowArpHolder holder(lan, 3, {"198.18.2.1", "198.18.2.2"}, 1500ms);
    PlanFile plan("mac,command,address,port,gateway,mask\n" + SimulatedTerminals::mac(1) +
                  ",set-client,198.18.2.1,5020,198.18.0.1,255.254.0.0\n" + SimulatedTerminals::mac(2) +
                  ",set-client,198.18.2.2,5020,198.18.0.1,255.254.0.0\n");
    const ToolRun run = RunTool(lan, {"apply", "--no-verify", plan.path()});
    EXPECT_EQ(run.exitCode, 2) << Show(run);
    EXPECT_TRUE(Holds(run.err, "line 2: 198.18.2.1 is in use on this LAN")) << Show(run);
    EXPECT_TRUE(Holds(run.err, "line 3: 198.18.2.2 is in use on this LAN")) << Show(run);
    const auto first = holder.probesOf("198.18.2.1");
    const auto second = holder.probesOf("198.18.2.2");
    // One probe each, or two when the second went out before the late
    // answer to the first came: each of the first address's with one of
    // the second's.
    ASSERT_FALSE(first.empty());
    ASSERT_EQ(second.size(), first.size());
    for (std::size_t k = 0; k < first.size(); ++k) {
        EXPECT_LT(second[k] - first[k], 200ms) << "probe " << k << " of the second row waited for the first row's";
    }
}

}  // namespace
}  // namespace ostrabel::test
