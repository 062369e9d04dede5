// The receive path below the endpoint: the drain, which takes datagrams far
// beyond what the socket's buffer holds off the socket while a callback is
// held and hands them back in order, each sender's share of a turn, and the
// kernel's sender filter.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <thread>

#include "link_test_support.h"
#include "src/receive_drain.h"
#include "src/sender_shares.h"
#include "udp_peer.h"
#include "wire/frame.h"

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

// What stays of each datagram of a turn, frame by frame: a table of turns
// with a level of 8 frames, each datagram given by its sender and its
// frames.
TEST(LinkSenderShares, ATurnPastItsLevelTakesFramesFromTheSenderWithTheMostAndKeepsOrder) {
    struct Datagram {
        std::uint32_t sender;
        std::size_t frames;
    };
    struct Case {
        const char* name;
        std::vector<Datagram> turn;
        std::vector<bool> added;        // whether each datagram stayed at all
        std::vector<std::size_t> kept;  // frames that stay of each datagram added
    };
    const std::vector<Case> cases = {
        {"within the level nothing goes", {{1, 3}, {2, 2}, {3, 3}}, {true, true, true}, {3, 2, 3}},
        {"a flooder's newest frames go, its oldest stay", {{1, 4}, {1, 4}, {1, 4}}, {true, true, false}, {4, 4}},
        {"a newcomer takes the place of the flooder's newest frame",
         {{1, 4}, {1, 4}, {2, 1}},
         {true, true, true},
         {4, 3, 1}},
        {"two flooders level each other down, taking turns between equals",
         {{1, 6}, {2, 6}, {3, 1}},
         {true, true, true},
         {4, 3, 1}},
        {"a crowd of single frames is never cut", std::vector<Datagram>(10, {0, 1}), std::vector<bool>(10, true),
         std::vector<std::size_t>(10, 1)},
        {"a flooder keeps one frame beside a crowd",
         {{1, 5}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1}, {9, 1}},
         std::vector<bool>(9, true),
         std::vector<std::size_t>(9, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SenderShares shares;
        shares.SetLevel(8);
        std::vector<bool> added;
        for (std::size_t i = 0; i < c.turn.size(); ++i) {
            // The crowd's senders are told apart by their place.
            const std::uint32_t sender = c.turn[i].sender == 0 ? static_cast<std::uint32_t>(100 + i) : c.turn[i].sender;
            std::vector<std::uint16_t> ends;
            for (std::size_t f = 1; f <= c.turn[i].frames; ++f) {
                ends.push_back(static_cast<std::uint16_t>(11 * f));
            }
            added.push_back(shares.Add(sender, ends));
        }
        EXPECT_EQ(added, c.added);
        std::vector<std::size_t> kept;
        for (std::size_t i = 0; i < shares.Size(); ++i) {
            kept.push_back(shares.KeptFrames(i));
            EXPECT_EQ(shares.KeptBytes(i), 11 * shares.KeptFrames(i)) << "datagram " << i << ": its first frames";
        }
        EXPECT_EQ(kept, c.kept);
    }
}

// A receiver on the loopback interface whose buffer holds some dozens of
// datagrams only, and senders at other loopback addresses, as many hosts.
class LoopbackSenders {
public:
    explicit LoopbackSenders(int senders) {
        receiver_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int small = 32 * 1024;
        ::setsockopt(receiver_, SOL_SOCKET, SO_RCVBUFFORCE, &small, sizeof small);
        local_.sin_family = AF_INET;
        local_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(receiver_, reinterpret_cast<sockaddr*>(&local_), sizeof local_);
        socklen_t size = sizeof local_;
        ::getsockname(receiver_, reinterpret_cast<sockaddr*>(&local_), &size);
        const timeval timeout{0, 200 * 1000};
        ::setsockopt(receiver_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        for (int i = 0; i < senders; ++i) {
            const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in from{};
            from.sin_family = AF_INET;
            from.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 2 + static_cast<std::uint32_t>(i));
            ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
            senders_.push_back(fd);
        }
    }
    ~LoopbackSenders() {
        for (const int fd : senders_) {
            ::close(fd);
        }
        ::close(receiver_);
    }
    LoopbackSenders(const LoopbackSenders&) = delete;
    LoopbackSenders& operator=(const LoopbackSenders&) = delete;

    int receiver() const { return receiver_; }
    // Sender `i` sends `frames` answers numbered from `first` in one datagram.
    void Send(int i, std::uint32_t first, int frames) const {
        Bytes datagram;
        for (int f = 0; f < frames; ++f) {
            const std::uint32_t n = first + static_cast<std::uint32_t>(f);
            const Bytes answer =
                Frame(CmdDiscover, {static_cast<std::uint8_t>(i), 0, static_cast<std::uint8_t>(n >> 24),
                                    static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 8),
                                    static_cast<std::uint8_t>(n)});
            datagram.insert(datagram.end(), answer.begin(), answer.end());
        }
        ::sendto(senders_[static_cast<std::size_t>(i)], datagram.data(), datagram.size(), 0,
                 reinterpret_cast<const sockaddr*>(&local_), sizeof local_);
    }

private:
    int receiver_ = -1;
    sockaddr_in local_{};
    std::vector<int> senders_;
};

// Every frame that the receive thread would hand on, as (sender, number),
// from what the drain queued and then from the socket, until the socket's
// time-out.
std::vector<std::pair<int, std::uint32_t>> TakeAll(ReceiveDrain& drain) {
    std::vector<std::pair<int, std::uint32_t>> got;
    std::deque<QueuedDatagram> queued;
    platform::DatagramBatch batch(ReceiveDrain::kBatch, 3000);
    const auto walk = [&](std::span<const std::uint8_t> datagram) {
        frame::WalkFrames(datagram, [&](std::span<const std::uint8_t> f) {
            const std::uint8_t* d = f.data() + frame::kDataOffset;
            got.emplace_back(d[0],
                             std::uint32_t{d[2]} << 24 | std::uint32_t{d[3]} << 16 | std::uint32_t{d[4]} << 8 | d[5]);
            return true;
        });
    };
    for (;;) {
        const platform::DatagramBatch::Outcome next = drain.Next(queued, batch);
        if (next.outcome != platform::ReceiveOutcome::Datagram) {
            return got;  // the socket's time-out: nothing more
        }
        for (const auto& q : queued) {
            walk(q.bytes);
        }
        for (std::size_t i = 0; i < next.count; ++i) {
            walk(drain.Kept(batch, i));
        }
    }
}

// A callback held while forty hosts answer, a frame each, in bursts far
// beyond what the socket's buffer holds: the drain takes every answer off
// the socket and hands them back in the order of arrival.
TEST(LinkReceiveDrain, AHeldCallbackLosesNoAnswerOfACrowdBeyondTheSocketBufferAndOrderHolds) {
    Lan();
    RequireTestNamespace();
    constexpr int kSenders = 40, kBursts = 50;
    const LoopbackSenders lan(kSenders);
    ManualEvent stop;
    ReceiveDrain drain(lan.receiver(), stop, 3000);
    std::thread drainThread([&] { drain.Run(); });

    drain.CallbackBegins();
    for (int b = 0; b < kBursts; ++b) {
        for (int i = 0; i < kSenders; ++i) {
            lan.Send(i, static_cast<std::uint32_t>(b), 1);
        }
        ASSERT_TRUE(WaitUntil([&] { return drain.Drained() >= static_cast<std::uint64_t>((b + 1) * kSenders); }, 5s))
            << "burst " << b << ": the drain took " << drain.Drained();
    }
    drain.CallbackEnds();

    const auto got = TakeAll(drain);
    ASSERT_EQ(got.size(), static_cast<std::size_t>(kBursts * kSenders));
    for (std::size_t k = 0; k < got.size(); ++k) {
        ASSERT_EQ(got[k], std::make_pair(static_cast<int>(k % kSenders), static_cast<std::uint32_t>(k / kSenders)))
            << "arrival order";
    }
    stop.Set();
    drain.Wake();
    drainThread.join();
}

// Once the callback has taken its time (20 ms here), a turn holds some 25 of
// them: one host that floods a thousand answers meanwhile keeps its first
// ones, and each of five terminals that answer among them gets its answer
// in, in order.
TEST(LinkReceiveDrain, AHostThatFloodsKeepsItsShareAndTheOthersAnswersGetIn) {
    Lan();
    RequireTestNamespace();
    const LoopbackSenders lan(6);
    ManualEvent stop;
    ReceiveDrain drain(lan.receiver(), stop, 3000);
    std::thread drainThread([&] { drain.Run(); });
    for (int i = 0; i < 16; ++i) {
        drain.CallbackBegins();
        std::this_thread::sleep_for(20ms);
        drain.CallbackEnds();
    }

    drain.CallbackBegins();
    std::uint64_t sent = 0;
    for (std::uint32_t d = 0; d < 100; ++d) {
        lan.Send(0, d * 10, 10);
        ++sent;
        if (d % 20 == 10) {
            lan.Send(1 + static_cast<int>(d / 20), d, 1);
            ++sent;
        }
        ASSERT_TRUE(WaitUntil([&] { return drain.Drained() >= sent; }, 5s)) << "the drain took " << drain.Drained();
    }
    drain.CallbackEnds();

    const auto got = TakeAll(drain);
    std::vector<std::uint32_t> flood;
    std::vector<int> others;
    for (const auto& [sender, number] : got) {
        if (sender == 0) {
            flood.push_back(number);
        } else {
            others.push_back(sender);
        }
    }
    EXPECT_EQ(others, (std::vector<int>{1, 2, 3, 4, 5})) << "each terminal's answer, in the order sent";
    ASSERT_FALSE(flood.empty());
    EXPECT_LE(flood.size(), static_cast<std::size_t>(ReceiveDrain::kTurnTime / 20ms) + 10) << "the flooder's share";
    for (std::size_t k = 0; k < flood.size(); ++k) {
        EXPECT_EQ(flood[k], k) << "its first answers, in order";
    }
    stop.Set();
    drain.Wake();
    drainThread.join();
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
    fromPc.SendTo(lan.pcAddress(), 47001, hello);
    fromTerminal.SendTo(lan.pcAddress(), 47001, hello);
    auto got = receiver.Receive(200ms);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->from, VirtualLan::terminalAddress(1)) << "the PC's datagram never reached the socket";
    EXPECT_FALSE(receiver.Receive(200ms));

    // A new list replaces the old one.  A broadcast of this machine comes
    // back by the loopback path and is dropped whatever the list says.
    ASSERT_TRUE(platform::SetSenderFilter(socket, std::vector<Ipv4Address>{{198, 18, 1, 1}}));
    fromTerminal.SendTo(lan.pcAddress(), 47001, hello);
    fromPc.Broadcast(hello, 47001);
    fromPc.SendTo(lan.pcAddress(), 47001, hello);
    got = receiver.Receive(200ms);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->from, lan.pcAddress());
    EXPECT_FALSE(receiver.Receive(200ms)) << "the PC's own broadcast reached the socket";

    // Too many addresses for one filter: no address is dropped, and the
    // loopback mark still is.
    EXPECT_FALSE(platform::SetSenderFilter(socket, std::vector<Ipv4Address>(300, Ipv4Address{198, 18, 1, 1})));
    fromPc.Broadcast(hello, 47001);
    fromTerminal.SendTo(lan.pcAddress(), 47001, hello);
    got = receiver.Receive(200ms);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->from, VirtualLan::terminalAddress(1));
    EXPECT_FALSE(receiver.Receive(200ms)) << "the PC's own broadcast reached the socket";
    platform::ReleaseSocket(socket);
}

}  // namespace
}  // namespace ostrabel::test
