// What a terminal makes of each frame, without a network: literal frames in,
// requests out.
#include <gtest/gtest.h>

#include "bytes.h"
#include "wire/frame.h"
#include "knobs.h"
#include "protocol.h"
#include "wire/wire.h"

namespace ostrabel::terminal {
namespace {

using test::Bytes;
using test::ParseBytes;
const Mac kMac = {0x02, 0x4F, 0x53, 0x00, 0x00, 0x07};

Bytes Frame(std::uint8_t command, const Bytes& data) { return frame::BuildFrame(command, data); }

template <std::size_t N>
Bytes AsBytes(const std::array<std::uint8_t, N>& data) {
    return Bytes(data.begin(), data.end());
}

Bytes ClientData(const std::string& ip, std::uint16_t port, const std::string& gateway, const std::string& mask,
                 const Mac& mac) {
    return AsBytes(wire::BuildClientAddressData({ip, port, gateway, mask, mac}));
}

TEST(TerminalProtocol, ClassifiesEveryKindOfFrame) {
    const Bytes server = AsBytes(wire::BuildServerAddressData({5020, "192.168.100.200", kMac}));
    Mac otherMac = kMac;
    otherMac.back() = 0x08;
    const Bytes otherServer = AsBytes(wire::BuildServerAddressData({5020, "192.168.100.200", otherMac}));

    struct Case {
        Bytes frame;
        std::string notForUs;  // empty: a request
    };
    const std::vector<Case> cases = {
        {ParseBytes("55 55 7E FF FF FF FF 00 01 78 79"), ""},
        {Frame(0x78, Bytes(kMac.begin(), kMac.end())), "a discovery answer, not a request"},
        {Frame(0x29, server), ""},
        {Frame(0x29, otherServer), "0x29 for another MAC address"},
        {Frame(0x29, Bytes(56, 0)), "0x29 with 56 data bytes, not 57"},
        {Frame(0x6E, ClientData("1.2.3.4", 1, "1.2.3.1", "255.0.0.0", kMac)), ""},
        {Frame(0x6E, ClientData("1.2.3.4", 1, "1.2.3.1", "255.0.0.0", {})), "0x6e for another MAC address"},
        {Frame(0x6E, Bytes(54, 0)), "0x6e with 54 data bytes, not 53"},
        {Frame(0x79, {0}), ""},
        {Frame(0x79, {1}), ""},
        {Frame(0x79, {8}), "0x79 with the mode 8, not 0 or 1"},
        {Frame(0x79, {0, 0}), "0x79 with 2 data bytes, not 1"},
        {Frame(0x42, {}), "unknown command 0x42"},
    };
    for (const auto& c : cases) {
        const Request r = ClassifyFrame(c.frame, kMac);
        const auto* notForUs = std::get_if<NotForUs>(&r);
        EXPECT_EQ(notForUs ? notForUs->reason : "", c.notForUs) << frame::LengthField(c.frame).value_or(0);
    }

    const auto s = std::get<ServerAddressRequest>(ClassifyFrame(Frame(0x29, server), kMac));
    EXPECT_EQ(s.port, 5020);
    EXPECT_EQ(s.addressText, "192.168.100.200");
    EXPECT_EQ(s.address, 0xC0A864C8u);
}

TEST(TerminalProtocol, ReadsFullWidthAddressFields) {
    // Fifteen characters fill a field with no zero byte after them; the next
    // field follows at once.
    const auto r = std::get<ClientAddressRequest>(ClassifyFrame(
        Frame(0x6E, ClientData("198.118.100.200", 0x1234, "198.118.100.254", "255.255.255.255", kMac)), kMac));
    EXPECT_EQ(r.addressText, "198.118.100.200");
    EXPECT_EQ(r.port, 0x1234);
    EXPECT_EQ(r.gatewayText, "198.118.100.254");
    EXPECT_EQ(r.maskText, "255.255.255.255");
    EXPECT_EQ(r.mask, 0xFFFFFFFFu);
    EXPECT_TRUE(IsContiguousMask(*r.mask));
    EXPECT_FALSE(IsContiguousMask(0xFF00FF00u));
    EXPECT_TRUE(IsContiguousMask(0));

    const auto blank =
        std::get<ClientAddressRequest>(ClassifyFrame(Frame(0x6E, ClientData("...", 0, "...", "...", kMac)), kMac));
    EXPECT_EQ(blank.addressText, "...");
    EXPECT_FALSE(blank.address.has_value());
}

TEST(TerminalProtocol, AnswersHaveTheirShape) {
    const Settings s{0xC6120107u, 5020, 0xC6120001u, 0xFFFE0000u, 0xC6120001u, 6001, 1};
    EXPECT_EQ(DiscoveryAnswerData(kMac, s),
              ParseBytes("02 4F 53 00 00 07 C6 12 01 07 13 9C C6 12 00 01 FF FE 00 00 C6 12 00 01 17 71 01"));
    EXPECT_EQ(ReplyData(8, {}, std::nullopt), Bytes{8});
    EXPECT_EQ(ReplyData(8, {1, 2, 3}, 2), (Bytes{8, 1, 2}));
    EXPECT_EQ(AnswerDatagram(0x79, Bytes{8}, false, false), ParseBytes("55 55 7E FF FF FF FF 00 02 79 08 73"));
    EXPECT_EQ(AnswerDatagram(0x79, Bytes{8}, true, false).back(), 0x73 ^ 0xFF);
    EXPECT_EQ(AnswerDatagram(0x79, Bytes{8}, false, true).size(), 24u);
}

TEST(TerminalProtocol, MacAddressesInEveryWrittenForm) {
    const Mac expected = {0x00, 0x12, 0xAB, 0x34, 0xCD, 0x56};
    for (const char* text : {"0012AB34CD56", "00:12:ab:34:cd:56", "00-12-AB-34-CD-56"}) {
        EXPECT_EQ(ParseMac(text), expected) << text;
    }
    for (const char* bad : {"0012AB34CD", "0012AB34CD5G", "0012AB34CD5601"}) {
        EXPECT_THROW(ParseMac(bad), UsageError) << bad;
    }
    EXPECT_EQ(wire::FormatMac(DefaultMac(258)), "024F53000102");
}

}  // namespace
}  // namespace ostrabel::terminal
