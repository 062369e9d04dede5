// The exports called with lengths out of range, null pointers and in the
// wrong order: each call has a defined result, nothing crashes or hangs, and
// nothing that was refused reaches the wire.
#include <glib.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <stdexcept>

#include "link_faults.h"

namespace ostrabel::test {
namespace {

struct Call {
    const char* name;
    std::function<std::int32_t()> call;
    std::int32_t expected;
};

void ExpectResults(const std::vector<Call>& calls) {
    for (const auto& c : calls) {
        const auto start = Clock::now();
        EXPECT_EQ(c.call(), c.expected) << c.name;
        EXPECT_LT(ElapsedMs(start), 1000) << c.name << " did not return at once";
    }
}

DatagramRecord RecordOf(const Bytes& bytes, std::uint16_t port, std::uint32_t length) {
    DatagramRecord record{};
    std::memcpy(record.data, bytes.data(), std::min(bytes.size(), sizeof record.data));
    record.port = port;
    record.length = length;
    return record;
}

std::int32_t SetMode() {
    const std::uint8_t mode = 1;
    return SendCommand(CmdSetMode, &mode, 1, nullptr, 0);
}

const Bytes kData = ParseBytes("55 55 7E FF FF FF FF 00 01 78 79");

TEST(Misuse, OpenButNotListeningRefusesEverySendAtOnce) {
    Lan();
    ASSERT_EQ(OpenDevice(nullptr), 1);
    const int threads = ThreadCount();
    const int descriptors = DescriptorCount();
    const DatagramRecord record = RecordOf(kData, kLinkPort, 11);
    std::uint8_t reply[8] = {};
    ExpectResults({
        {"StopServerListen before a start", [] { return StopServerListen(); }, 0},
        {"WriteTcpData", [] { return WriteTcpData(kData.data(), 11); }, 0},
        {"SendRealTimeResponse", [&] { return SendRealTimeResponse(&record, RECORD_SIZE); }, 0},
        {"SendCommand", [&] { return SendCommand(CmdSetMode, kData.data(), 1, reply, 1); }, StatusNoReply},
        {"StartServerListen with a null address", [] { return StartServerListen(nullptr, kLinkPort); }, 0},
        {"StartServerListen with no address", [] { return StartServerListen("not an address", kLinkPort); }, 0},
        {"StartServerListen on another host's address", [] { return StartServerListen("198.18.1.1", kLinkPort); }, 0},
        {"ConnectTcpTerminal with a null address", [] { return ConnectTcpTerminal(nullptr, kLinkPort); }, 1},
        {"SetWaitTime negative", [] { return SetWaitTime(-1); }, 0},
        {"SetWaitTime INT_MIN", [] { return SetWaitTime(INT_MIN); }, 0},
        {"SetCommType INT_MIN", [] { return SetCommType(INT_MIN); }, INT_MIN},
        {"SetCommandIsWait -7", [] { return SetCommandIsWait(-7); }, -7},
        {"RecvEdition with a null buffer", [] { return RecvEdition(nullptr); }, 22},
    });
    EXPECT_EQ(reply[0], 0);
    EXPECT_EQ(ThreadCount(), threads) << "a failed start left a thread behind";
    EXPECT_EQ(DescriptorCount(), descriptors) << "a failed start left a socket behind";
    CloseDevice();
}

// Everything that must be refused, then one datagram of each kind that must
// go out: the terminal host sees exactly those, in order.
TEST(Misuse, ListeningRefusesLengthsOutOfRangeAndSendsNothingForThem) {
    ListeningLink link(nullptr);
    const auto terminal = TerminalPeer(1);
    ASSERT_EQ(ConnectTcpTerminal("198.18.1.1", kLinkPort), 1);
    ASSERT_EQ(SetWaitTime(200), 0);
    const Bytes big(1300, 0xAB);
    std::uint8_t reply[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    const DatagramRecord good = RecordOf(kData, kLinkPort, 11);
    const DatagramRecord empty = RecordOf(kData, kLinkPort, 0);
    const DatagramRecord overLong = RecordOf(kData, kLinkPort, 5000);
    ExpectResults({
        {"WriteTcpData -1", [&] { return WriteTcpData(big.data(), -1); }, 0},
        {"WriteTcpData 1201", [&] { return WriteTcpData(big.data(), 1201); }, 0},
        {"WriteTcpData INT_MAX", [&] { return WriteTcpData(big.data(), INT_MAX); }, 0},
        {"WriteTcpData INT_MIN", [&] { return WriteTcpData(big.data(), INT_MIN); }, 0},
        {"WriteTcpData null with 5 bytes", [] { return WriteTcpData(nullptr, 5); }, 0},
        {"SendCommand -1", [&] { return SendCommand(CmdSetMode, big.data(), -1, reply, 4); }, StatusNoReply},
        {"SendCommand 1014", [&] { return SendCommand(CmdSetMode, big.data(), 1014, reply, 4); }, StatusNoReply},
        {"SendCommand INT_MAX", [&] { return SendCommand(CmdSetMode, big.data(), INT_MAX, reply, 4); }, StatusNoReply},
        {"SendCommand null with 3 bytes", [&] { return SendCommand(CmdSetMode, nullptr, 3, reply, 4); }, StatusNoReply},
        {"SendRealTimeResponse null", [] { return SendRealTimeResponse(nullptr, RECORD_SIZE); }, 0},
        {"SendRealTimeResponse 1220", [&] { return SendRealTimeResponse(&good, RECORD_SIZE - 1); }, 0},
        {"SendRealTimeResponse 1222", [&] { return SendRealTimeResponse(&good, RECORD_SIZE + 1); }, 0},
        {"SendRealTimeResponse -1", [&] { return SendRealTimeResponse(&good, -1); }, 0},
        // Handed over, but the send thread drops them.
        {"SendRealTimeResponse length 0", [&] { return SendRealTimeResponse(&empty, RECORD_SIZE) != 0; }, 1},
        {"SendRealTimeResponse length 5000", [&] { return SendRealTimeResponse(&overLong, RECORD_SIZE) != 0; }, 1},
        {"WriteTcpData null with 0 bytes", [] { return WriteTcpData(nullptr, 0) != 0; }, 1},
    });
    EXPECT_TRUE(terminal->ReceiveAll(300ms).empty()) << "something refused went out";

    // What does go out: a command without data (its code cut to 8 bits), the
    // longest raw datagram, and a record on the port that it names.
    EXPECT_EQ(SendCommand(0x179, nullptr, 0, nullptr, 0), StatusNoReply);
    EXPECT_NE(WriteTcpData(big.data(), 1200), 0);
    EXPECT_NE(SendRealTimeResponse(&good, RECORD_SIZE), 0);
    const auto sent = terminal->ReceiveAll(300ms);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(Hex(sent[0].bytes), Hex(Frame(0x79)));
    EXPECT_EQ(sent[1].bytes, Bytes(big.begin(), big.begin() + 1200));
    EXPECT_EQ(Hex(sent[2].bytes), Hex(kData));
    EXPECT_EQ(reply[0], 0xEE) << "a refused command touched the reply buffer";
}

// The target port's low 16 bits choose the port, whatever the rest says.
TEST(Misuse, TargetPortsOutOfRangeUseTheirLow16Bits) {
    ListeningLink link(nullptr);
    const UdpPeer high(Lan(), Lan().terminalNamespace(1), 65535);
    const UdpPeer wrapped(Lan(), Lan().terminalNamespace(1), 4464);
    EXPECT_EQ(ConnectTcpTerminal(std::string(100000, '7').c_str(), -1), 1);
    EXPECT_NE(WriteTcpData(kData.data(), 11), 0);
    EXPECT_EQ(ConnectTcpTerminal("198.18.1.1", 70000), 1);  // 70000 = 0x11170
    EXPECT_NE(WriteTcpData(kData.data(), 11), 0);
    const auto first = high.Receive(2s);
    const auto second = wrapped.Receive(2s);
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_EQ(first->bytes, kData);
    EXPECT_EQ(second->bytes, kData);
}

std::atomic<int> g_answers{0};
void OSTRABEL_CALL CountAnswers(const DatagramRecord*, std::int32_t) { ++g_answers; }

bool AnswerArrives(const UdpPeer& terminal) {
    const int before = g_answers;
    terminal.SendTo(Lan().pcAddress(), kLinkPort, Frame(CmdDiscover, {2, 0, 0, 0, 0, 1}));
    return owner_loop::RunUntil([&] { return g_answers > before; }, 2s);
}

TEST(Misuse, CallsOutOfOrderAndTwice) {
    Lan();
    const auto terminal = TerminalPeer(1);
    ASSERT_EQ(OpenDevice(&CountAnswers), 1);
    ASSERT_EQ(SetWaitTime(300), 0);
    EXPECT_EQ(OpenDevice(nullptr), 1) << "a second open keeps the endpoint";
    ASSERT_EQ(StartServerListen("127.0.0.1", kLinkPort), 1);
    EXPECT_EQ(StartServerListen("127.0.0.1", kLinkPort), 0) << "already listening";
    EXPECT_TRUE(AnswerArrives(*terminal)) << "the first start's socket, threads and callback are intact";

    // The kept endpoint kept its wait time.
    ConnectTcpTerminal("198.18.1.1", kLinkPort);
    const auto start = Clock::now();
    EXPECT_EQ(SetMode(), StatusNoReply);
    EXPECT_LT(ElapsedMs(start), 2000);

    EXPECT_NE(StopServerListen(), 0);
    EXPECT_EQ(StopServerListen(), 0) << "nothing left to stop";
    EXPECT_EQ(StartServerListen("127.0.0.1", kLinkPort), 1) << "a start after the stop";
    EXPECT_TRUE(AnswerArrives(*terminal));
    CloseDevice();  // still listening: the close stops it
    CloseDevice();
    EXPECT_EQ(StopServerListen(), 0);
    EXPECT_EQ(SendCommand(CmdSetMode, nullptr, 0, nullptr, 0), 0) << "closed";

    ASSERT_EQ(OpenDevice(&CountAnswers), 1);
    ASSERT_EQ(StartServerListen("127.0.0.1", kLinkPort), 1) << "the port was given back";
    EXPECT_TRUE(AnswerArrives(*terminal));
    CloseDevice();
}

// Wait times that make no sense still give a wait with an end, and a socket
// whose time-outs could not be set still stops.
TEST(Misuse, WaitTimesOfZeroOrLessStillEnd) {
    for (const std::int32_t ms : {0, -1, INT_MIN}) {
        SCOPED_TRACE("wait time " + std::to_string(ms));
        Lan();
        ASSERT_EQ(OpenDevice(nullptr), 1);
        EXPECT_EQ(SetWaitTime(ms), 0);
        ASSERT_EQ(StartServerListen("127.0.0.1", kLinkPort), 1);
        ConnectTcpTerminal("198.18.1.1", kLinkPort);
        auto start = Clock::now();
        EXPECT_EQ(SetMode(), StatusNoReply);
        EXPECT_LT(ElapsedMs(start), 1000);
        start = Clock::now();
        EXPECT_NE(StopServerListen(), 0);
        EXPECT_LT(ElapsedMs(start), 1000) << "the receive thread must see the stop at once";
        CloseDevice();
    }
}

// A stop from a handler that the wait runs: the wait goes on to its time-out
// (nothing can answer any more), and the link starts again afterwards.
TEST(Misuse, AStopDuringAWaitLetsTheWaitRunOut) {
    ListeningLink link(&CountAnswers);
    const auto terminal = TerminalPeer(1);
    ConnectTcpTerminal("198.18.1.1", kLinkPort);
    ASSERT_EQ(SetWaitTime(600), 0);
    std::int32_t stopped = -1;
    GSource* handler = g_timeout_source_new(100);
    g_source_set_callback(
        handler,
        [](gpointer result) -> gboolean {
            *static_cast<std::int32_t*>(result) = StopServerListen();
            return G_SOURCE_REMOVE;
        },
        &stopped, nullptr);
    g_source_attach(handler, g_main_context_default());
    const auto start = Clock::now();
    EXPECT_EQ(SetMode(), StatusNoReply);
    EXPECT_GE(ElapsedMs(start), 550);
    g_source_destroy(handler);
    g_source_unref(handler);
    EXPECT_NE(stopped, 0) << "the stop inside the wait";
    EXPECT_EQ(SetMode(), StatusNoReply) << "not listening";
    ASSERT_EQ(StartServerListen("127.0.0.1", kLinkPort), 1);
    EXPECT_TRUE(AnswerArrives(*terminal));
}

// Calls that the callback must not make: a command (its wait belongs to the
// owner thread) is refused at once instead of waiting on a loop that no one
// runs, and the receive thread goes on.
std::atomic<std::int32_t> g_fromCallback{-1};
std::atomic<long> g_callbackMs{-1};
void OSTRABEL_CALL CommandsFromInside(const DatagramRecord*, std::int32_t) {
    const auto start = Clock::now();
    g_fromCallback = SendCommand(CmdSetMode, nullptr, 0, nullptr, 0);
    g_callbackMs = ElapsedMs(start);
    ++g_answers;
}

TEST(Misuse, ACommandFromInsideTheCallbackIsRefusedAtOnce) {
    ListeningLink link(&CommandsFromInside);
    const auto terminal = TerminalPeer(1);
    ASSERT_TRUE(AnswerArrives(*terminal));
    EXPECT_EQ(g_fromCallback.load(), StatusNoReply);
    EXPECT_LT(g_callbackMs.load(), 500);
    EXPECT_TRUE(AnswerArrives(*terminal)) << "the receive thread goes on";
}

// A callback that throws: the exception stays inside the library's receive
// thread, which goes on receiving.
std::atomic<int> g_throws{0};
void OSTRABEL_CALL Throws(const DatagramRecord*, std::int32_t) {
    ++g_throws;
    ++g_answers;
    throw std::runtime_error("thrown by the callback");
}

TEST(Misuse, ACallbackThatThrowsDoesNotEndTheReceiveThread) {
    ListeningLink link(&Throws);
    const auto terminal = TerminalPeer(1);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(AnswerArrives(*terminal)) << "answer " << i + 1;
    }
    EXPECT_EQ(g_throws.load(), 3);
}

}  // namespace
}  // namespace ostrabel::test
