// What the window's handlers compute, as plain functions over texts and byte
// buffers: the selection check, the discovery request, the list line and its
// split, the port conversion and the data of the three set commands.  None of
// them touches a widget or the link, so tests call them directly.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ostrabel/ostrabel.h"
#include "wire/wire.h"

namespace ostrabel::config {

// The port every target of this program uses, and the one the link listens on.
using wire::kLinkPort;

// --- selection check ---------------------------------------------------------

struct Selection {
    int count = 0;    // ticked lines
    int chosen = -1;  // index of the last ticked line, -1 when none
};

// Counts the ticked lines and remembers the last ticked one.
Selection CheckSelection(const std::vector<bool>& ticked);

// The warning that refuses a selection (operator_texts.h), or nullopt when
// exactly one line is ticked and the handler may go on.
std::optional<std::string> SelectionRefusal(const Selection& selection);

// --- discovery -----------------------------------------------------------------

// The exclusive or of `count` bytes at `data`; 0 when count is 0 or less.
// The check byte of the frame rules.
std::uint8_t XorSum(const std::uint8_t* data, int count);

// The 11-byte discovery request: 55 55 7E FF FF FF FF 00 01 78 79.
std::array<std::uint8_t, wire::kDiscoveryRequestSize> DiscoveryRequest();

// The list line of a discovery answer handed over by the link: the sender's IP
// text, "[", the twelve upper-case hex digits of record bytes 31 to 36, "]".
// nullopt when `size` is not the size of a record.
std::optional<std::string> ListLineFromRecord(const void* record, std::int32_t size);

// Whether the record holds a terminal's answer: a frame whose data begin with
// a whole MAC.  A shorter discovery frame is no terminal's (another PC's
// search request is one) and its list line would show bytes that are no MAC.
bool IsTerminalAnswer(const void* record, std::int32_t size);

struct ListLineParts {
    std::string ip;   // everything before the first "["
    std::string mac;  // everything after it but the line's last character
};

ListLineParts SplitListLine(const std::string& line);

// --- set commands ----------------------------------------------------------------

// Thrown when a port text is not a whole number.  Its message is the one the
// operator sees in the exception box: '<text>' is not a valid integer value
class ConversionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A decimal whole number with an optional sign, leading blanks allowed.
// Throws ConversionError for anything else (an empty text, letters, a number
// that does not fit 32 bits).
std::int32_t PortFromText(const std::string& text);

// The window's texts and numbers as the command data take them: the address
// texts without their blanks, the low 16 bits of the port, the MAC bytes of
// the list line's digits (a short text leaves the last bytes zero).  The
// layouts are those of the wire.

// CmdSetServerAddress: 0x01, port (big-endian), the address in a 48-byte
// zero-filled field, the 6 MAC bytes.
std::array<std::uint8_t, wire::kServerAddressDataSize> ServerAddressData(std::int32_t port,
                                                                         const std::string& serverIpText,
                                                                         const std::string& macText);

// CmdSetClientAddress: client address (15), client port (big-endian), gateway
// (15), subnet mask (15), the 6 MAC bytes.  Address fields are zero-filled.
std::array<std::uint8_t, wire::kClientAddressDataSize> ClientAddressData(const std::string& clientIpText,
                                                                         std::int32_t port,
                                                                         const std::string& gatewayText,
                                                                         const std::string& subnetText,
                                                                         const std::string& macText);

enum TerminalModeIndex : std::uint8_t {
    ModeClient = static_cast<std::uint8_t>(wire::TerminalMode::Client),
    ModeServer = static_cast<std::uint8_t>(wire::TerminalMode::Server),
};

// CmdSetMode: one byte, the index of the selected mode.
std::array<std::uint8_t, wire::kModeDataSize> TerminalMode(int modeIndex);

}  // namespace ostrabel::config
