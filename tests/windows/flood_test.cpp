// Ostrabel.dll under Wine, the window's path under a flood: four flood hosts
// (tests/windows/flood_host.cpp) flood the PC while searches run through the
// exports with a callback that takes 2 ms, as a window's may.  Each flood as
// a host on a hostile LAN may send it: discovery answers with fresh MACs,
// the same from a sender address forged afresh for each datagram, and
// refusals of a command.  Every search hears both terminals, the memory
// stays bounded, and the answers that reach the callback keep the order in
// which each host sent them.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "wine_lan.h"

namespace ostrabel::wintest {
namespace {

const Bytes kSearch = {0x55, 0x55, 0x7E, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x01, 0x78, 0x79};
constexpr int kSearches = 10;
constexpr auto kSearchWait = 5s;
// The Windows tool tests' rate (tests/windows/tool_test.cpp), and for forged
// senders what a callback of 2 ms can take of new senders with room to spare
// (500 a second): every one of them is a sender that nothing tells from a
// terminal.
constexpr long kFloodRate = 300;
constexpr long kForgedRate = 50;

// The callback: keeps the sender and the MAC of every answer and takes 2 ms.
struct Answer {
    std::string sender;
    Bytes mac;
};
std::mutex g_mutex;
std::vector<Answer> g_answers;

extern "C" void OSTRABEL_CALL SlowCallback(const DatagramRecord* record, std::int32_t) {
    {
        std::lock_guard lock(g_mutex);
        g_answers.push_back({std::string(record->address, strnlen(record->address, sizeof record->address)),
                             Bytes(record->data + 10, record->data + 16)});
    }
    std::this_thread::sleep_for(2ms);
}

std::vector<Answer> TakeAnswers() {
    std::lock_guard lock(g_mutex);
    std::vector<Answer> taken;
    taken.swap(g_answers);
    return taken;
}

std::size_t WorkingSetKiB() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    return ::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters) ? counters.WorkingSetSize / 1024
                                                                                     : 0;
}

class WineWindowFlood : public testing::TestWithParam<const char*> {};

TEST_P(WineWindowFlood, EverySearchHearsEveryTerminalInBoundedMemoryAndInOrder) {
    ASSERT_EQ(FlooderAddresses().size(), 4u);
    ASSERT_EQ(OpenDevice(&SlowCallback), 1);
    ASSERT_EQ(StartServerListen("127.0.0.1", kLinkPort), 1);
    ConnectTcpTerminal("0.0.0.0", kLinkPort);
    const std::set<std::string> real = {TerminalAddress(1), TerminalAddress(2)};

    // One search: whether the callback heard both terminals within the wait.
    // Each fresh MAC's count must be higher than the one before it from the
    // same flood host: the callback takes the answers in the order sent.
    std::map<std::uint8_t, std::uint32_t> lastCount;
    const auto oneSearch = [&] {
        TakeAnswers();
        EXPECT_NE(WriteTcpData(kSearch.data(), static_cast<std::int32_t>(kSearch.size())), 0);
        std::set<std::string> heard;
        std::vector<Answer> answers;
        RunUntil(
            [&] {
                for (Answer& a : TakeAnswers()) {
                    if (real.count(a.sender) != 0) {
                        heard.insert(a.sender);
                    }
                    answers.push_back(std::move(a));
                }
                return heard.size() == real.size();
            },
            kSearchWait);
        for (const Answer& a : answers) {
            if (a.mac[0] != 0x02 || a.mac[1] != 0xF1) {
                continue;
            }
            const std::uint32_t count = std::uint32_t{a.mac[3]} << 16 | std::uint32_t{a.mac[4]} << 8 | a.mac[5];
            const auto last = lastCount.find(a.mac[2]);
            EXPECT_TRUE(last == lastCount.end() || count > last->second)
                << "host " << int{a.mac[2]} << ": MAC count " << count << " after " << last->second;
            lastCount[a.mac[2]] = count;
        }
        return heard.size() == real.size();
    };

    ASSERT_TRUE(oneSearch()) << "on the quiet LAN";
    const std::size_t before = WorkingSetKiB();
    const std::string kind = GetParam();
    int heardAll = 0;
    {
        const HostileFlood flood(kind, kind == "forged-senders" ? kForgedRate : kFloodRate, 90s);
        ASSERT_TRUE(flood.started());
        RunFor(500ms);  // the flood is under way
        for (int s = 0; s < kSearches; ++s) {
            heardAll += oneSearch() ? 1 : 0;
        }
        EXPECT_LT(WorkingSetKiB(), before + 32 * 1024) << "KiB in use under the flood, " << before << " before";
    }
    EXPECT_EQ(heardAll, kSearches) << "searches that heard both terminals";
    StopServerListen();
    CloseDevice();
}

INSTANTIATE_TEST_SUITE_P(Floods, WineWindowFlood, testing::Values("fresh-macs", "forged-senders", "refusals"),
                         [](const testing::TestParamInfo<const char*>& flood) {
                             std::string name = flood.param;
                             name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                             return name;
                         });

}  // namespace
}  // namespace ostrabel::wintest
