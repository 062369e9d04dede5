// Opening, listening, stopping and closing: results, what is left behind, and
// how quickly the threads end.
#include <gtest/gtest.h>
#include <dirent.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "link_test_support.h"

namespace ostrabel::test {
namespace {

std::vector<std::string> Entries(const std::string& directory) {
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(directory.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] != '.') {
                names.emplace_back(entry->d_name);
            }
        }
        ::closedir(dir);
    }
    return names;
}

// The library's worker threads alive in this process, found by their names
// (a sanitizer's own threads come and go).
int Threads() {
    int count = 0;
    for (const auto& task : Entries("/proc/self/task")) {
        std::ifstream comm("/proc/self/task/" + task + "/comm");
        std::string name;
        std::getline(comm, name);
        count += name == "ostrabel-recv" || name == "ostrabel-send" ? 1 : 0;
    }
    return count;
}
int Descriptors() { return static_cast<int>(Entries("/proc/self/fd").size()); }

// One discovery answer from terminal 1 reaches the callback.
bool AnswerArrives(const UdpPeer& terminal) {
    Discoveries::Clear();
    terminal.SendTo(Lan().pcAddress(), kLinkPort, Frame(CmdDiscover, {1, 2, 3, 4, 5, 6}));
    return Discoveries::WaitForCount(1, 2s);
}

TEST(LinkLifecycle, APortHeldElsewhereFailsTheStartAndLeavesNothingBehind) {
    Lan();
    const auto terminal = TerminalPeer(1);
    ASSERT_EQ(OpenDevice(&Discoveries::Callback), 1);
    {
        UdpPeer holder(Lan(), Lan().pcNamespace(), kLinkPort);
        const int threads = Threads();
        const int descriptors = Descriptors();
        const auto start = Clock::now();
        EXPECT_EQ(StartServerListen("127.0.0.1", kLinkPort), 0);
        EXPECT_LT(ElapsedMs(start), 900) << "a failed start does not settle";
        EXPECT_EQ(Threads(), threads);
        EXPECT_EQ(Descriptors(), descriptors);
        EXPECT_EQ(StopServerListen(), 0) << "nothing was started";
    }
    EXPECT_EQ(StartServerListen("127.0.0.1", kLinkPort), 1);
    EXPECT_TRUE(AnswerArrives(*terminal));
    EXPECT_NE(StopServerListen(), 0);
    CloseDevice();
}

TEST(LinkLifecycle, StartStopAndStartAgainWithTheirResults) {
    Lan();
    const auto terminal = TerminalPeer(1);
    ASSERT_EQ(OpenDevice(&Discoveries::Callback), 1);
    const int threads = Threads();
    EXPECT_EQ(StopServerListen(), 0) << "before any start";

    const auto start = Clock::now();
    ASSERT_EQ(StartServerListen("127.0.0.1", kLinkPort), 1);
    EXPECT_GE(ElapsedMs(start), 1000) << "the start settles for a second";
    EXPECT_EQ(Threads(), threads + 2);
    EXPECT_EQ(StartServerListen("127.0.0.1", kLinkPort), 0) << "already listening";
    EXPECT_TRUE(AnswerArrives(*terminal)) << "a refused second start must leave the first one working";

    EXPECT_NE(StopServerListen(), 0);
    EXPECT_EQ(Threads(), threads);
    EXPECT_EQ(StopServerListen(), 0) << "a second stop";

    ASSERT_EQ(StartServerListen("127.0.0.1", kLinkPort), 1) << "the port is bound again";
    EXPECT_TRUE(AnswerArrives(*terminal));
    // Closing while listening stops as well.
    CloseDevice();
    EXPECT_EQ(Threads(), threads);
    CloseDevice();  // a second close does nothing
}

TEST(LinkLifecycle, AStopWhileIdleEndsBothThreadsWellWithinTwoSeconds) {
    Lan();
    ASSERT_EQ(OpenDevice(nullptr), 1);
    const int threads = Threads();
    ASSERT_EQ(StartServerListen("127.0.0.1", kLinkPort), 1);
    std::this_thread::sleep_for(200ms);  // both threads block: one in its receive, one on its queue
    const auto start = Clock::now();
    EXPECT_NE(StopServerListen(), 0);
    EXPECT_LT(ElapsedMs(start), 500);
    EXPECT_EQ(Threads(), threads);
    CloseDevice();
}

TEST(LinkLifecycle, OneAddressBindsThatAddressAlone) {
    Lan();
    const auto terminal = TerminalPeer(1);
    ASSERT_EQ(OpenDevice(&Discoveries::Callback), 1);
    EXPECT_EQ(StartServerListen("10.9.8.7", kLinkPort), 0) << "not an address of this PC";
    EXPECT_EQ(StartServerListen("no address", kLinkPort), 0);
    EXPECT_EQ(StartServerListen(nullptr, kLinkPort), 0);
    ASSERT_EQ(StartServerListen(Lan().pcAddress().c_str(), kLinkPort), 1);
    EXPECT_TRUE(AnswerArrives(*terminal));
    CloseDevice();
}

TEST(LinkLifecycle, CloseAndOpenAgainGivesTheDefaultSettings) {
    Lan();
    const auto terminal = TerminalPeer(1);
    ASSERT_EQ(OpenDevice(nullptr), 1);
    EXPECT_EQ(SetWaitTime(100), 0);
    EXPECT_EQ(SetCommandIsWait(0), 0);
    EXPECT_EQ(ConnectTcpTerminal("198.18.1.1", 6000), 1);
    EXPECT_EQ(OpenDevice(nullptr), 1) << "opening again keeps the endpoint";
    CloseDevice();
    EXPECT_EQ(SendCommand(CmdSetMode, nullptr, 0, nullptr, 0), 0);

    ASSERT_EQ(OpenDevice(nullptr), 1);
    ASSERT_EQ(StartServerListen("127.0.0.1", kLinkPort), 1);
    // Waiting is on again, for 5000 ms, and the target port is 5002 again.
    const auto start = Clock::now();
    EXPECT_EQ(SendCommand(CmdSetMode, nullptr, 0, nullptr, 0), StatusNoReply);
    const long elapsed = ElapsedMs(start);
    EXPECT_GE(elapsed, 5000);
    EXPECT_LT(elapsed, 8000);
    const auto sent = terminal->Receive();
    ASSERT_TRUE(sent);
    EXPECT_EQ(Hex(sent->bytes), Hex(Frame(CmdSetMode)));
    CloseDevice();
}

// A reply still queued for the owner thread when the endpoint is destroyed is
// freed with it: the loop delivers nothing afterwards, and it is no reply for
// the next endpoint.
TEST(LinkLifecycle, AReplyQueuedAtCloseIsDroppedWithTheEndpoint) {
    Lan();
    const auto terminal = TerminalPeer(1);
    ASSERT_EQ(OpenDevice(nullptr), 1);
    ASSERT_EQ(StartServerListen("127.0.0.1", kLinkPort), 1);
    terminal->SendTo(Lan().pcAddress(), kLinkPort, Frame(0x29, {StatusSuccess}));
    std::this_thread::sleep_for(300ms);  // queued: the owner thread's loop does not run
    CloseDevice();
    owner_loop::RunFor(200ms);

    ASSERT_EQ(OpenDevice(nullptr), 1);
    ASSERT_EQ(StartServerListen("127.0.0.1", kLinkPort), 1);
    ASSERT_EQ(SetWaitTime(300), 0);
    EXPECT_EQ(SendCommand(CmdSetMode, nullptr, 0, nullptr, 0), StatusNoReply);
    CloseDevice();
}

// A callback that stops or closes the link would wait for its own thread:
// both are refused there and the link goes on.
std::atomic<int> g_stopFromCallback{-1};
std::atomic<bool> g_callbackReturned{false};
void OSTRABEL_CALL StopsFromInside(const DatagramRecord*, std::int32_t) {
    g_stopFromCallback = StopServerListen();
    CloseDevice();
    g_callbackReturned = true;
}

TEST(LinkLifecycle, StopAndCloseFromInsideTheCallbackAreRefused) {
    Lan();
    const auto terminal = TerminalPeer(1);
    ASSERT_EQ(OpenDevice(&StopsFromInside), 1);
    ASSERT_EQ(StartServerListen("127.0.0.1", kLinkPort), 1);
    terminal->SendTo(Lan().pcAddress(), kLinkPort, Frame(CmdDiscover, {1}));
    const auto start = Clock::now();
    while (!g_callbackReturned && ElapsedMs(start) < 3000) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(g_callbackReturned);
    EXPECT_EQ(g_stopFromCallback.load(), 0);
    EXPECT_EQ(SetCommType(3), 3) << "the library is still open";
    EXPECT_NE(StopServerListen(), 0) << "and still listening";
    CloseDevice();
}

// A callback that does not return: the stop gives up on the receive thread
// after 2000 ms, the port is free again at once, and the thread, when its
// callback finally returns, ends without touching freed memory.
std::atomic<bool> g_hold{true};
std::atomic<bool> g_held{false};
std::atomic<bool> g_released{false};
void OSTRABEL_CALL Holds(const DatagramRecord*, std::int32_t) {
    g_held = true;
    while (g_hold) {
        std::this_thread::sleep_for(5ms);
    }
    g_released = true;
}

TEST(LinkLifecycle, AStopGivesUpOnACallbackThatDoesNotReturn) {
    Lan();
    const auto terminal = TerminalPeer(1);
    const int threads = Threads();
    ASSERT_EQ(OpenDevice(&Holds), 1);
    ASSERT_EQ(StartServerListen("127.0.0.1", kLinkPort), 1);
    terminal->SendTo(Lan().pcAddress(), kLinkPort, Concat({Frame(CmdDiscover, {1}), Frame(CmdDiscover, {2})}));
    auto start = Clock::now();
    while (!g_held && ElapsedMs(start) < 3000) {
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(g_held);

    start = Clock::now();
    EXPECT_NE(StopServerListen(), 0);
    const long elapsed = ElapsedMs(start);
    EXPECT_GE(elapsed, 2000);
    EXPECT_LT(elapsed, 3500);
    CloseDevice();

    // The port is free although the old receive thread lives on.
    ASSERT_EQ(OpenDevice(&Discoveries::Callback), 1);
    ASSERT_EQ(StartServerListen("127.0.0.1", kLinkPort), 1);
    EXPECT_TRUE(AnswerArrives(*terminal));
    CloseDevice();

    g_hold = false;
    start = Clock::now();
    while (Threads() != threads && ElapsedMs(start) < 3000) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(g_released);
    EXPECT_EQ(Threads(), threads) << "the old receive thread did not end after its callback returned";
}

}  // namespace
}  // namespace ostrabel::test
