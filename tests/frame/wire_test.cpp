// The checked byte reader and writer, and the parsers of the commands' data.
// The builders' bytes are pinned by the literal tables of the program's and
// the tool's tests, which send through them.
#include "wire/wire.h"

#include <gtest/gtest.h>

#include "bytes.h"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace ostrabel::wire {
namespace {

using test::Bytes;
using test::ParseBytes;

constexpr std::size_t kHuge = std::numeric_limits<std::size_t>::max();
const Mac kMac = {0x02, 0x4F, 0x53, 0x00, 0x00, 0x07};

Bytes Concat(Bytes first, const Bytes& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

template <std::size_t N>
Bytes AsBytes(const std::array<std::uint8_t, N>& data) {
    return Bytes(data.begin(), data.end());
}

TEST(ByteReader, ReadsBigEndianInsideTheBufferAndNothingBeyondIt) {
    const Bytes bytes = ParseBytes("12 34 56 78 'ab' 00 'c'");
    const ByteReader in(bytes);
    EXPECT_EQ(in.U8(7), 'c');
    EXPECT_EQ(in.Be16(0), 0x1234);
    EXPECT_EQ(in.Be16(6), 0x0063);
    EXPECT_EQ(in.Be32(0), 0x12345678u);
    EXPECT_EQ(in.Be32(4), 0x61620063u);
    EXPECT_EQ(in.Text({4, 4}), "ab") << "up to the first zero byte";
    EXPECT_EQ(in.Text({4, 2}), "ab") << "a text that fills its field";
    EXPECT_EQ(in.Text({8, 0}), "");
    ASSERT_TRUE(in.Bytes({6, 2}).has_value());
    EXPECT_EQ(Bytes(in.Bytes({6, 2})->begin(), in.Bytes({6, 2})->end()), (Bytes{0x00, 'c'}));

    // Each read that reaches past the end, also by an offset or a width so
    // large that the sum would wrap.
    EXPECT_FALSE(in.U8(8));
    EXPECT_FALSE(in.U8(kHuge));
    EXPECT_FALSE(in.Be16(7));
    EXPECT_FALSE(in.Be16(kHuge));
    EXPECT_FALSE(in.Be32(5));
    EXPECT_FALSE(in.Be32(kHuge - 1));
    EXPECT_FALSE(in.Bytes({4, 5}));
    EXPECT_FALSE(in.Bytes({1, kHuge}));
    EXPECT_FALSE(in.Bytes({kHuge, 2}));
    EXPECT_FALSE(in.Text({7, 2}));
    EXPECT_FALSE(ByteReader({}).U8(0));
}

TEST(ByteWriter, AWriteThatDoesNotFitWritesNothingAndStopsTheRest) {
    Bytes out(6, 0xEE);
    ByteWriter w(out);
    w.Be16(0, 0x1234).Be32(2, 0xA1B2C3D4);
    EXPECT_TRUE(w.ok());
    EXPECT_EQ(out, ParseBytes("12 34 A1 B2 C3 D4"));

    const struct {
        const char* what;
        void (*write)(ByteWriter&);
    } failures[] = {
        {"U8 past the end", [](ByteWriter& x) { x.U8(6, 1); }},
        {"Be16 across the end", [](ByteWriter& x) { x.Be16(5, 1); }},
        {"Be32 across the end", [](ByteWriter& x) { x.Be32(3, 1); }},
        {"Be32 at a wrapping offset", [](ByteWriter& x) { x.Be32(kHuge - 1, 1); }},
        {"Text field across the end",
         [](ByteWriter& x) {
             x.Text({4, 3}, "x");
         }},
        {"Bytes of another size than the field",
         [](ByteWriter& x) {
             x.Bytes({0, 2}, Bytes{1, 2, 3});
         }},
        {"Bytes of a wrapping width",
         [](ByteWriter& x) {
             x.Bytes({2, kHuge}, Bytes{});
         }},
    };
    for (const auto& f : failures) {
        Bytes buffer(6, 0xEE);
        ByteWriter writer(buffer);
        f.write(writer);
        writer.U8(0, 0x00);  // fits, but comes after the failure
        EXPECT_FALSE(writer.ok()) << f.what;
        EXPECT_EQ(buffer, Bytes(6, 0xEE)) << f.what;
    }

    Bytes text(4, 0);
    ByteWriter t(text);
    t.Text({0, 3}, "abcdef").Text({3, 1}, "");
    EXPECT_TRUE(t.ok());
    EXPECT_EQ(text, (Bytes{'a', 'b', 'c', 0}));
}

TEST(Discovery, RequestAndTheMacAtTheStartOfAnAnswer) {
    EXPECT_EQ(AsBytes(DiscoveryRequest()), ParseBytes("55 55 7E FF FF FF FF 00 01 78 79"));
    EXPECT_EQ(DiscoveryAnswerMac(ParseBytes("02 4F 53 00 00 07 C6")), kMac);
    EXPECT_EQ(DiscoveryAnswerMac(Bytes(kMac.begin(), kMac.end())), kMac);
    EXPECT_FALSE(DiscoveryAnswerMac(ParseBytes("02 4F 53 00 00")));
    EXPECT_FALSE(DiscoveryAnswerMac({}));
}

TEST(AddressData, ParsesWhatTheBuilderWrites) {
    const ServerAddressFields servers[] = {
        {5020, "192.168.1.100", kMac},
        {0, "", {}},
        {65535, "255.255.255.255", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {80, std::string(48, '9'), kMac},  // fills the 48-byte field to its end
    };
    for (const auto& s : servers) {
        EXPECT_EQ(ParseServerAddressData(BuildServerAddressData(s)).value, s) << s.address;
    }

    const ClientAddressFields clients[] = {
        {"192.168.1.100", 5020, "192.168.1.1", "255.255.255.0", kMac},
        {"198.118.100.200", 0x1234, "198.118.100.254", "255.255.255.255", kMac},  // full fields back to back
        {"...", 0, "", "...", {}},
    };
    for (const auto& c : clients) {
        EXPECT_EQ(ParseClientAddressData(BuildClientAddressData(c)).value, c) << c.address;
    }
}

TEST(AddressData, ATooLongTextIsCutAtItsFieldAndLeavesTheNextFieldAlone) {
    const auto client = BuildClientAddressData({"1234567890.234567", 0x0102, "g", "m", kMac});
    EXPECT_EQ(Bytes(client.begin(), client.begin() + 17), ParseBytes("'1234567890.2345' 01 02"));
    const auto server = BuildServerAddressData({1, std::string(60, 'a'), kMac});
    EXPECT_EQ(Bytes(server.end() - 7, server.end()), ParseBytes("'a' 02 4F 53 00 00 07"));
}

TEST(AddressData, ReadsTextsUpToTheirFirstZeroAndIgnoresTheLeadByte) {
    auto data = BuildServerAddressData({5020, "10.0.0.1", kMac});
    data[server_field::kLead.offset] = 0x00;
    data[server_field::kAddress.offset + 9] = 'x';  // behind the zero after the text
    const auto server = ParseServerAddressData(data);
    ASSERT_TRUE(server.value);
    EXPECT_EQ(server.value->address, "10.0.0.1");

    auto clientData = BuildClientAddressData({"10.0.0.2", 1, "10.0.0.1", "255.0.0.0", kMac});
    clientData[client_field::kGateway.offset + 12] = 'y';
    const auto client = ParseClientAddressData(clientData);
    ASSERT_TRUE(client.value);
    EXPECT_EQ(client.value->gateway, "10.0.0.1");
}

TEST(CommandData, DataOfAnotherSizeOrAnUnknownModeDoNotParse) {
    const Bytes server = AsBytes(BuildServerAddressData({5020, "10.0.0.1", kMac}));
    const Bytes client = AsBytes(BuildClientAddressData({"10.0.0.2", 1, "10.0.0.1", "255.0.0.0", kMac}));
    for (const Bytes& data :
         {Bytes{}, Bytes(server.begin(), server.end() - 1), Bytes(56, 0), client, Concat(server, {0})}) {
        const auto parsed = ParseServerAddressData(data);
        EXPECT_FALSE(parsed.value) << data.size();
        EXPECT_EQ(parsed.error, DataError::WrongSize) << data.size();
    }
    for (const Bytes& data : {Bytes{}, Bytes(client.begin(), client.end() - 1), server, Concat(client, {0})}) {
        const auto parsed = ParseClientAddressData(data);
        EXPECT_FALSE(parsed.value) << data.size();
        EXPECT_EQ(parsed.error, DataError::WrongSize) << data.size();
    }

    const struct {
        Bytes data;
        std::optional<TerminalMode> mode;
        DataError error;
    } modes[] = {
        {{0}, TerminalMode::Client, DataError::None}, {{1}, TerminalMode::Server, DataError::None},
        {{2}, std::nullopt, DataError::UnknownMode},  {{0xFF}, std::nullopt, DataError::UnknownMode},
        {{}, std::nullopt, DataError::WrongSize},     {{8, 0}, std::nullopt, DataError::WrongSize},
    };
    for (const auto& m : modes) {
        const auto parsed = ParseModeData(m.data);
        EXPECT_EQ(parsed.value, m.mode) << m.data.size();
        EXPECT_EQ(parsed.error, m.error) << m.data.size();
    }
    EXPECT_EQ(AsBytes(BuildModeData(TerminalMode::Server)), Bytes{0x01});
    EXPECT_EQ(AsBytes(BuildModeData(TerminalMode::Client)), Bytes{0x00});
}

}  // namespace
}  // namespace ostrabel::wire
