// The window's path under a flood: four hosts flood the PC while searches run
// through the exports with a callback that takes 2 ms, as a window's may.
// Each flood as a host on a hostile LAN may send it: discovery answers with
// fresh MACs, the same from a sender address forged afresh for each
// datagram, and refusals of a command.  Every search hears every real
// terminal, the memory stays bounded, and the answers that reach the
// callback keep the order in which each host sent them.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "link_faults.h"
#include "simulated_terminal.h"
#include "wire/frame.h"

namespace ostrabel::test {
namespace {

constexpr int kTerminals = 2;
const std::vector<int> kFloodHosts = {3, 4, 5, 6};
constexpr auto kCallbackTime = std::chrono::milliseconds(2);
constexpr int kSearches = 10;
constexpr auto kSearchWait = std::chrono::seconds(3);
constexpr auto kFloodLimit = std::chrono::seconds(60);
constexpr int kFramesPerDatagram = 80;

// Datagrams a second from each flooding host: the tool's fault tests' rate,
// less under a sanitizer's instrumentation.  Forged senders come slower:
// every one of them is a sender that nothing tells from a terminal, and a
// callback of 2 ms takes 500 answers a second, so that more than that many
// new senders a second would leave no room for a terminal whatever the
// library did.
#ifdef OSTRABEL_TEST_SANITIZED
constexpr long kFloodRate = 150;
#else
constexpr long kFloodRate = 1000;
#endif
constexpr long kForgedRate = 50;

struct FloodCase {
    const char* name;
    std::function<std::unique_ptr<Flooders>()> start;
};

Bytes Refusals() {
    std::vector<Bytes> frames(kFramesPerDatagram, frame::BuildFrame(CmdSetServerAddress, Bytes{9}));
    return Concat(frames);
}

std::vector<FloodCase> Floods() {
    const auto fresh = [](int host) { return FreshMacAnswers(host, kFramesPerDatagram); };
    return {
        {"FreshMacs",
         [fresh] { return std::make_unique<Flooders>(Lan(), kFloodHosts, fresh, kFloodRate, kFloodLimit); }},
        {"ForgedSenders",
         [fresh] {
             return std::make_unique<Flooders>(Lan(), kFloodHosts, fresh, kForgedRate, kFloodLimit,
                                               Flooders::Senders::Forged);
         }},
        {"Refusals",
         [] {
             return std::make_unique<Flooders>(Lan(), kFloodHosts, std::vector<Bytes>{Refusals()}, kFloodRate,
                                               kFloodLimit);
         }},
    };
}

void PrintTo(const FloodCase& flood, std::ostream* out) { *out << flood.name; }

std::string AddressOf(const DatagramRecord& record) { return std::string(record.address, strnlen(record.address, 15)); }

// The MAC of a record's answer.
Bytes MacOf(const DatagramRecord& record) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(record.data) + frame::kDataOffset;
    return Bytes(data, data + 6);
}

class WindowFlood : public testing::TestWithParam<FloodCase> {};

TEST_P(WindowFlood, EverySearchHearsEveryTerminalInBoundedMemoryAndInOrder) {
    Lan(static_cast<int>(kTerminals + kFloodHosts.size()));
    ListeningLink link;
    SimulatedTerminals terminals(Lan(), TerminalSelection{{1, 2}});
    Discoveries::SetDelay(kCallbackTime);
    std::set<std::string> real;
    for (int i = 1; i <= kTerminals; ++i) {
        real.insert(VirtualLan::terminalAddress(i));
    }
    const Bytes search = Frame(CmdDiscover);
    ConnectTcpTerminal("0.0.0.0", kLinkPort);

    // One search: how many real terminals the callback heard within the wait.
    // Each fresh MAC's count must be higher than the one before it from the
    // same host: the callback takes the answers in the order sent.
    std::map<std::uint8_t, std::uint32_t> lastCount;
    const auto oneSearch = [&] {
        Discoveries::Clear();
        EXPECT_NE(WriteTcpData(search.data(), static_cast<std::int32_t>(search.size())), 0);
        std::set<std::string> heard;
        owner_loop::RunUntil(
            [&] {
                for (const DatagramRecord& record : Discoveries::Records()) {
                    if (real.count(AddressOf(record)) != 0) {
                        heard.insert(AddressOf(record));
                    }
                }
                return heard.size() == real.size();
            },
            kSearchWait);
        for (const DatagramRecord& record : Discoveries::Records()) {
            const Bytes mac = MacOf(record);
            if (mac[0] != 0x02 || mac[1] != 0xF1) {
                continue;
            }
            const std::uint32_t count = std::uint32_t{mac[3]} << 16 | std::uint32_t{mac[4]} << 8 | mac[5];
            const auto last = lastCount.find(mac[2]);
            EXPECT_TRUE(last == lastCount.end() || count > last->second)
                << "host " << int{mac[2]} << ": MAC count " << count << " after " << last->second;
            lastCount[mac[2]] = count;
        }
        return heard.size();
    };

    ASSERT_EQ(oneSearch(), real.size()) << "on the quiet LAN";
    const long residentBefore = ResidentKiB();
    const std::unique_ptr<Flooders> flood = GetParam().start();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the flood is under way
    int heardAll = 0;
    for (int s = 0; s < kSearches; ++s) {
        if (oneSearch() == real.size()) {
            ++heardAll;
        }
    }
    const long sent = flood->sent();
    flood->Stop();
    Discoveries::SetDelay(std::chrono::microseconds(0));
    std::printf("%s: %ld datagrams, every terminal heard in %d of %d searches\n", GetParam().name, sent, heardAll,
                kSearches);
    EXPECT_EQ(heardAll, kSearches) << "searches that heard every real terminal";
    if (kResidentSizeIsOurs) {
        EXPECT_LT(ResidentKiB() - residentBefore, 32 * 1024) << "KiB more resident under the flood";
    }
}

INSTANTIATE_TEST_SUITE_P(Floods, WindowFlood, testing::ValuesIn(Floods()),
                         [](const testing::TestParamInfo<FloodCase>& flood) { return std::string(flood.param.name); });

}  // namespace
}  // namespace ostrabel::test
