// Ostrabel.dll under Wine against simulated terminals: the records of the
// discovery callback byte for byte, the bytes on the wire, the statuses of
// commands and the wait, the length limits, start and stop, and a close
// during a wait.
//
// The LAN (tests/windows/CMakeLists.txt): terminal 1 accepts commands
// (status 8), terminal 2 refuses them (status 9), terminal 3 answers only
// searches, terminal 4 accepts with the result bytes A1 B2 C3 and sends every
// answer twice in one datagram.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "failure_sink.h"
#include "src/endpoint.h"
#include "src/platform/owner_loop.h"
#include "src/platform/platform.h"
#include "receive_outcomes.h"
#include "wine_lan.h"
#include "wire/frame.h"

namespace ostrabel::wintest {
namespace {

using test::ElapsedMs;

// The valid frames of one datagram, as the wire walks them.
std::vector<Bytes> FramesOf(const Bytes& datagram) {
    std::vector<Bytes> frames;
    frame::WalkFrames(datagram, [&](std::span<const std::uint8_t> one) {
        frames.emplace_back(one.begin(), one.end());
        return true;
    });
    return frames;
}

class WineLink : public ::testing::Test {
protected:
    void SetUp() override {
        Discoveries::Clear();
        ASSERT_EQ(OpenDevice(&EspProbeCallback), 1);
        ASSERT_EQ(StartServerListen("127.0.0.1", kLinkPort), 1);
    }
    void TearDown() override {
        StopServerListen();
        CloseDevice();
    }

    std::int32_t SetServer(int terminal, std::uint8_t* result = nullptr, std::int32_t resultLength = 0) {
        ConnectTcpTerminal(TerminalAddress(terminal).c_str(), kLinkPort);
        const Bytes data = SetServerData(TerminalMac(terminal));
        return SendCommand(CmdSetServerAddress, data.data(), static_cast<std::int32_t>(data.size()), result,
                           resultLength);
    }
};

TEST_F(WineLink, SearchAnswersReachTheCallbackAsExactRecordsAndTheOwnSearchDoesNot) {
    std::map<int, std::size_t> receivedBefore, sentBefore;
    for (int i = 1; i <= 4; ++i) {
        receivedBefore[i] = NamedEvents("received", i).size();
        sentBefore[i] = NamedEvents("sent", i).size();
    }
    ASSERT_EQ(ConnectTcpTerminal("0.0.0.0", kLinkPort), 1);
    ASSERT_NE(WriteTcpData(kSearch.data(), static_cast<std::int32_t>(kSearch.size())), 0);
    // Terminals 1 to 3 answer once, terminal 4 with two frames in one datagram.
    ASSERT_TRUE(RunUntil([] { return Discoveries::Count() >= 5; }, 5s)) << Discoveries::Count();
    RunFor(300ms);

    std::map<std::string, std::vector<Bytes>> expected;
    for (int i = 1; i <= 4; ++i) {
        const auto received = NamedEvents("received", i);
        ASSERT_EQ(received.size(), receivedBefore[i] + 1) << "terminal " << i;
        EXPECT_EQ(Hex(received.back().bytes), Hex(kSearch));
        EXPECT_EQ(received.back().from, PcAddress() + ":5002");
        const auto sent = NamedEvents("sent", i);
        ASSERT_EQ(sent.size(), sentBefore[i] + 1);
        expected[TerminalAddress(i)] = FramesOf(sent.back().bytes);
    }
    ASSERT_EQ(expected[TerminalAddress(4)].size(), 2u);

    const auto all = Discoveries::All();
    ASSERT_EQ(all.size(), 5u) << "the PC's own search is no answer";
    std::map<std::string, std::vector<Bytes>> seen;
    for (const auto& d : all) {
        EXPECT_EQ(d.size, RECORD_SIZE);
        const std::string address(d.record.address, strnlen(d.record.address, RECORD_ADDRESS_SIZE));
        EXPECT_EQ(d.record.port, kLinkPort);
        ASSERT_LE(d.record.length, static_cast<std::uint32_t>(RECORD_DATA_SIZE));
        for (std::size_t k = address.size(); k < RECORD_ADDRESS_SIZE; ++k) {
            EXPECT_EQ(d.record.address[k], 0);
        }
        for (std::size_t k = d.record.length; k < RECORD_DATA_SIZE; ++k) {
            ASSERT_EQ(d.record.data[k], 0) << "data byte " << k;
        }
        seen[address].emplace_back(d.record.data, d.record.data + d.record.length);
    }
    EXPECT_EQ(seen, expected);
}

TEST_F(WineLink, TheCallbackIsCalledWithTheStandardConvention) {
    // The probe removes its two arguments itself.  A caller that also removed
    // them would enter the second callback of one datagram with a stack
    // pointer 8 bytes higher; with the standard convention every callback of
    // the receive loop enters at the same depth.
    ConnectTcpTerminal("0.0.0.0", kLinkPort);
    for (int round = 0; round < 2; ++round) {
        WriteTcpData(kSearch.data(), static_cast<std::int32_t>(kSearch.size()));
        ASSERT_TRUE(RunUntil([&] { return Discoveries::Count() >= 5u * static_cast<unsigned>(round + 1); }, 5s));
    }
    const auto all = Discoveries::All();
    for (const auto& d : all) {
        EXPECT_EQ(d.entryEsp, all[0].entryEsp);
        EXPECT_EQ(d.size, RECORD_SIZE);
    }
}

TEST_F(WineLink, CommandsReturnTheStatusOfTheReplyOr80AfterTheWaitTime) {
    struct Case {
        int terminal;
        std::int32_t status;
    };
    const std::size_t before = NamedEvents("received", 1).size();
    for (const Case c : {Case{1, StatusSuccess}, Case{2, 9}, Case{3, StatusNoReply}}) {
        SCOPED_TRACE("terminal " + std::to_string(c.terminal));
        const auto started = Clock::now();
        EXPECT_EQ(SetServer(c.terminal), c.status);
        const long elapsed = ElapsedMs(started);
        if (c.status == StatusNoReply) {
            EXPECT_GE(elapsed, 4990) << "80 only once the wait time has run out";
            EXPECT_LT(elapsed, 7000);
        } else {
            EXPECT_LT(elapsed, 2000);
        }
    }
    // The bytes on the wire: every command is a broadcast that reached
    // terminal 1 unchanged, in the order sent.
    const auto received = NamedEvents("received", 1);
    ASSERT_EQ(received.size(), before + 3);
    for (int terminal = 1; terminal <= 3; ++terminal) {
        const auto& e = received[before + static_cast<std::size_t>(terminal - 1)];
        EXPECT_EQ(Hex(e.bytes), Hex(frame::BuildFrame(CmdSetServerAddress, SetServerData(TerminalMac(terminal)))));
        EXPECT_EQ(e.from, PcAddress() + ":5002");
    }
}

TEST_F(WineLink, ResultBytesAreCopiedOnlyWhenTheReplyCarriesExactlyTheExpectedNumber) {
    std::uint8_t result[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(SetServer(4, result, 3), StatusSuccess);
    EXPECT_EQ(Hex(Bytes(result, result + 4)), "A1 B2 C3 EE");
    RunFor(200ms);  // the second frame of the datagram is taken between commands

    std::uint8_t untouched[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(SetServer(4, untouched, 2), StatusSuccess);
    EXPECT_EQ(Hex(Bytes(untouched, untouched + 4)), "EE EE EE EE");
    RunFor(200ms);
    EXPECT_EQ(SetServer(2, untouched, 3), 9);
    EXPECT_EQ(Hex(Bytes(untouched, untouched + 4)), "EE EE EE EE");
}

TEST_F(WineLink, LengthLimitsOfTheSends) {
    const std::size_t before = NamedEvents("received", 1).size();
    ConnectTcpTerminal("0.0.0.0", kLinkPort);
    const Bytes big(1201, 0x5A);
    EXPECT_EQ(WriteTcpData(big.data(), 1201), 0);
    EXPECT_NE(WriteTcpData(big.data(), 0), 0) << "handed over, nothing on the wire";
    EXPECT_NE(WriteTcpData(big.data(), 1200), 0);
    const auto started = Clock::now();
    EXPECT_EQ(SendCommand(CmdSetMode, big.data(), 1014, nullptr, 0), StatusNoReply);
    EXPECT_LT(ElapsedMs(started), 1000) << "refused at once";
    DatagramRecord record{};
    EXPECT_EQ(SendRealTimeResponse(&record, RECORD_SIZE - 1), 0);

    ASSERT_TRUE(RunUntil([&] { return NamedEvents("received", 1).size() > before; }, 3s));
    RunFor(300ms);
    const auto received = NamedEvents("received", 1);
    ASSERT_EQ(received.size(), before + 1) << "only the 1200 bytes went on the wire";
    EXPECT_EQ(received.back().bytes.size(), 1200u);
}

TEST_F(WineLink, StartStopAndStartAgainBindsThePortAgain) {
    EXPECT_EQ(StartServerListen("127.0.0.1", kLinkPort), 0) << "already listening";
    EXPECT_NE(StopServerListen(), 0);
    EXPECT_EQ(StopServerListen(), 0);
    EXPECT_EQ(StartServerListen("127.0.0.1", kLinkPort), 1);
    EXPECT_EQ(SetServer(1), StatusSuccess);
}

TEST(WineLinkPort, AStartFailsWhileAnotherSocketHoldsThePortAndSucceedsOnceItIsFree) {
    PortHolder holder;
    ASSERT_TRUE(holder.holds());
    ASSERT_EQ(OpenDevice(nullptr), 1);
    EXPECT_EQ(StartServerListen("127.0.0.1", kLinkPort), 0);
    EXPECT_EQ(StopServerListen(), 0) << "nothing left behind";
    holder.Release();
    EXPECT_EQ(StartServerListen("127.0.0.1", kLinkPort), 1);
    StopServerListen();
    CloseDevice();
}

// A close from a handler that the wait runs: the wait ends as usual, and the
// library is closed afterwards.
void CALLBACK CloseFromTimer(HWND, UINT, UINT_PTR id, DWORD) {
    ::KillTimer(nullptr, id);
    CloseDevice();
}

TEST(WineLinkClose, ACloseDuringAWaitTakesEffectWhenTheWaitHasEnded) {
    ASSERT_EQ(OpenDevice(nullptr), 1);
    ASSERT_EQ(StartServerListen("127.0.0.1", kLinkPort), 1);
    ASSERT_EQ(SetWaitTime(1500), 0);
    ConnectTcpTerminal(TerminalAddress(3).c_str(), kLinkPort);
    const Bytes data = SetServerData(TerminalMac(3));
    ::SetTimer(nullptr, 0, 200, &CloseFromTimer);
    EXPECT_EQ(SendCommand(CmdSetServerAddress, data.data(), static_cast<std::int32_t>(data.size()), nullptr, 0),
              StatusNoReply);
    EXPECT_EQ(SetCommType(5), 0) << "closed";
    ASSERT_EQ(OpenDevice(nullptr), 1) << "and open again";
    EXPECT_EQ(SetCommType(5), 5);
    EXPECT_EQ(StartServerListen("127.0.0.1", kLinkPort), 1) << "the port was freed";
    CloseDevice();
}

TEST(WineLinkQuit, AQuitRequestDuringAWaitReachesTheProgramsLoopAfterwards) {
    ASSERT_EQ(OpenDevice(nullptr), 1);
    ASSERT_EQ(StartServerListen("127.0.0.1", kLinkPort), 1);
    SetWaitTime(500);
    ::PostQuitMessage(7);
    ConnectTcpTerminal(TerminalAddress(3).c_str(), kLinkPort);
    const Bytes data = SetServerData(TerminalMac(3));
    const auto started = Clock::now();
    EXPECT_EQ(SendCommand(CmdSetServerAddress, data.data(), static_cast<std::int32_t>(data.size()), nullptr, 0),
              StatusNoReply);
    EXPECT_GE(ElapsedMs(started), 490) << "the wait went on to its end";
    MSG message;
    ASSERT_TRUE(::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(message.message, static_cast<UINT>(WM_QUIT));
    EXPECT_EQ(message.wParam, 7u);
    StopServerListen();
    CloseDevice();
}

TEST(WinePlatformReceive, EachOutcomeOfOneReceive) { test::ExpectEachReceiveOutcome(); }

TEST(WinePlatformReceive, EachOutcomeOfABatch) { test::ExpectEachBatchOutcome(); }

TEST(WineOwnerLoop, AQuitRequestMetWhileTheLoopRunsReachesTheProgramsLoopAfterwards) {
    for (const auto& run : std::vector<std::function<void()>>{
             [] { owner_loop::RunFor(std::chrono::milliseconds(50)); },
             [] { owner_loop::RunUntil([] { return false; }, std::chrono::milliseconds(50)); },
             [] { owner_loop::Drain(); },
         }) {
        ::PostQuitMessage(9);
        run();
        MSG message;
        ASSERT_TRUE(::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE));
        EXPECT_EQ(message.message, static_cast<UINT>(WM_QUIT));
        EXPECT_EQ(message.wParam, 9u);
    }
}

// The owner is the thread that opened the link, not its id: an owner thread
// that ends without CloseDevice leaves the link open and owned by no thread
// that can still call it, and Windows gives the thread id of an ended thread
// to a later one (Wine once a few hundred others have ended).  A later thread
// with the owner's id is no owner: each of its calls is refused as any other
// thread's, and its CloseDevice closes nothing.  Runs alone
// (windows.link_owner), since the link stays open.
TEST(WineOwnerToken, AThreadWithTheIdOfAnOwnerThatEndedIsNoOwner) {
    DWORD ownerId = 0;
    std::thread owner([&] {
        ownerId = ::GetCurrentThreadId();
        EXPECT_EQ(OpenDevice(nullptr), 1);
    });
    owner.join();
    const std::uint8_t mode = 1;
    bool reused = false;
    for (int i = 0; i < 4000 && !reused; ++i) {
        std::thread([&] {
            const bool sameId = ::GetCurrentThreadId() == ownerId;
            reused = reused || sameId;
            // The first few threads, and the one with the owner's id.
            if (i >= 10 && !sameId) {
                return;
            }
            SCOPED_TRACE("thread " + std::to_string(i) + (sameId ? ", with the owner's id" : ""));
            EXPECT_EQ(OpenDevice(nullptr), 0);
            EXPECT_EQ(SetCommType(4), 0);
            EXPECT_EQ(SetWaitTime(300), 0);
            EXPECT_EQ(SendCommand(CmdSetMode, &mode, 1, nullptr, 0), StatusNoReply);
            CloseDevice();
        }).join();
    }
    // The system did give the id again: the case was met, not only thought of.
    EXPECT_TRUE(reused);
    EXPECT_EQ(OpenDevice(nullptr), 0) << "the link is still the ended owner's";
}

// Processor time of this process so far, every thread, in seconds.
double ProcessorSeconds() {
    FILETIME created, exited, kernel, user;
    ::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user);
    const auto seconds = [](const FILETIME& t) {
        return static_cast<double>(static_cast<std::uint64_t>(t.dwHighDateTime) << 32 | t.dwLowDateTime) / 1e7;
    };
    return seconds(kernel) + seconds(user);
}

// The sockets closed under the receive thread: the last WSACleanup of a
// process closes every socket that it has, as a stray clean-up in a program
// would.  The receive thread tells its sink each failed receive with the
// system's reason, pauses longer after each instead of trying again at once,
// and a stop ends it at once.
TEST(WineReceiveFailure, ASocketClosedUnderTheReceiveThreadIsToldAndWaitedOut) {
    auto sink = std::make_shared<test::FailureSink>();
    Endpoint endpoint;
    EndpointOptions options;
    options.local.port = 47006;
    options.timeoutMs = 200;  // a receive that the close leaves waiting ends soon
    ASSERT_TRUE(endpoint.Start(sink, options));
    int cleanups = 0;
    while (::WSACleanup() == 0) {
        ++cleanups;
    }
    const double before = ProcessorSeconds();
    std::this_thread::sleep_for(3s);
    const double used = ProcessorSeconds() - before;
    const auto failures = sink->Failures();
    for (int i = 0; i < cleanups; ++i) {
        WSADATA data{};
        ::WSAStartup(MAKEWORD(2, 2), &data);
    }
    EXPECT_LT(used, 0.5) << "seconds of processor time in 3 s";
    test::ExpectARowThatPauses(failures, 3.0);
    ASSERT_FALSE(failures.empty());
    EXPECT_NE(failures.front().error.code, 0) << failures.front().error.reason;
    const auto stopping = Clock::now();
    EXPECT_TRUE(endpoint.Stop());
    EXPECT_LT(Clock::now() - stopping, 1s);
}

}  // namespace
}  // namespace ostrabel::wintest
