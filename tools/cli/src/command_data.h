// The data of the three configuration commands, byte for byte as the
// configuration window sends them, and the search request.  Pure functions:
// the texts are checked before they get here (address_text.h), so every
// address is at most 15 characters of digits and dots.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "address_text.h"

namespace ostrabel::cli {

inline constexpr std::size_t kServerAddressDataSize = 57;
inline constexpr std::size_t kClientAddressDataSize = 53;

enum class TerminalMode : std::uint8_t { Client = 0, Server = 1 };

// 0x01, the port (high byte first), the address in a 48-byte field padded
// with zero bytes, the terminal's MAC address.
std::array<std::uint8_t, kServerAddressDataSize> BuildServerAddressData(std::string_view address,
                                                                        std::uint16_t port,
                                                                        const Mac& mac);

// The terminal's own address (15-byte field), its port (high byte first), the
// gateway and the subnet mask (15-byte fields), its MAC address.  A text of
// exactly 15 characters fills its field with no zero byte after it.
std::array<std::uint8_t, kClientAddressDataSize> BuildClientAddressData(std::string_view address,
                                                                        std::uint16_t port,
                                                                        std::string_view gateway,
                                                                        std::string_view mask,
                                                                        const Mac& mac);

// One byte, 0 for client and 1 for server.  It names no terminal.
std::array<std::uint8_t, 1> BuildModeData(TerminalMode mode);

// The 11-byte search frame, 55 55 7E FF FF FF FF 00 01 78 79.
std::vector<std::uint8_t> BuildDiscoveryRequest();

}  // namespace ostrabel::cli
