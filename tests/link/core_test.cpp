// The endpoint's inner workings that the exports do not show: the records it
// builds, the target text it keeps, the receive buffer that the system granted, and
// the endpoint on its own with a frame sink of a test's.  Linked against the
// library's core, not against libOstrabel.so.
#include <gtest/gtest.h>
#include <net/if.h>

#include <condition_variable>
#include <cstring>
#include <mutex>

#include "src/datagram.h"
#include "src/endpoint.h"
#include "wire/ipv4.h"
#include "link_test_support.h"
#include "src/platform/platform.h"
#include "receive_outcomes.h"
#include "src/record.h"
#include "src/worker_signals.h"

#include <thread>

namespace ostrabel::test {
namespace {

TEST(LinkRecord, DiscoveryAnswerRecordsByTheByte) {
    struct Case {
        const char* name;
        Ipv4Address sender;
        std::uint16_t port;
        std::size_t frameSize;
        std::string expectedAddress;  // the 15 address bytes
    };
    const std::vector<Case> cases = {
        {"30 bytes from 192.168.1.10:5002", {192, 168, 1, 10}, 5002, 30, std::string("192.168.1.10\0\0\0", 15)},
        {"a 15-character address has no terminator", {255, 255, 255, 255}, 0x1234, 11, "255.255.255.255"},
        {"the shortest address", {1, 2, 3, 4}, 1, 1200, std::string("1.2.3.4\0\0\0\0\0\0\0\0", 15)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes frame(c.frameSize);
        for (std::size_t i = 0; i < frame.size(); ++i) {
            frame[i] = static_cast<std::uint8_t>(i + 1);
        }
        DatagramRecord record;
        std::memset(&record, 0xEE, sizeof record);
        record::FillFromFrame(record, frame, c.sender, c.port);
        const Bytes bytes = RecordBytes(record);
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 15), c.expectedAddress);
        EXPECT_EQ(bytes[15], c.port & 0xFF) << "port, low byte first";
        EXPECT_EQ(bytes[16], c.port >> 8);
        const Bytes length = {static_cast<std::uint8_t>(c.frameSize & 0xFF),
                              static_cast<std::uint8_t>(c.frameSize >> 8), 0, 0};
        EXPECT_EQ(Bytes(bytes.begin() + 17, bytes.begin() + 21), length);
        EXPECT_EQ(Bytes(bytes.begin() + 21, bytes.begin() + 21 + static_cast<long>(c.frameSize)), frame);
        EXPECT_EQ(Bytes(bytes.begin() + 21 + static_cast<long>(c.frameSize), bytes.end()),
                  Bytes(1200 - c.frameSize, 0));
    }
}

TEST(LinkRecord, OutgoingRecordsTakeTheTargetAndTheBytes) {
    const Bytes payload = {0xDE, 0xAD};
    DatagramRecord record;
    std::memset(&record, 0xEE, sizeof record);
    record::FillOutgoing(record, "198.18.1.100.extra", 0x10000 + 5020, payload);
    const Bytes bytes = RecordBytes(record);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 15), "198.18.1.100.ex") << "first 15 characters";
    EXPECT_EQ(static_cast<int>(record.port), 5020) << "low 16 bits of the port";
    EXPECT_EQ(static_cast<std::uint32_t>(record.length), 2u);
    Bytes expectedData(1200, 0);
    expectedData[0] = 0xDE;
    expectedData[1] = 0xAD;
    EXPECT_EQ(Bytes(bytes.begin() + 21, bytes.end()), expectedData);

    record::FillOutgoing(record, "", 5002, {});
    EXPECT_EQ(RecordBytes(record)[0], 0);
    EXPECT_EQ(static_cast<std::uint32_t>(record.length), 0u);
}

// The send thread's queue has the meaning of a thread message queue.
TEST(LinkSendQueue, PostsFailWithoutATakerOrWhenFullAndTheStopWakesTheTaker) {
    ManualEvent stop;
    SendQueue queue(stop);
    RecordBlock early = AllocateRecord();
    EXPECT_FALSE(queue.Post(early)) << "no send thread yet";
    EXPECT_TRUE(early) << "a refused block stays with its poster";

    queue.Open();
    for (std::size_t i = 0; i < SendQueue::kMaxQueued; ++i) {
        RecordBlock block = AllocateRecord();
        block->length = static_cast<std::uint32_t>(i);
        ASSERT_TRUE(queue.Post(block));
        ASSERT_FALSE(block);
    }
    RecordBlock overflow = AllocateRecord();
    EXPECT_FALSE(queue.Post(overflow)) << "full";
    EXPECT_TRUE(overflow);
    for (std::uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(static_cast<std::uint32_t>(queue.Take()->length), i) << "in the order posted";
    }

    queue.Close();  // frees what is still queued
    EXPECT_FALSE(queue.Post(overflow)) << "the send thread has ended";
    queue.Open();
    RecordBlock taken = AllocateRecord();
    std::thread taker([&] { taken = queue.Take(); });
    std::this_thread::sleep_for(50ms);
    stop.Set();
    taker.join();  // would hang if the stop did not wake it
    EXPECT_FALSE(taken);
    RecordBlock late = AllocateRecord();
    ASSERT_TRUE(queue.Post(late));
    EXPECT_FALSE(queue.Take()) << "after the stop nothing is taken for sending";
}

// A taker that looks for records before it sleeps still sees each post, in
// order, and a stop, long before its look would end.
TEST(LinkSendQueue, ATakerThatLooksBeforeItSleepsSeesPostsAndTheStop) {
    constexpr auto kLook = std::chrono::seconds(30);
    ManualEvent stop;
    SendQueue queue(stop);
    queue.Open();
    std::vector<std::uint32_t> taken;
    std::thread taker([&] {
        Look look(kLook);
        while (RecordBlock block = queue.Take(&look)) {
            // The record is packed: copy the field instead of binding a reference to it.
            const std::uint32_t length = block->length;
            taken.push_back(length);
        }
    });
    for (std::uint32_t i = 1; i <= 3; ++i) {
        std::this_thread::sleep_for(20ms);
        RecordBlock block = AllocateRecord();
        block->length = i;
        ASSERT_TRUE(queue.Post(block));
    }
    std::this_thread::sleep_for(20ms);
    const auto stopped = std::chrono::steady_clock::now();
    stop.Set();
    taker.join();
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 5s) << "the look ignored the stop";
    EXPECT_EQ(taken, (std::vector<std::uint32_t>{1, 2, 3}));
}

// A look that finds it was held up (here by its own check, as by a busy
// machine) ends at once, and no look is made for a while after it.
TEST(LinkLook, ALookHeldUpEndsAndTheNextLooksRest) {
    Look look(std::chrono::seconds(30));
    int calls = 0;
    EXPECT_TRUE(look.For([&] { return ++calls == 3; })) << "found on the third call";
    calls = 0;
    const auto began = std::chrono::steady_clock::now();
    EXPECT_FALSE(look.For([&] {
        ++calls;
        std::this_thread::sleep_for(Look::kGap * 4);
        return false;
    }));
    EXPECT_EQ(calls, 1);
    EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
    EXPECT_FALSE(look.For([&] { return ++calls > 0; })) << "resting";
    EXPECT_EQ(calls, 1);
    std::this_thread::sleep_for(Look::kRest + 20ms);
    EXPECT_TRUE(look.For([&] { return true; })) << "looking again after the rest";
    EXPECT_FALSE(Look(std::chrono::microseconds(0)).For([] { return true; })) << "no window, no look";
}

TEST(LinkRecord, TheTargetKeepsLeadingAndLosesTrailingWhiteSpace) {
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"198.18.1.1  \t", "198.18.1.1"},
        {" 198.18.1.1", " 198.18.1.1"},
        {"198.18.1.1\r\n\v\f ", "198.18.1.1"},
        {"   ", ""},
        {nullptr, ""},
        {"a b ", "a b"},
    };
    for (const auto& [text, stored] : cases) {
        EXPECT_EQ(record::TargetText(text), stored) << (text ? text : "(null)");
    }
}

TEST(LinkEndpoint, TheSocketReceiveBufferHoldsTenThousandAnswers) {
    Lan();
    RequireTestNamespace();
    CDatagram endpoint(nullptr);
    ASSERT_EQ(endpoint.StartServerListen("127.0.0.1", 5002), 1);
    const int socket = FindUdpSocketOnPort(5002);
    ASSERT_NE(socket, -1) << "the façade's own socket";
    // Linux reports twice the size asked for, to cover its bookkeeping.
    EXPECT_GE(ReceiveBufferOf(socket), kDefaultReceiveBufferRequest);
    EXPECT_EQ(endpoint.SetWaitTime(-1), -1) << "a time-out the socket refuses";
    EXPECT_EQ(endpoint.SetWaitTime(250), 0);
    EXPECT_NE(endpoint.StopServerListen(), 0);
    EXPECT_EQ(FindUdpSocketOnPort(5002), -1) << "closed by the stop";
}

// A sink that keeps a copy of every frame with where it came from.
class KeepingSink final : public FrameSink {
public:
    struct Kept {
        Bytes bytes;
        platform::Ipv4Endpoint sender;
        unsigned arrival = 0;
    };

    void OnFrame(const ReceivedFrame& frame) override {
        const auto bytes = frame.bytes();
        {
            std::lock_guard lock(mutex_);
            kept_.push_back({Bytes(bytes.begin(), bytes.end()), frame.sender(), frame.arrivalInterface()});
        }
        arrived_.notify_all();
    }

    // What has come once `count` frames have, or after `timeout`.
    std::vector<Kept> WaitFor(std::size_t count, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        arrived_.wait_for(lock, timeout, [&] { return kept_.size() >= count; });
        return kept_;
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<Kept> kept_;
};

// The endpoint without the exports' façade: every valid frame from another
// host reaches the sink, discovery answers and replies alike, with its sender
// and the PC's card it came in by; what the endpoint broadcast itself, and
// what is no frame, does not.  A record posted as soon as the start has
// returned is sent: the send thread is ready by then.
TEST(LinkPlatformReceive, EachOutcomeOfOneReceive) {
    Lan();
    RequireTestNamespace();
    ExpectEachReceiveOutcome();
}

TEST(LinkPlatformReceive, EachOutcomeOfABatch) {
    Lan();
    RequireTestNamespace();
    ExpectEachBatchOutcome();
}

TEST(LinkEndpointAlone, ReportsTheReceiveBufferItAskedForBesideWhatItGot) {
    // The tool's warning about a smaller buffer names what the endpoint asked
    // for; a figure of the tool's own could drift from the endpoint's
    // settings, as this one is not the default.
    Lan();
    RequireTestNamespace();
    Endpoint endpoint;
    EndpointOptions options;
    options.receiveBufferBytes = 1 << 20;
    ASSERT_NE(options.receiveBufferBytes, kDefaultReceiveBufferRequest);
    EXPECT_EQ(endpoint.ReceiveBufferAsked(), 0) << "not listening";
    ASSERT_TRUE(endpoint.Start(std::make_shared<KeepingSink>(), options));
    EXPECT_EQ(endpoint.ReceiveBufferAsked(), 1 << 20);
    EXPECT_GE(endpoint.ReceiveBufferGranted(), 1 << 20) << "as root";
    EXPECT_TRUE(endpoint.Stop());
    EXPECT_EQ(endpoint.ReceiveBufferAsked(), 0);
}

TEST(LinkEndpointAlone, ASinkGetsEveryFrameOfAnotherHostWithItsSenderAndCard) {
    Lan();
    RequireTestNamespace();
    auto sink = std::make_shared<KeepingSink>();
    Endpoint endpoint;
    EndpointOptions options;
    ASSERT_TRUE(endpoint.Start(sink, options));
    EXPECT_FALSE(endpoint.Start(sink, options)) << "the running endpoint stays";

    auto terminal = TerminalPeer(1, 5020);
    RecordBlock block = AllocateRecord();
    const Bytes request = Frame(CmdDiscover);
    record::FillOutgoing(*block, "", 5020, request);
    ASSERT_TRUE(endpoint.Post(block));
    const auto sent = terminal->Receive();
    ASSERT_TRUE(sent) << "a record posted right after the start";
    EXPECT_EQ(sent->bytes, request);
    EXPECT_EQ(endpoint.BroadcastNow(request, 5020), std::nullopt);
    ASSERT_TRUE(terminal->Receive()) << "the broadcast from the calling thread";

    const Bytes answer = Frame(CmdDiscover, ParseBytes("02 4F 53 00 00 01"));
    const Bytes reply = Reply(0x31, StatusSuccess);
    terminal->SendTo(VirtualLan::pcAddress(), kLinkPort, Concat({answer, reply, ParseBytes("55 55 00")}));
    const auto kept = sink->WaitFor(2, 2000ms);
    ASSERT_EQ(kept.size(), 2u) << "the endpoint's own broadcasts are dropped, the two frames kept";
    EXPECT_EQ(kept[0].bytes, answer);
    EXPECT_EQ(kept[1].bytes, reply);
    const unsigned card = ::if_nametoindex(VirtualLan::pcInterface().c_str());
    for (const auto& k : kept) {
        char text[kMaxIpv4TextLength];
        EXPECT_EQ(std::string(text, FormatIpv4(k.sender.address, text)), VirtualLan::terminalAddress(1));
        EXPECT_EQ(k.sender.port, 5020);
        EXPECT_EQ(k.arrival, card);
    }
    EXPECT_TRUE(endpoint.Stop());
    EXPECT_FALSE(endpoint.Stop()) << "nothing left to stop";
    EXPECT_EQ(endpoint.BroadcastNow(request, 5020), "the link is not listening");
}

}  // namespace
}  // namespace ostrabel::test
