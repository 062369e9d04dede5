#include <gtest/gtest.h>

#include <cstring>

#include "bytes.h"
#include "discovery.h"
#include "frame.h"
#include "output_format.h"

namespace ostrabel::cli {
namespace {

// The record that the link lends to its callback for an answer from `ip`
// whose frame carries `data`.
DatagramRecord AnswerRecord(std::string_view ip, std::vector<std::uint8_t> data) {
    DatagramRecord record{};
    std::memcpy(record.address, ip.data(), std::min<std::size_t>(ip.size(), RECORD_ADDRESS_SIZE));
    const auto frame = frame::BuildFrame(CmdDiscover, data);
    std::memcpy(record.data, frame.data(), frame.size());
    record.length = static_cast<std::uint32_t>(frame.size());
    record.port = 5002;
    return record;
}

TEST(Discovery, ReadsAddressAndMacFromTheLentRecord) {
    const auto full = AnswerRecord("198.18.100.200", test::ParseBytes("02 18 01 02 03 04 99"));
    const auto answer = ReadDiscoveryAnswer(full, RECORD_SIZE);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->ip, "198.18.100.200");
    EXPECT_EQ(answer->mac, (Mac{0x02, 0x18, 0x01, 0x02, 0x03, 0x04}));

    // Fifteen characters fill the field with no terminator.
    const auto longest = ReadDiscoveryAnswer(AnswerRecord("255.255.255.254", {1, 2, 3, 4, 5, 6}), RECORD_SIZE);
    ASSERT_TRUE(longest);
    EXPECT_EQ(longest->ip, "255.255.255.254");

    // Another PC's search request is no terminal, nor is a record of the wrong size.
    EXPECT_FALSE(ReadDiscoveryAnswer(AnswerRecord("198.18.0.9", {}), RECORD_SIZE));
    EXPECT_FALSE(ReadDiscoveryAnswer(AnswerRecord("198.18.0.9", {1, 2, 3, 4, 5}), RECORD_SIZE));
    EXPECT_FALSE(ReadDiscoveryAnswer(full, RECORD_SIZE - 1));
}

std::vector<FoundTerminal> SampleTally() {
    DiscoveryTally tally;
    tally.Add({"198.18.1.10", {0, 0, 0, 0, 0, 0x0A}});
    tally.Add({"198.18.1.9", {0, 0, 0, 0, 0, 0x09}});
    tally.Add({"198.18.1.10", {0, 0, 0, 0, 0, 0x0A}});
    tally.Add({"198.18.1.9", {0, 0, 0, 0, 0, 0x08}});
    return tally.Sorted();
}

TEST(Discovery, MergesByMacAndSortsByAddressNumericallyThenMac) {
    const auto sorted = SampleTally();
    ASSERT_EQ(sorted.size(), 3u);
    EXPECT_EQ(FormatMac(sorted[0].mac), "000000000008");
    EXPECT_EQ(FormatMac(sorted[1].mac), "000000000009");
    EXPECT_EQ(sorted[2].ip, "198.18.1.10");
    EXPECT_EQ(sorted[2].answers, 2);
}

TEST(OutputFormat, EachFormatPrintsTheSameTerminals) {
    const auto terminals = SampleTally();
    EXPECT_EQ(FormatTerminals(terminals, OutputFormat::Table),
              "IP           MAC           ANSWERS\n"
              "198.18.1.9   000000000008  1\n"
              "198.18.1.9   000000000009  1\n"
              "198.18.1.10  00000000000A  2\n");
    EXPECT_EQ(FormatTerminals(terminals, OutputFormat::Json),
              "[\n"
              "  {\"ip\": \"198.18.1.9\", \"mac\": \"000000000008\", \"answers\": 1},\n"
              "  {\"ip\": \"198.18.1.9\", \"mac\": \"000000000009\", \"answers\": 1},\n"
              "  {\"ip\": \"198.18.1.10\", \"mac\": \"00000000000A\", \"answers\": 2}\n"
              "]\n");
    EXPECT_EQ(FormatTerminals(terminals, OutputFormat::Csv),
              "ip,mac,answers\n"
              "198.18.1.9,000000000008,1\n"
              "198.18.1.9,000000000009,1\n"
              "198.18.1.10,00000000000A,2\n");

    EXPECT_EQ(FormatTerminals({}, OutputFormat::Table), "");
    EXPECT_EQ(FormatTerminals({}, OutputFormat::Json), "[]\n");
    EXPECT_EQ(FormatTerminals({}, OutputFormat::Csv), "ip,mac,answers\n");
}

TEST(OutputFormat, AddressTextFromTheWireCannotBreakJsonOrCsv) {
    const std::vector<FoundTerminal> odd = {{"1\"2,3\x01", {}, 1}};
    EXPECT_EQ(FormatTerminals(odd, OutputFormat::Json),
              "[\n  {\"ip\": \"1\\\"2,3\\u0001\", \"mac\": \"000000000000\", \"answers\": 1}\n]\n");
    EXPECT_EQ(FormatTerminals(odd, OutputFormat::Csv), "ip,mac,answers\n\"1\"\"2,3\x01\",000000000000,1\n");
}

}  // namespace
}  // namespace ostrabel::cli
