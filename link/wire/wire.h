// What travels inside the frames: the link port, the discovery request and
// answer, and the data of the three configuration commands, with their
// builders and parsers.  Pure functions over byte buffers, shared by the
// program, the tool, the simulated terminal and the tests, so that each
// layout is written here and nowhere else.  The command codes are those of
// the public header.
//
// Plain C++20 with nothing of any platform.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "wire/byte_io.h"
#include "wire/frame.h"
#include "ostrabel/ostrabel.h"

namespace ostrabel::wire {

// The UDP port of the PC's link and the one every target of the program
// and the tool uses; terminals listen and answer on it.
inline constexpr std::uint16_t kLinkPort = 5002;

// A terminal's MAC address, the one type of it for every part.
using Mac = std::array<std::uint8_t, 6>;

// The twelve upper-case hex digits, as the configuration window lists a MAC.
std::string FormatMac(const Mac& mac);

// --- discovery -----------------------------------------------------------------

// The request: the frame of CmdDiscover without data,
// 55 55 7E FF FF FF FF 00 01 78 79.
inline constexpr std::size_t kDiscoveryRequestSize = frame::FrameSize(0);
std::array<std::uint8_t, kDiscoveryRequestSize> DiscoveryRequest();

// An answer's data begin with the terminal's MAC address; what follows it is
// the terminal's own business.
inline constexpr Field kAnswerMacField{0, 6};

// The MAC address at the start of a discovery answer's data, or nullopt when
// the data are shorter than a MAC address.
std::optional<Mac> DiscoveryAnswerMac(std::span<const std::uint8_t> answerData);

// --- CmdSetServerAddress -------------------------------------------------------

inline constexpr std::size_t kServerAddressDataSize = 57;
// The command's first byte, always this value.
inline constexpr std::uint8_t kServerAddressLead = 0x01;

namespace server_field {
inline constexpr Field kLead{0, 1};
inline constexpr Field kPort{1, 2};      // big-endian
inline constexpr Field kAddress{3, 48};  // ASCII text, zero bytes after it
inline constexpr Field kMac{51, 6};
}  // namespace server_field

struct ServerAddressFields {
    std::uint16_t port = 0;
    std::string address;  // cut to its field when longer
    Mac mac{};
    bool operator==(const ServerAddressFields&) const = default;
};

std::array<std::uint8_t, kServerAddressDataSize> BuildServerAddressData(const ServerAddressFields& fields);

// --- CmdSetClientAddress -------------------------------------------------------

inline constexpr std::size_t kClientAddressDataSize = 53;

// Text fields are ASCII, zero bytes after the text; a text of the field's
// full width has no zero byte after it and the next field follows at once.
namespace client_field {
inline constexpr Field kAddress{0, 15};
inline constexpr Field kPort{15, 2};  // big-endian
inline constexpr Field kGateway{17, 15};
inline constexpr Field kMask{32, 15};
inline constexpr Field kMac{47, 6};
}  // namespace client_field

struct ClientAddressFields {
    std::string address;  // each text cut to its field when longer
    std::uint16_t port = 0;
    std::string gateway;
    std::string mask;
    Mac mac{};
    bool operator==(const ClientAddressFields&) const = default;
};

std::array<std::uint8_t, kClientAddressDataSize> BuildClientAddressData(const ClientAddressFields& fields);

// --- CmdSetMode ------------------------------------------------------------------

inline constexpr std::size_t kModeDataSize = 1;
inline constexpr Field kModeField{0, 1};

enum class TerminalMode : std::uint8_t { Client = 0, Server = 1 };

// One byte, the mode.  It names no terminal.
std::array<std::uint8_t, kModeDataSize> BuildModeData(TerminalMode mode);

// --- parsing -------------------------------------------------------------------

// Why command data do not parse.
enum class DataError {
    None,
    WrongSize,    // not the command's data size
    UnknownMode,  // CmdSetMode with a value other than 0 or 1
};

template <typename T>
struct Parsed {
    std::optional<T> value;             // set when the data parsed
    DataError error = DataError::None;  // why not, when `value` is empty
};

// Text fields read up to their first zero byte.  The lead byte of the
// server command is not examined.
Parsed<ServerAddressFields> ParseServerAddressData(std::span<const std::uint8_t> data);
Parsed<ClientAddressFields> ParseClientAddressData(std::span<const std::uint8_t> data);
Parsed<TerminalMode> ParseModeData(std::span<const std::uint8_t> data);

}  // namespace ostrabel::wire
