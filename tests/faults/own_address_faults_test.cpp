// The PC's own addresses change while the link listens: an address that the
// PC gives up and another host takes is heard from at once, and whatever the
// PC sends from an address that comes and goes never reaches the sink.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>

#include "link_faults.h"

namespace ostrabel::test {
namespace {

// Adds and removes an address of the calling thread's network namespace
// with one netlink request each, answered before the call returns: as fast
// as the kernel can change it, which is what the race needs.
class AddressChanger {
public:
    explicit AddressChanger(const std::string& interface) : index_(::if_nametoindex(interface.c_str())) {
        RequireTestNamespace();
        fd_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    }
    ~AddressChanger() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    AddressChanger(const AddressChanger&) = delete;
    AddressChanger& operator=(const AddressChanger&) = delete;

    bool Add(const std::string& address, int prefix) {
        return Change(RTM_NEWADDR, NLM_F_CREATE | NLM_F_EXCL, address, prefix);
    }
    bool Remove(const std::string& address, int prefix) { return Change(RTM_DELADDR, 0, address, prefix); }

private:
    bool Change(std::uint16_t type, std::uint16_t flags, const std::string& address, int prefix) {
        if (fd_ < 0 || index_ == 0) {
            return false;
        }
        in_addr value{};
        if (::inet_pton(AF_INET, address.c_str(), &value) != 1) {
            return false;
        }
        // The request: its header, the address message, and the address
        // twice (as the local address and as the peer's, which for a plain
        // address are the same), each attribute a 4-byte header and 4 bytes.
        constexpr std::size_t kHeader = 16;  // sizeof(nlmsghdr), aligned
        constexpr std::size_t kMessage = 8;  // sizeof(ifaddrmsg), aligned
        constexpr std::size_t kAttribute = 8;
        std::uint8_t request[kHeader + kMessage + 2 * kAttribute] = {};
        nlmsghdr header{};
        header.nlmsg_len = sizeof request;
        header.nlmsg_type = type;
        header.nlmsg_flags = static_cast<std::uint16_t>(NLM_F_REQUEST | NLM_F_ACK | flags);
        header.nlmsg_seq = ++sequence_;
        std::memcpy(request, &header, sizeof header);
        ifaddrmsg message{};
        message.ifa_family = AF_INET;
        message.ifa_prefixlen = static_cast<unsigned char>(prefix);
        message.ifa_index = index_;
        std::memcpy(request + kHeader, &message, sizeof message);
        const std::uint16_t kinds[2] = {IFA_LOCAL, IFA_ADDRESS};
        for (std::size_t i = 0; i < 2; ++i) {
            const rtattr attribute{static_cast<unsigned short>(kAttribute), kinds[i]};
            std::uint8_t* at = request + kHeader + kMessage + i * kAttribute;
            std::memcpy(at, &attribute, sizeof attribute);
            std::memcpy(at + sizeof attribute, &value, sizeof value);
        }
        if (::send(fd_, request, sizeof request, 0) < 0) {
            return false;
        }
        // The kernel's answer: an error message whose code is 0 for success.
        std::uint8_t answer[512];
        const ssize_t n = ::recv(fd_, answer, sizeof answer, 0);
        if (n < static_cast<ssize_t>(kHeader + sizeof(nlmsgerr))) {
            return false;
        }
        nlmsghdr answerHeader{};
        std::memcpy(&answerHeader, answer, sizeof answerHeader);
        nlmsgerr error{};
        std::memcpy(&error, answer + kHeader, sizeof error);
        return answerHeader.nlmsg_type == NLMSG_ERROR && error.error == 0;
    }

    unsigned index_ = 0;
    int fd_ = -1;
    std::uint32_t sequence_ = 0;
};

int Ip(const std::string& ns, const std::string& verb, const std::string& address) {
    return RunProgram({"/usr/bin/env", "ip", "-n", ns, "address", verb, address + "/15", "dev", "eth0"});
}

const std::uint8_t kModeServer = 1;

// A wait far longer than the test may take: the answer must not depend on
// the receive thread waking for some other reason.
constexpr std::int32_t kLongWaitMs = 20000;

TEST(OwnAddresses, AnAddressThePcGaveUpIsHeardFromAtOnceWhenAnotherHostTakesIt) {
    VirtualLan& lan = Lan(2);
    RequireTestNamespace();
    const std::string moving = "198.18.9.9";
    ASSERT_EQ(Ip(lan.pcNamespace(), "add", moving), 0);
    ListeningLink link;
    ASSERT_EQ(SetWaitTime(kLongWaitMs), 0);
    // The link has the PC's addresses, the moving one among them; the PC
    // then gives it up, and terminal host 1 takes it.
    owner_loop::RunFor(200ms);
    ASSERT_EQ(Ip(lan.pcNamespace(), "del", moving), 0);
    ASSERT_EQ(Ip(lan.terminalNamespace(1), "add", moving), 0);
    const auto listener = TerminalPeer(2);
    UdpPeer impostor(lan, lan.terminalNamespace(1), 0, moving);
    std::thread answering([&] {
        if (const auto command = listener->Receive(5s)) {
            impostor.SendTo(lan.pcAddress(), kLinkPort, Reply(command->bytes[9], 0x08));
        }
    });
    EXPECT_EQ(SendCommand(CmdSetMode, &kModeServer, 1, nullptr, 0), StatusSuccess)
        << "the answer from " << moving << " was dropped as one of the PC's own";
    answering.join();
    Ip(lan.terminalNamespace(1), "del", moving);
}

TEST(OwnAddresses, WhatThePcSendsFromAnAddressThatComesAndGoesNeverReachesTheSink) {
    VirtualLan& lan = Lan(2);
    RequireTestNamespace();
    ListeningLink link;
    AddressChanger changer(VirtualLan::pcInterface());
    const Bytes answer = Frame(CmdDiscover, {2, 0x4F, 0x53, 0, 0, 9});
    constexpr int kRounds = 300;
    int sent = 0;
    for (int i = 0; i < kRounds; ++i) {
        const std::string address = "198.18.9." + std::to_string(1 + i % 200);
        ASSERT_TRUE(changer.Add(address, 15)) << address;
        // This thread is in the PC host (RequireTestNamespace above): the
        // broadcast stays in the LAN.
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, address.c_str(), &local.sin_addr);
        sockaddr_in everyone{};
        everyone.sin_family = AF_INET;
        everyone.sin_port = htons(kLinkPort);
        everyone.sin_addr.s_addr = htonl(INADDR_BROADCAST);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0 &&
            ::sendto(fd, answer.data(), answer.size(), 0, reinterpret_cast<const sockaddr*>(&everyone),
                     sizeof everyone) == static_cast<ssize_t>(answer.size())) {
            ++sent;
        }
        ::close(fd);
        ASSERT_TRUE(changer.Remove(address, 15)) << address;
    }
    EXPECT_EQ(sent, kRounds);
    // Another host's answer, after all of them: once it is in, everything
    // sent before it has been handled.
    TerminalPeer(1)->SendTo(lan.pcAddress(), kLinkPort, Frame(CmdDiscover, {2, 0x4F, 0x53, 0, 0, 1}));
    const auto fromTerminal = [](const DatagramRecord& r) {
        return std::string(r.address) == VirtualLan::terminalAddress(1);
    };
    ASSERT_TRUE(owner_loop::RunUntil(
        [&] {
            const auto records = Discoveries::Records();
            return std::any_of(records.begin(), records.end(), fromTerminal);
        },
        5s))
        << "the terminal's answer did not arrive";
    const auto records = Discoveries::Records();
    const auto own =
        std::count_if(records.begin(), records.end(), [&](const DatagramRecord& r) { return !fromTerminal(r); });
    EXPECT_EQ(own, 0) << "of " << sent << " datagrams that the PC sent from its own passing addresses";
}

}  // namespace
}  // namespace ostrabel::test
