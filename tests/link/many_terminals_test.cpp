// Many simulated terminals answer one search at once: 250 hosts while the
// callback takes its time over each answer, and a crowd of 2000 terminal
// addresses in one namespace.  Every answer must reach the callback.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <thread>

#include "link_test_support.h"
#include "simulated_terminal.h"

namespace ostrabel::test {
namespace {

constexpr int kTerminals = 250;

TEST(LinkManyTerminals, AllAnswersToOneSearchReachTheCallback) {
    VirtualLan& lan = Lan(kTerminals);
    SimulatedTerminals terminals(lan);
    ListeningLink link;
    // 2 ms per answer: the last of 250 answers waits half a second in the
    // socket's receive buffer.
    Discoveries::SetDelay(std::chrono::microseconds(2000));

    ASSERT_EQ(ConnectTcpTerminal("0.0.0.0", 5002), 1);
    ASSERT_NE(WriteTcpData(kSearch.data(), static_cast<std::int32_t>(kSearch.size())), 0);
    const bool all = Discoveries::WaitForCount(kTerminals, 20s);
    Discoveries::SetDelay(std::chrono::microseconds(0));
    const auto records = Discoveries::Records();
    EXPECT_TRUE(all) << records.size() << " of " << kTerminals << " answers arrived";

    std::set<std::string> senders;
    for (const auto& record : records) {
        senders.insert(std::string(record.address, strnlen(record.address, RECORD_ADDRESS_SIZE)));
        EXPECT_EQ(record.data[9], CmdDiscover);
    }
    EXPECT_EQ(senders.size(), static_cast<std::size_t>(kTerminals));
    EXPECT_EQ(senders.count(lan.pcAddress()), 0u);
    EXPECT_TRUE(terminals.WaitForCount("received", kTerminals, 5s)) << "every terminal heard the search";
}

TEST(LinkManyTerminals, ASearchOfTwoThousandTerminalsInOneNamespaceListsThemAll) {
    constexpr int kCrowd = 2000;
    VirtualLan& lan = Lan(LanLayout{.terminals = 0, .crowd = kCrowd});
    SimulatedTerminals terminals(lan);
    ListeningLink link;

    ASSERT_EQ(ConnectTcpTerminal("0.0.0.0", 5002), 1);
    ASSERT_NE(WriteTcpData(kSearch.data(), static_cast<std::int32_t>(kSearch.size())), 0);
    const bool all = Discoveries::WaitForCount(kCrowd, 20s);
    // Time for a stray second answer to show.
    std::this_thread::sleep_for(300ms);
    const auto records = Discoveries::Records();
    EXPECT_TRUE(all) << records.size() << " of " << kCrowd << " answers arrived";
    EXPECT_EQ(records.size(), static_cast<std::size_t>(kCrowd)) << "each terminal answers once";

    std::map<std::string, int> crowdIndexOf;
    for (int k = 1; k <= kCrowd; ++k) {
        crowdIndexOf[VirtualLan::crowdAddress(k)] = k;
    }
    std::set<std::string> senders;
    for (const auto& record : records) {
        const std::string sender(record.address, strnlen(record.address, RECORD_ADDRESS_SIZE));
        EXPECT_TRUE(senders.insert(sender).second) << sender << " listed twice";
        const auto k = crowdIndexOf.find(sender);
        ASSERT_NE(k, crowdIndexOf.end()) << sender << " is no crowd address";
        ASSERT_EQ(record.data[9], CmdDiscover);
        // The MAC in the answer is that of the terminal at this address.
        const Bytes mac(record.data + 10, record.data + 16);
        EXPECT_EQ(mac, SimulatedTerminals::macBytes(SimulatedTerminals::crowdTerminal(lan, k->second))) << sender;
    }
    EXPECT_EQ(senders.size(), static_cast<std::size_t>(kCrowd));
}

}  // namespace
}  // namespace ostrabel::test
