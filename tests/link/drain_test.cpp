// The receive path below the endpoint: the drain, which takes datagrams far
// beyond what the socket's buffer holds off the socket while a callback is
// held and hands them back in order, and the kernel's sender filter.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <thread>

#include "link_test_support.h"
#include "udp_peer.h"
#include "src/receive_drain.h"

namespace ostrabel::test {
namespace {

using Clock = std::chrono::steady_clock;

template <typename Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!pred()) {
        if (Clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST(LinkReceiveDrain, AHeldCallbackLosesNothingBeyondTheSocketBufferAndOrderHolds) {
    Lan();
    RequireTestNamespace();
    // A receiver whose buffer holds some dozens of datagrams only.
    const int receiver = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(receiver, 0);
    const int small = 32 * 1024;
    ::setsockopt(receiver, SOL_SOCKET, SO_RCVBUFFORCE, &small, sizeof small);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(receiver, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    socklen_t size = sizeof local;
    ::getsockname(receiver, reinterpret_cast<sockaddr*>(&local), &size);
    const timeval timeout{0, 200 * 1000};
    ::setsockopt(receiver, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    const int sender = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(sender, 0);

    ManualEvent stop;
    ReceiveDrain drain(receiver, stop, 3000);
    std::thread drainThread([&] { drain.Run(); });

    // The receive thread's part: a callback begins and is held while 2000
    // numbered datagrams arrive in bursts that the socket alone could hold
    // only a few dozen of.
    constexpr int kBursts = 40, kPerBurst = 50;
    drain.CallbackBegins();
    for (int b = 0; b < kBursts; ++b) {
        for (int i = 0; i < kPerBurst; ++i) {
            const std::uint32_t number = htonl(static_cast<std::uint32_t>(b * kPerBurst + i));
            std::uint8_t datagram[38] = {};
            std::memcpy(datagram, &number, sizeof number);
            ::sendto(sender, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&local), sizeof local);
        }
        ASSERT_TRUE(WaitUntil([&] { return drain.Drained() >= static_cast<std::uint64_t>((b + 1) * kPerBurst); }, 5s))
            << "burst " << b << ": the drain took " << drain.Drained();
    }
    drain.CallbackEnds();

    std::vector<std::uint32_t> got;
    std::deque<QueuedDatagram> queued;
    platform::DatagramBatch batch(ReceiveDrain::kBatch, 3000);
    while (got.size() < kBursts * kPerBurst) {
        const platform::DatagramBatch::Outcome next = drain.Next(queued, batch);
        if (next.outcome != platform::ReceiveOutcome::Datagram) {
            break;  // the socket's time-out: nothing more
        }
        const std::size_t n = next.count;
        for (const auto& q : queued) {
            std::uint32_t number = 0;
            std::memcpy(&number, q.bytes.data(), sizeof number);
            got.push_back(ntohl(number));
        }
        for (std::size_t i = 0; i < n; ++i) {
            std::uint32_t number = 0;
            std::memcpy(&number, batch.Bytes(i).data(), sizeof number);
            got.push_back(ntohl(number));
        }
    }
    ASSERT_EQ(got.size(), static_cast<std::size_t>(kBursts * kPerBurst));
    for (std::size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i], i) << "arrival order";
    }

    stop.Set();
    drain.Wake();
    drainThread.join();
    ::close(sender);
    ::close(receiver);
}

TEST(LinkSenderFilter, TheKernelDropsTheListedSendersOnlyAndTheListCanChange) {
    VirtualLan& lan = Lan();
    RequireTestNamespace();
    // The receiver: a plain socket in the PC host, where this thread is.
    const platform::SocketHandle socket = platform::OpenUdpSocket();
    ASSERT_NE(socket, platform::kNoSocket);
    ASSERT_TRUE(platform::BindSocket(socket, {{0, 0, 0, 0}, 47001}));
    platform::SetReceiveTimeout(socket, 200);
    struct Receiver {
        platform::SocketHandle socket;
        std::optional<Datagram> Receive(std::chrono::milliseconds) const {
            std::uint8_t buffer[64];
            platform::Ipv4Endpoint sender;
            if (platform::ReceiveDatagram(socket, buffer, sender).outcome != platform::ReceiveOutcome::Datagram) {
                return std::nullopt;
            }
            Datagram d;
            d.from = std::to_string(sender.address[0]) + "." + std::to_string(sender.address[1]) + "." +
                     std::to_string(sender.address[2]) + "." + std::to_string(sender.address[3]);
            return d;
        }
    } receiver{socket};
    UdpPeer fromPc(lan, lan.pcNamespace(), 0, lan.pcAddress());
    UdpPeer fromTerminal(lan, lan.terminalNamespace(1), 0);
    const Bytes hello = {1, 2, 3};

    ASSERT_TRUE(platform::SetSenderFilter(socket, std::vector<Ipv4Address>{{127, 0, 0, 1}, {198, 18, 0, 1}}));
    fromPc.sendTo(lan.pcAddress(), 47001, hello);
    fromTerminal.sendTo(lan.pcAddress(), 47001, hello);
    auto got = receiver.Receive(200ms);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->from, VirtualLan::terminalAddress(1)) << "the PC's datagram never reached the socket";
    EXPECT_FALSE(receiver.Receive(200ms));

    // A new list replaces the old one.  A broadcast of this machine comes
    // back by the loopback path and is dropped whatever the list says.
    ASSERT_TRUE(platform::SetSenderFilter(socket, std::vector<Ipv4Address>{{198, 18, 1, 1}}));
    fromTerminal.sendTo(lan.pcAddress(), 47001, hello);
    fromPc.broadcast(hello, 47001);
    fromPc.sendTo(lan.pcAddress(), 47001, hello);
    got = receiver.Receive(200ms);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->from, lan.pcAddress());
    EXPECT_FALSE(receiver.Receive(200ms)) << "the PC's own broadcast reached the socket";

    // Too many addresses for one filter: no address is dropped, and the
    // loopback mark still is.
    EXPECT_FALSE(platform::SetSenderFilter(socket, std::vector<Ipv4Address>(300, Ipv4Address{198, 18, 1, 1})));
    fromPc.broadcast(hello, 47001);
    fromTerminal.sendTo(lan.pcAddress(), 47001, hello);
    got = receiver.Receive(200ms);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->from, VirtualLan::terminalAddress(1));
    EXPECT_FALSE(receiver.Receive(200ms)) << "the PC's own broadcast reached the socket";
    platform::ReleaseSocket(socket);
}

}  // namespace
}  // namespace ostrabel::test
