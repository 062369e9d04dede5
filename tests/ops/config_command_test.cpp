// The tool's command frames and the data of its three set commands, byte for byte.
#include <gtest/gtest.h>

#include "ops/config_command.h"
#include "bytes.h"
#include "wire/wire.h"

namespace ostrabel::ops {
namespace {

using ostrabel::test::ParseBytes;

const Mac kMac{0x00, 0x12, 0xAB, 0x34, 0xCD, 0x56};

template <typename Container>
std::vector<std::uint8_t> AsVector(const Container& c) {
    return {c.begin(), c.end()};
}

TEST(ConfigCommand, ServerAddressWithTheWindowDefaults) {
    EXPECT_EQ(AsVector(wire::BuildServerAddressData({5020, "192.168.1.100", kMac})),
              ParseBytes("01 13 9C '192.168.1.100' 00{35} 00 12 AB 34 CD 56"));
}

TEST(ConfigCommand, ClientAddressWithTheWindowDefaults) {
    EXPECT_EQ(AsVector(wire::BuildClientAddressData({"192.168.1.100", 5020, "192.168.1.1", "255.255.255.0", kMac})),
              ParseBytes("'192.168.1.100' 00 00 13 9C '192.168.1.1' 00{4} '255.255.255.0' 00 00 00 12 AB 34 CD 56"));
}

TEST(ConfigCommand, FifteenCharacterTextsFillTheirFieldsWithoutTerminator) {
    EXPECT_EQ(AsVector(wire::BuildClientAddressData({"255.255.255.255", 0, "198.18.100.200", "255.255.255.255", kMac})),
              ParseBytes("'255.255.255.255' 00 00 '198.18.100.200' 00 '255.255.255.255' 00 12 AB 34 CD 56"));
    EXPECT_EQ(AsVector(wire::BuildServerAddressData({65535, "255.255.255.255", kMac})),
              ParseBytes("01 FF FF '255.255.255.255' 00{33} 00 12 AB 34 CD 56"));
}

TEST(ConfigCommand, WholeDatagramsOfTheThreeCommands) {
    ConfigCommand mode;
    mode.kind = CommandKind::SetMode;
    mode.mode = TerminalMode::Server;
    EXPECT_EQ(CommandFrame(mode), ParseBytes("55 55 7E FF FF FF FF 00 02 79 01 7A"));
    mode.mode = TerminalMode::Client;
    EXPECT_EQ(CommandFrame(mode), ParseBytes("55 55 7E FF FF FF FF 00 02 79 00 7B"));

    ConfigCommand server;
    server.kind = CommandKind::SetServer;
    server.address = "192.168.1.100";
    server.port = 5020;
    server.mac = kMac;
    const auto serverFrame = CommandFrame(server);
    ASSERT_EQ(serverFrame.size(), 68u);
    EXPECT_EQ(std::vector<std::uint8_t>(serverFrame.begin(), serverFrame.begin() + 10),
              ParseBytes("55 55 7E FF FF FF FF 00 3A 29"));

    ConfigCommand client = server;
    client.kind = CommandKind::SetClient;
    client.gateway = "192.168.1.1";
    client.mask = "255.255.255.0";
    const auto clientFrame = CommandFrame(client);
    ASSERT_EQ(clientFrame.size(), 64u);
    EXPECT_EQ(std::vector<std::uint8_t>(clientFrame.begin(), clientFrame.begin() + 10),
              ParseBytes("55 55 7E FF FF FF FF 00 36 6E"));

    EXPECT_EQ(AsVector(wire::DiscoveryRequest()), ParseBytes("55 55 7E FF FF FF FF 00 01 78 79"));
    EXPECT_EQ(HexBytes(ParseBytes("55 00 7E")), "55 00 7E");
}

}  // namespace
}  // namespace ostrabel::ops
