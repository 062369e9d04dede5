// One configuration command as the user asked for it, already checked: what
// the arguments of set-server, set-client and set-mode and each row of a
// plan become.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ops/address_text.h"
#include "wire/wire.h"

namespace ostrabel::ops {

enum class CommandKind { SetServer, SetClient, SetMode };

using wire::TerminalMode;

struct ConfigCommand {
    CommandKind kind = CommandKind::SetMode;
    Mac mac{};                                 // set-server, set-client
    std::string address;                       // set-server: the server; set-client: the terminal itself
    std::uint16_t port = 0;                    // set-server, set-client
    std::string gateway;                       // set-client
    std::string mask;                          // set-client
    TerminalMode mode = TerminalMode::Client;  // set-mode
};

// "set-server", "set-client", "set-mode".
const char* KindName(CommandKind kind);

// The command byte: 0x29, 0x6E or 0x79.
std::uint8_t CommandCode(const ConfigCommand& command);

// The command's data: 57, 53 or 1 bytes.
std::vector<std::uint8_t> CommandData(const ConfigCommand& command);

// The whole frame that goes on the wire.
std::vector<std::uint8_t> CommandFrame(const ConfigCommand& command);

// A short description for result lines, such as
// "set-client 0012AB34CD56 198.18.2.1:5020 gateway 198.18.0.1 mask 255.254.0.0".
std::string Describe(const ConfigCommand& command);

// Bytes as spaced upper-case hex pairs: "55 55 7E ...".
std::string HexBytes(const std::vector<std::uint8_t>& bytes);

}  // namespace ostrabel::ops
