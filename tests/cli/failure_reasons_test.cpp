// The texts that say more than the fact of a failure.

#include "failure_reasons.h"

#include <gtest/gtest.h>

namespace ostrabel::cli {
namespace {

const std::vector<InterfaceNetwork> kNetworks = {
    {"lo", 0x7F000001u, 0xFF000000u},
    {"eth0", 0xC6120001u, 0xFFFE0000u},  // 198.18.0.1/15
    {"eth1", 0xC6130001u, 0xFFFF0000u},  // 198.19.0.1/16
    {"eth1", 0xC0A80101u, 0xFFFFFF00u},  // 192.168.1.1/24, a second address
};

TEST(FailureReasons, AStatusSaysWhatIsKnownOfIt) {
    EXPECT_EQ(StatusMeaning(8), "0x08: accepted");
    EXPECT_EQ(StatusMeaning(1), "0x01, no reason given");
    EXPECT_EQ(StatusMeaning(255), "0xFF, no reason given");
    EXPECT_NE(StatusMeaning(80).find("code for no reply"), std::string::npos);
}

TEST(FailureReasons, NoAnswerNamesTheInterfacesTheRequestLeftBy) {
    const std::string all = NoAnswerHint(kNetworks, "");
    EXPECT_EQ(all.substr(0, all.find('\n')),
              "ostrabel: the request left by eth0 198.18.0.1/15, eth1 198.19.0.1/16 and eth1 192.168.1.1/24");
    EXPECT_NE(all.find("firewall on this PC may drop UDP port 5002"), std::string::npos) << all;
    EXPECT_NE(all.find("--interface NAME"), std::string::npos) << all;

    const std::string one = NoAnswerHint(kNetworks, "eth0");
    EXPECT_EQ(one.substr(0, one.find('\n')), "ostrabel: the request left by eth0 198.18.0.1/15");
    EXPECT_NE(one.find("--interface kept the request off every other card"), std::string::npos) << one;

    const std::string none = NoAnswerHint({kNetworks.front()}, "");
    EXPECT_NE(none.find("no interface with an IPv4 address"), std::string::npos) << none;
}

TEST(FailureReasons, AnUnknownInterfaceNamesThoseThatExist) {
    EXPECT_EQ(UnknownInterfaceText("eth7", kNetworks),
              "--interface: this machine has no network interface named 'eth7' (with an IPv4 address it has eth0, "
              "eth1)");
    EXPECT_EQ(UnknownInterfaceText("eth\x1b", {}), "--interface: this machine has no network interface named 'eth\\x1B'");
}

}  // namespace
}  // namespace ostrabel::cli
