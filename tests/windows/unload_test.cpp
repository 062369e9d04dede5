// Ostrabel.dll loaded and unloaded by path, as the program does, and a stop
// that gives up on a discovery callback that does not return: the port is
// free at once, and the library's code stays mapped for the thread that
// still runs in it, even after FreeLibrary.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <atomic>

#include "wine_lan.h"

namespace ostrabel::wintest {
namespace {

const std::uint8_t kSearch[] = {0x55, 0x55, 0x7E, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x01, 0x78, 0x79};

struct Link {
    HMODULE module = nullptr;
    OpenDeviceFn open = nullptr;
    CloseDeviceFn close = nullptr;
    StartServerListenFn start = nullptr;
    StopServerListenFn stop = nullptr;
    ConnectTcpTerminalFn target = nullptr;
    WriteTcpDataFn write = nullptr;

    template <typename F>
    void Bind(F& f, const char* name) {
        f = reinterpret_cast<F>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
    }
    bool Load() {
        module = ::LoadLibraryA((ProgramFolder() + "Ostrabel.dll").c_str());
        if (module == nullptr) {
            return false;
        }
        Bind(open, "OpenDevice");
        Bind(close, "CloseDevice");
        Bind(start, "StartServerListen");
        Bind(stop, "StopServerListen");
        Bind(target, "ConnectTcpTerminal");
        Bind(write, "WriteTcpData");
        return open && close && start && stop && target && write;
    }
};

bool Loaded() { return ::GetModuleHandleA("Ostrabel.dll") != nullptr; }

std::atomic<int> g_entered{0};
std::atomic<int> g_left{0};

void OSTRABEL_CALL SlowCallback(const DatagramRecord*, std::int32_t) {
    if (g_entered.fetch_add(1) == 0) {
        ::Sleep(3500);  // far beyond the stop's 2000 ms
    }
    g_left.fetch_add(1);
}

TEST(WineUnload, ALibraryClosedInOrderUnloadsAndLoadsAgain) {
    for (int round = 0; round < 2; ++round) {
        Link link;
        ASSERT_TRUE(link.Load());
        ASSERT_EQ(link.open(nullptr), 1);
        ASSERT_EQ(link.start("127.0.0.1", kLinkPort), 1);
        EXPECT_NE(link.stop(), 0);
        link.close();
        EXPECT_TRUE(LinkPortIsFree());
        ::FreeLibrary(link.module);
        EXPECT_FALSE(Loaded()) << "round " << round;
    }
}

// Last, as it leaves a pinned module and a thread that ends on its own.
TEST(WineUnload, AStopThatGivesUpOnACallbackFreesThePortAndKeepsTheCodeMapped) {
    Link link;
    ASSERT_TRUE(link.Load());
    ASSERT_EQ(link.open(&SlowCallback), 1);
    ASSERT_EQ(link.start("127.0.0.1", kLinkPort), 1);
    link.target("0.0.0.0", kLinkPort);
    ASSERT_NE(link.write(kSearch, sizeof kSearch), 0);
    ASSERT_TRUE(RunUntil([] { return g_entered.load() > 0; }, 5s));

    const auto started = Clock::now();
    EXPECT_NE(link.stop(), 0);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
    EXPECT_GE(took, 1900);
    EXPECT_LT(took, 3300) << "the stop gave up after its 2000 ms";
    EXPECT_TRUE(LinkPortIsFree()) << "the port is free although the thread lives on";
    link.close();
    ::FreeLibrary(link.module);
    EXPECT_TRUE(Loaded()) << "pinned while the receive thread may still run in it";

    // The callback returns into the library's code; the thread sees the stop
    // and ends, and nothing more reaches the callback.
    ASSERT_TRUE(RunUntil([] { return g_left.load() > 0; }, 5s));
    RunFor(500ms);
    EXPECT_EQ(g_entered.load(), 1) << "no answer after the stop reaches the callback";
}

}  // namespace
}  // namespace ostrabel::wintest
