// The library loaded, opened, closed and unloaded again and again, the way
// the program binds it: by path at run time, its exports by name.  Every
// cycle works like the first, and nothing of a cycle stays behind: no
// thread, no descriptor, no growing memory, and no code once it is unloaded.
#include <gtest/gtest.h>

#include <atomic>

#include "link_faults.h"
#include "loaded_link.h"

namespace ostrabel::test {
namespace {

bool LibraryIsLoaded() { return IsLoaded(OSTRABEL_LIBRARY_PATH); }

std::atomic<int> g_answers{0};
void OSTRABEL_CALL CountAnswers(const DatagramRecord*, std::int32_t) { ++g_answers; }

// One cycle that listens: a search and its answer, then a command and its
// reply, both through the real sockets of the LAN.
void ListeningCycle(const UdpPeer& terminal, bool stopBeforeClose, int cycle) {
    SCOPED_TRACE("listening cycle " + std::to_string(cycle));
    LoadedLink link(OSTRABEL_LIBRARY_PATH);
    ASSERT_TRUE(link.ok()) << link.problem();
    g_answers = 0;
    ASSERT_EQ(link.OpenDevice(&CountAnswers), 1);
    ASSERT_EQ(link.StartServerListen("127.0.0.1", kLinkPort), 1);
    EXPECT_EQ(link.SetWaitTime(2000), 0);
    link.ConnectTcpTerminal("0.0.0.0", kLinkPort);
    const Bytes search = Frame(CmdDiscover);
    EXPECT_NE(link.WriteTcpData(search.data(), static_cast<std::int32_t>(search.size())), 0);
    ASSERT_TRUE(terminal.Receive(2s)) << "the search did not go out";
    terminal.SendTo(Lan().pcAddress(), kLinkPort, Frame(CmdDiscover, {2, 0, 0, 0, 0, 1}));
    EXPECT_TRUE(owner_loop::RunUntil([] { return g_answers == 1; }, 2s)) << "the answer did not arrive";

    // The terminal answers the command from a thread of its own while the
    // owner thread waits.
    std::thread answering([&] {
        if (const auto command = terminal.Receive(2s)) {
            terminal.SendTo(Lan().pcAddress(), kLinkPort, Reply(command->bytes[9], 0x08, {0x33}));
        }
    });
    const std::uint8_t mode = 1;
    std::uint8_t result = 0;
    EXPECT_EQ(link.SendCommand(CmdSetMode, &mode, 1, &result, 1), StatusSuccess);
    EXPECT_EQ(result, 0x33);
    answering.join();
    if (stopBeforeClose) {
        EXPECT_NE(link.StopServerListen(), 0);
    }
    link.CloseDevice();
}

TEST(Reload, EveryCycleWorksAndLeavesNothingBehind) {
    Lan();
    RequireTestNamespace();
    const auto terminal = TerminalPeer(1);
    // The first cycle loads what stays for the process anyway (GLib's
    // one-time state, the resolver); the rest must add nothing.
    ListeningCycle(*terminal, true, 0);
    ASSERT_FALSE(HasFailure());
    const int threads = ThreadCount();
    const int descriptors = DescriptorCount();
    const long residentKiB = ResidentKiB();

    for (int cycle = 1; cycle <= 300; ++cycle) {
        LoadedLink link(OSTRABEL_LIBRARY_PATH);
        ASSERT_TRUE(link.ok()) << link.problem();
        ASSERT_EQ(link.OpenDevice(&CountAnswers), 1) << "cycle " << cycle;
        EXPECT_EQ(link.ConnectTcpTerminal("198.18.1.1   ", kLinkPort), 1);
        EXPECT_EQ(link.SetWaitTime(50), 0);
        const std::uint8_t mode = 0;
        EXPECT_EQ(link.SendCommand(CmdSetMode, &mode, 1, nullptr, 0), StatusNoReply) << "not listening";
        link.CloseDevice();
        link.CloseDevice();
    }
    EXPECT_FALSE(LibraryIsLoaded()) << "the last unload did not take the library out";
    for (int cycle = 1; cycle <= 6; ++cycle) {
        ListeningCycle(*terminal, cycle % 2 == 0, cycle);
        EXPECT_FALSE(LibraryIsLoaded()) << "cycle " << cycle;
    }

    EXPECT_TRUE(owner_loop::RunUntil([&] { return ThreadCount() == threads; }, 2s))
        << ThreadCount() << " threads after the cycles, " << threads << " before";
    EXPECT_EQ(DescriptorCount(), descriptors);
    // Generous: allocator caches move, but a cycle that leaks a listening
    // endpoint (a 1 MiB socket buffer, two thread stacks) or its records
    // would exceed it many times over.
    if (kResidentSizeIsOurs) {
        EXPECT_LT(ResidentKiB() - residentKiB, 8 * 1024) << "resident size grew by this many KiB";
    }
}

// A callback that is still running when the program stops, closes and
// unloads the library: the stop gives up on it after its bound, and the
// thread, when the callback returns into the library, still finds the
// library's code there.
std::atomic<bool> g_inCallback{false};
std::atomic<bool> g_callbackReturned{false};
void OSTRABEL_CALL SlowToReturn(const DatagramRecord*, std::int32_t) {
    g_inCallback = true;
    std::this_thread::sleep_for(3500ms);
    g_callbackReturned = true;
}

TEST(Reload, UnloadingWhileACallbackStillRunsIsSafe) {
    Lan();
    RequireTestNamespace();
    const auto terminal = TerminalPeer(1);
    const int threads = ThreadCount();
    {
        LoadedLink link(OSTRABEL_LIBRARY_PATH);
        ASSERT_TRUE(link.ok()) << link.problem();
        ASSERT_EQ(link.OpenDevice(&SlowToReturn), 1);
        ASSERT_EQ(link.StartServerListen("127.0.0.1", kLinkPort), 1);
        terminal->SendTo(Lan().pcAddress(), kLinkPort, Frame(CmdDiscover, {2, 0, 0, 0, 0, 1}));
        ASSERT_TRUE(owner_loop::RunUntil([] { return g_inCallback.load(); }, 2s));
        const auto start = Clock::now();
        EXPECT_NE(link.StopServerListen(), 0);
        EXPECT_LT(ElapsedMs(start), 2600);
        link.CloseDevice();
    }  // unloaded
    EXPECT_FALSE(g_callbackReturned) << "the test needs the callback still running here";
    EXPECT_TRUE(owner_loop::RunUntil([] { return g_callbackReturned.load(); }, 3s));
    // The thread ends in the library's code after its callback has returned.
    EXPECT_TRUE(owner_loop::RunUntil([&] { return ThreadCount() == threads; }, 2s));

    // And the library can be loaded and used again.
    ListeningCycle(*terminal, true, 1);
}

}  // namespace
}  // namespace ostrabel::test
