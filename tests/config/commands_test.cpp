// What the window's handlers compute, without a window: the selection check,
// the discovery request, the list line and its split, the port conversion,
// the data of the three set commands and the texts of the exception box.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bytes.h"
#include "commands.h"
#include "exception_text.h"

namespace ostrabel::config {
namespace {

using test::Bytes;
using test::ParseBytes;

template <std::size_t N>
Bytes ToBytes(const std::array<std::uint8_t, N>& a) {
    return Bytes(a.begin(), a.end());
}

TEST(SelectionCheck, RefusesAnythingButExactlyOneTick) {
    const struct {
        std::vector<bool> ticked;
        int count;
        int chosen;
        const char* refusal;  // null: goes on
    } cases[] = {
        {{}, 0, -1, "请选择一台设备"},
        {{false, false, false}, 0, -1, "请选择一台设备"},
        {{false, true, false}, 1, 1, nullptr},
        {{true, false, true}, 2, 2, "一次只能操作一台设备"},
        {{true, true, true}, 3, 2, "一次只能操作一台设备"},
    };
    for (const auto& c : cases) {
        const Selection s = CheckSelection(c.ticked);
        EXPECT_EQ(s.count, c.count);
        EXPECT_EQ(s.chosen, c.chosen);
        const auto refusal = SelectionRefusal(s);
        if (c.refusal == nullptr) {
            EXPECT_FALSE(refusal.has_value());
        } else {
            EXPECT_EQ(refusal.value_or("(none)"), c.refusal);
        }
    }
}

TEST(DiscoveryRequest, IsTheElevenByteFrameOfCommand0x78) {
    EXPECT_EQ(ToBytes(DiscoveryRequest()), ParseBytes("55 55 7E FF FF FF FF 00 01 78 79"));
    const Bytes run = ParseBytes("FF FF FF FF 00 02 79 01");
    EXPECT_EQ(XorSum(run.data(), 8), 0x7A);
    EXPECT_EQ(XorSum(run.data(), 0), 0);
    EXPECT_EQ(XorSum(run.data(), -3), 0);
}

// A record as the link hands a discovery answer over: the sender's address
// text in the first 15 bytes, the whole frame from byte 21 on.
DatagramRecord AnswerRecord(const char* address, std::size_t addressLength, const Bytes& frame) {
    DatagramRecord record{};
    std::memcpy(record.address, address, addressLength);
    record.port = 5002;
    record.length = static_cast<std::uint32_t>(frame.size());
    std::memcpy(record.data, frame.data(), frame.size());
    return record;
}

const Bytes kAnswerFrame = ParseBytes("55 55 7E FF FF FF FF 00 07 78 00 12 AB 34 CD 56 3F");

TEST(ListLine, IsTheAddressTextAndTheMacDigitsInBrackets) {
    const auto record = AnswerRecord("192.168.1.100", 13, kAnswerFrame);
    EXPECT_EQ(ListLineFromRecord(&record, RECORD_SIZE).value_or("(none)"), "192.168.1.100[0012AB34CD56]");
}

TEST(ListLine, TakesAFullFifteenCharacterAddressWhole) {
    const auto record = AnswerRecord("192.168.100.200", 15, kAnswerFrame);
    EXPECT_EQ(ListLineFromRecord(&record, RECORD_SIZE).value_or("(none)"), "192.168.100.200[0012AB34CD56]");
}

TEST(ListLine, TrimsBlanksAndControlCharactersAroundTheAddress) {
    const auto record = AnswerRecord(" \t10.0.0.7\r \x01", 13, kAnswerFrame);
    EXPECT_EQ(ListLineFromRecord(&record, RECORD_SIZE).value_or("(none)"), "10.0.0.7[0012AB34CD56]");
}

TEST(ListLine, ReadsRecordBytes31To36WhateverTheFrameLength) {
    // Another PC's discovery request: the check byte and the zeros behind it.
    const auto record = AnswerRecord("198.18.0.9", 10, ToBytes(DiscoveryRequest()));
    EXPECT_EQ(ListLineFromRecord(&record, RECORD_SIZE).value_or("(none)"), "198.18.0.9[790000000000]");
}

TEST(ListLine, IgnoresARecordOfAnyOtherSize) {
    const auto record = AnswerRecord("192.168.1.100", 13, kAnswerFrame);
    EXPECT_FALSE(ListLineFromRecord(&record, RECORD_SIZE - 1).has_value());
    EXPECT_FALSE(ListLineFromRecord(&record, 0).has_value());
    EXPECT_FALSE(ListLineFromRecord(nullptr, RECORD_SIZE).has_value());
}

TEST(ListLine, SplitsAtTheFirstBracket) {
    const struct {
        std::string line, ip, mac;
    } cases[] = {
        {"192.168.1.100[0012AB34CD56]", "192.168.1.100", "0012AB34CD56"},
        {"a[b[c]", "a", "b[c"},
        {"10.0.0.1[]", "10.0.0.1", ""},
        {"no bracket", "no bracket", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        const ListLineParts parts = SplitListLine(c.line);
        EXPECT_EQ(parts.ip, c.ip) << c.line;
        EXPECT_EQ(parts.mac, c.mac) << c.line;
    }
}

TEST(PortText, ConvertsWholeNumbers) {
    const struct {
        std::string text;
        std::int32_t port;
    } cases[] = {{"5020", 5020}, {"0", 0}, {"-1", -1}, {"+80", 80}, {" 12", 12}, {"9999", 9999}, {"0010", 10}};
    for (const auto& c : cases) {
        EXPECT_EQ(PortFromText(c.text), c.port) << c.text;
    }
}

TEST(PortText, RefusesWhatIsNotAWholeNumberWithTheTextInTheMessage) {
    for (const std::string text : {"", "abc", "50a0", "12 ", "-", "1.5", "端口", "99999999999"}) {
        try {
            PortFromText(text);
            ADD_FAILURE() << "accepted \"" << text << "\"";
        } catch (const ConversionError& error) {
            EXPECT_EQ(std::string(error.what()), "'" + text + "' is not a valid integer value");
        }
    }
}

const std::string kMac = "024F53000001";

TEST(ServerAddressData, WithTheFormsDefaults) {
    EXPECT_EQ(ToBytes(ServerAddressData(5020, "192.168.1  .100", kMac)),
              ParseBytes("01 13 9C '192.168.1.100' 00{35} 02 4F 53 00 00 01"));
}

TEST(ServerAddressData, WithAFullAddressAndOddPorts) {
    EXPECT_EQ(ToBytes(ServerAddressData(0, "255.255.255.255", kMac)),
              ParseBytes("01 00 00 '255.255.255.255' 00{33} 02 4F 53 00 00 01"));
    // No range test: the low 16 bits of the two's complement.
    EXPECT_EQ(ToBytes(ServerAddressData(-2, "   .   .   .   ", kMac)),
              ParseBytes("01 FF FE '...' 00{45} 02 4F 53 00 00 01"));
}

TEST(ClientAddressData, WithTheFormsDefaults) {
    EXPECT_EQ(ToBytes(ClientAddressData("192.168.1  .100", 5020, "192.168.1  .1  ", "255.255.255.0  ", kMac)),
              ParseBytes("'192.168.1.100' 00 00 13 9C '192.168.1.1' 00{4} '255.255.255.0' 00 00 02 4F 53 00 00 01"));
}

TEST(ClientAddressData, FullFieldsFollowEachOtherWithoutAZero) {
    EXPECT_EQ(ToBytes(ClientAddressData("10.20.30.40", 1, "10.20.30.1", "255.255.255.255", "A1B2C3D4E5F6")),
              ParseBytes("'10.20.30.40' 00{4} 00 01 '10.20.30.1' 00{5} '255.255.255.255' A1 B2 C3 D4 E5 F6"));
}

TEST(ClientAddressData, AShortMacTextLeavesTheRestZero) {
    const auto data = ClientAddressData("1.2.3.4", 5020, "1.2.3.1", "255.0.0.0", "0A0B");
    EXPECT_EQ(Bytes(data.begin() + 47, data.end()), ParseBytes("0A 0B 00{4}"));
}

TEST(TerminalMode, IsTheIndexOfTheSelectedItem) {
    EXPECT_EQ(ToBytes(TerminalMode(ModeClient)), Bytes{0x00});
    EXPECT_EQ(ToBytes(TerminalMode(ModeServer)), Bytes{0x01});
}

TEST(ExceptionBox, TitleIsTheFileNameUpToTheFirstDotInLowerCase) {
    EXPECT_EQ(ApplicationTitle("/usr/bin/pOstrabel"), "postrabel");
    EXPECT_EQ(ApplicationTitle("C:\\Tools\\POSTRABEL.EXE"), "Postrabel");
    EXPECT_EQ(ApplicationTitle("my.Tool.v2"), "my");
}

TEST(ExceptionBox, AddsAFullStopAfterALetterOrDigitOnly) {
    EXPECT_EQ(ExceptionBoxText("'ab' is not a valid integer value"), "'ab' is not a valid integer value.");
    EXPECT_EQ(ExceptionBoxText("version 2"), "version 2.");
    EXPECT_EQ(ExceptionBoxText("done."), "done.");
    EXPECT_EQ(ExceptionBoxText("what?!"), "what?!");
    EXPECT_EQ(ExceptionBoxText(""), "");
}

}  // namespace
}  // namespace ostrabel::config
