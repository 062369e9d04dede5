#include "ops/config_command.h"

#include "wire/frame.h"
#include "ostrabel/ostrabel.h"
#include "wire/wire.h"

namespace ostrabel::ops {

const char* KindName(CommandKind kind) {
    switch (kind) {
        case CommandKind::SetServer: return "set-server";
        case CommandKind::SetClient: return "set-client";
        case CommandKind::SetMode: return "set-mode";
    }
    return "?";
}

std::uint8_t CommandCode(const ConfigCommand& command) {
    switch (command.kind) {
        case CommandKind::SetServer: return CmdSetServerAddress;
        case CommandKind::SetClient: return CmdSetClientAddress;
        case CommandKind::SetMode: return CmdSetMode;
    }
    return 0;
}

std::vector<std::uint8_t> CommandData(const ConfigCommand& command) {
    switch (command.kind) {
        case CommandKind::SetServer: {
            const auto data = wire::BuildServerAddressData({command.port, command.address, command.mac});
            return {data.begin(), data.end()};
        }
        case CommandKind::SetClient: {
            const auto data = wire::BuildClientAddressData(
                {command.address, command.port, command.gateway, command.mask, command.mac});
            return {data.begin(), data.end()};
        }
        case CommandKind::SetMode: {
            const auto data = wire::BuildModeData(command.mode);
            return {data.begin(), data.end()};
        }
    }
    return {};
}

std::vector<std::uint8_t> CommandFrame(const ConfigCommand& command) {
    return frame::BuildFrame(CommandCode(command), CommandData(command));
}

std::string Describe(const ConfigCommand& command) {
    std::string text = KindName(command.kind);
    switch (command.kind) {
        case CommandKind::SetServer:
            text += " " + FormatMac(command.mac) + " server " + command.address + ":" + std::to_string(command.port);
            break;
        case CommandKind::SetClient:
            text += " " + FormatMac(command.mac) + " " + command.address + ":" + std::to_string(command.port) +
                    " gateway " + command.gateway + " mask " + command.mask;
            break;
        case CommandKind::SetMode: text += command.mode == TerminalMode::Server ? " server" : " client"; break;
    }
    return text;
}

std::string HexBytes(const std::vector<std::uint8_t>& bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (std::uint8_t byte : bytes) {
        if (!text.empty()) {
            text.push_back(' ');
        }
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 0x0F]);
    }
    return text;
}

}  // namespace ostrabel::ops
