#include "ops/address_text.h"

#include <gtest/gtest.h>

namespace ostrabel::ops {
namespace {

TEST(AddressText, DottedIpv4AcceptsOnlyFourPlainNumbersUpTo255) {
    for (const char* good : {"0.0.0.0", "192.168.1.100", "255.255.255.255", "198.18.2.1", "10.0.0.1"}) {
        EXPECT_TRUE(IsDottedIpv4(good)) << good;
    }
    for (const char* bad : {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "1.2.3.-4", "1..2.3", "1.2.3.4.", " 1.2.3.4",
                            "1.2.3.4 ", "01.2.3.4", "1.2.3.0x1", "1.2.3.1000", "a.b.c.d", "192.168.1  .100"}) {
        EXPECT_FALSE(IsDottedIpv4(bad)) << "'" << bad << "'";
    }
    EXPECT_EQ(Ipv4Value("198.18.1.10"), 0xC612010Au);
}

TEST(AddressText, PortIsDecimalFrom0To65535) {
    EXPECT_EQ(ParsePort("0"), 0);
    EXPECT_EQ(ParsePort("5020"), 5020);
    EXPECT_EQ(ParsePort("65535"), 65535);
    for (const char* bad : {"", "65536", "-1", "+5", "50 20", "0x10", "5020a", "99999999999"}) {
        EXPECT_FALSE(ParsePort(bad).has_value()) << "'" << bad << "'";
    }
}

TEST(AddressText, MacTakesTwelveDigitsAloneOrInEvenlySeparatedGroups) {
    const Mac expected{0x00, 0x12, 0xAB, 0x34, 0xCD, 0x56};
    for (const char* good :
         {"0012AB34CD56", "0012ab34cd56", "00:12:AB:34:CD:56", "00-12-ab-34-cd-56", "0012.AB34.CD56"}) {
        const auto mac = ParseMac(good);
        ASSERT_TRUE(mac.has_value()) << good;
        EXPECT_EQ(*mac, expected) << good;
    }
    for (const char* bad : {"", "0012AB34CD5", "0012AB34CD567", "0012AB34CD5G", "00:12-AB:34:CD:56", "001:2AB:34C:D56",
                            "00:12:AB:34:CD:56:", "0:012:AB:34:CD:56", "0012.AB34:CD56", "00 12 AB 34 CD 56"}) {
        EXPECT_FALSE(ParseMac(bad).has_value()) << "'" << bad << "'";
    }
    EXPECT_EQ(FormatMac(expected), "0012AB34CD56");
}

}  // namespace
}  // namespace ostrabel::ops
