// 250 simulated terminals answer one search at once while the callback takes
// its time over each answer: every answer must reach the callback.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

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
    EXPECT_TRUE(terminals.waitForCount("received", kTerminals, 5s)) << "every terminal heard the search";
}

}  // namespace
}  // namespace ostrabel::test
