// The library loaded and unloaded at run time, as the program does.  A worker
// thread that outlives its stop (a callback that has not returned) keeps the
// library's code mapped; a library closed properly goes away when unloaded.
// This binary is not linked against libOstrabel.so: it loads it by path.
#include <gtest/gtest.h>
#include <dirent.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "link_test_support.h"
#include "loaded_link.h"

namespace ostrabel::test {
namespace {

bool IsMapped() { return IsLoaded(OSTRABEL_LIBRARY_PATH); }

int ReceiveThreads() {
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(dir)) {
            std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
            std::string name;
            std::getline(comm, name);
            count += name == "ostrabel-recv" ? 1 : 0;
        }
        ::closedir(dir);
    }
    return count;
}

std::atomic<bool> g_hold{true};
std::atomic<bool> g_held{false};
void OSTRABEL_CALL Holds(const DatagramRecord*, std::int32_t) {
    g_held = true;
    while (g_hold) {
        std::this_thread::sleep_for(5ms);
    }
}

TEST(LinkUnload, AWorkerThreadThatOutlivesItsStopKeepsTheCodeMapped) {
    Lan();
    const auto terminal = TerminalPeer(1);
    LoadedLink library(OSTRABEL_LIBRARY_PATH);
    ASSERT_TRUE(library.ok()) << library.problem();
    ASSERT_EQ(library.OpenDevice(&Holds), 1);
    ASSERT_EQ(library.StartServerListen("127.0.0.1", kLinkPort), 1);
    terminal->SendTo(Lan().pcAddress(), kLinkPort, Frame(CmdDiscover, {1}));
    const auto begin = Clock::now();
    while (!g_held && Clock::now() - begin < 3s) {
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(g_held);
    EXPECT_NE(library.StopServerListen(), 0);  // gives up on the receive thread after 2000 ms
    library.CloseDevice();
    library.Unload();
    EXPECT_TRUE(IsMapped()) << "the receive thread still has library code to run";

    g_hold = false;  // the callback returns into library code
    const auto end = Clock::now();
    while (ReceiveThreads() > 0 && Clock::now() - end < 3s) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(ReceiveThreads(), 0);
}

TEST(LinkUnload, AClosedLibraryUnloadsAndLoadsAgainFresh) {
    Lan();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        LoadedLink library(OSTRABEL_LIBRARY_PATH);
        ASSERT_TRUE(library.ok()) << library.problem();
        EXPECT_EQ(library.StopServerListen(), 0) << "a freshly loaded library is closed";
        ASSERT_EQ(library.OpenDevice(nullptr), 1);
        ASSERT_EQ(library.StartServerListen("127.0.0.1", kLinkPort), 1);
        EXPECT_NE(library.StopServerListen(), 0);
        library.CloseDevice();
        library.Unload();
        EXPECT_FALSE(IsMapped());
    }
}

}  // namespace
}  // namespace ostrabel::test
