// The binding's three text conversions.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "dll_call.h"

namespace ostrabel::config {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct HexCase {
    std::string text;
    Bytes written;
};

TEST(HexToBytes, WritesOneBytePerPairAndNothingBeyond) {
    const HexCase cases[] = {
        {"0012ab34CD56", {0x00, 0x12, 0xAB, 0x34, 0xCD, 0x56}},
        {"abc", {0xAB}},  // an odd last character is ignored
        {"", {}},
        {"zz", {0x00}},  // a character that is not a digit counts as 0
        {"Az", {0xA0}},
        {"zA", {0x0A}},
        {"\xC1\x41", {0x0A}},  // bytes above 0x7F count as 0 as well
        {"ffFF", {0xFF, 0xFF}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("text \"" + c.text + "\"");
        std::array<std::uint8_t, 8> out{};
        out.fill(0xEE);
        const std::size_t n = TDllCall::HexToBytes(c.text, out.data(), out.size());
        ASSERT_EQ(n, c.written.size());
        EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(n)), c.written);
        for (std::size_t i = n; i < out.size(); ++i) {
            EXPECT_EQ(out[i], 0xEE) << "byte " << i << " was touched";
        }
    }
}

TEST(HexToBytes, NeverWritesMoreThanTheCallersField) {
    // A line whose MAC text is longer than twelve digits must not spill over
    // the six bytes of a MAC field.
    std::array<std::uint8_t, 8> out{};
    out.fill(0xEE);
    EXPECT_EQ(TDllCall::HexToBytes("0102030405060708090A", out.data(), 6), 6u);
    EXPECT_EQ(Bytes(out.begin(), out.end()), (Bytes{1, 2, 3, 4, 5, 6, 0xEE, 0xEE}));
}

TEST(BytesToHex, GivesTwoUpperCaseDigitsPerByteForAnyCount) {
    const std::uint8_t sixteen[16] = {0x00, 0x1A, 0xFF, 0x02, 0x4F, 0x53, 0x00, 0x01,
                                      0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x7F, 0x80};
    EXPECT_EQ(TDllCall::BytesToHex(sixteen, 0), "");
    EXPECT_EQ(TDllCall::BytesToHex(sixteen, 3), "001AFF");
    EXPECT_EQ(TDllCall::BytesToHex(sixteen + 3, 6), "024F53000110");
    // Above seven bytes, where a fixed scratch area of 16 characters would overflow.
    EXPECT_EQ(TDllCall::BytesToHex(sixteen, 16), "001AFF024F5300011020304050607F80");
}

TEST(RemoveChar, LeavesOutEveryEqualCharacter) {
    const struct {
        std::string text;
        char ch;
        std::string result;
    } cases[] = {
        {"192.168.1  .100", ' ', "192.168.1.100"},
        {"192.168.1  .1  ", ' ', "192.168.1.1"},
        {"255.255.255.0  ", ' ', "255.255.255.0"},
        {"   ", ' ', ""},
        {"", ' ', ""},
        {"10.0.0.1", 'x', "10.0.0.1"},
        {"a.b.c", '.', "abc"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TDllCall::RemoveChar(c.text, c.ch), c.result) << "text \"" << c.text << "\"";
    }
}

}  // namespace
}  // namespace ostrabel::config
