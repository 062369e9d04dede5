// The library loaded and unloaded at run time, as the program does.  A worker
// thread that outlives its stop (a callback that has not returned) keeps the
// library's code mapped; a library closed properly goes away when unloaded.
// This binary is not linked against libOstrabel.so: it loads it by path.
#include <gtest/gtest.h>
#include <dirent.h>
#include <dlfcn.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "link_test_support.h"

namespace ostrabel::test {
namespace {

using Clock = std::chrono::steady_clock;

struct Library {
    void* handle = nullptr;
    OpenDeviceFn open = nullptr;
    CloseDeviceFn close = nullptr;
    StartServerListenFn start = nullptr;
    StopServerListenFn stop = nullptr;

    Library() {
        handle = ::dlopen(OSTRABEL_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            return;
        }
        open = reinterpret_cast<OpenDeviceFn>(::dlsym(handle, "OpenDevice"));
        close = reinterpret_cast<CloseDeviceFn>(::dlsym(handle, "CloseDevice"));
        start = reinterpret_cast<StartServerListenFn>(::dlsym(handle, "StartServerListen"));
        stop = reinterpret_cast<StopServerListenFn>(::dlsym(handle, "StopServerListen"));
    }
    bool Complete() const { return handle && open && close && start && stop; }
};

bool IsMapped() {
    void* handle = ::dlopen(OSTRABEL_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr) {
        ::dlclose(handle);
    }
    return handle != nullptr;
}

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
    Library library;
    ASSERT_TRUE(library.Complete()) << ::dlerror();
    ASSERT_EQ(library.open(&Holds), 1);
    ASSERT_EQ(library.start("127.0.0.1", 5002), 1);
    terminal->SendTo(Lan().pcAddress(), 5002, Frame(CmdDiscover, {1}));
    const auto begin = Clock::now();
    while (!g_held && Clock::now() - begin < 3s) {
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(g_held);
    EXPECT_NE(library.stop(), 0);  // gives up on the receive thread after 2000 ms
    library.close();
    ::dlclose(library.handle);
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
        Library library;
        ASSERT_TRUE(library.Complete()) << ::dlerror();
        EXPECT_EQ(library.stop(), 0) << "a freshly loaded library is closed";
        ASSERT_EQ(library.open(nullptr), 1);
        ASSERT_EQ(library.start("127.0.0.1", 5002), 1);
        EXPECT_NE(library.stop(), 0);
        library.close();
        ::dlclose(library.handle);
        EXPECT_FALSE(IsMapped());
    }
}

}  // namespace
}  // namespace ostrabel::test
