// The tool sends the same command data as the configuration window: for the
// same values both builders give the same bytes.
#include <gtest/gtest.h>

#include "commands.h"
#include "config_command.h"

namespace ostrabel::cli {
namespace {

TEST(WindowParity, TheToolAndTheWindowBuildTheSameCommandData) {
    struct Values {
        const char* address;
        std::uint16_t port;
        const char* gateway;
        const char* mask;
        const char* mac;
    } table[] = {
        {"192.168.1.100", 5020, "192.168.1.1", "255.255.255.0", "0012AB34CD56"},
        {"255.255.255.255", 65535, "198.18.100.200", "255.255.255.255", "FFFFFFFFFFFF"},
        {"0.0.0.0", 0, "10.0.0.1", "255.0.0.0", "024F53000002"},
    };
    for (const auto& v : table) {
        ConfigCommand server;
        server.kind = CommandKind::SetServer;
        server.address = v.address;
        server.port = v.port;
        server.mac = *ParseMac(v.mac);
        const auto window = config::ServerAddressData(v.port, v.address, v.mac);
        EXPECT_EQ(CommandData(server), std::vector<std::uint8_t>(window.begin(), window.end())) << v.address;

        ConfigCommand client = server;
        client.kind = CommandKind::SetClient;
        client.gateway = v.gateway;
        client.mask = v.mask;
        const auto windowClient = config::ClientAddressData(v.address, v.port, v.gateway, v.mask, v.mac);
        EXPECT_EQ(CommandData(client), std::vector<std::uint8_t>(windowClient.begin(), windowClient.end()))
            << v.address;
    }
    for (const int mode : {0, 1}) {
        ConfigCommand command;
        command.kind = CommandKind::SetMode;
        command.mode = static_cast<TerminalMode>(mode);
        const auto window = config::TerminalMode(mode);
        EXPECT_EQ(CommandData(command), std::vector<std::uint8_t>(window.begin(), window.end()));
    }
}

}  // namespace
}  // namespace ostrabel::cli
