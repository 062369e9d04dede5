// The texts by which a user names addresses, ports and terminals: strict
// parsers that say what is wrong, and the one way the tool prints a MAC.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "wire/wire.h"

namespace ostrabel::ops {

using wire::Mac;
// The twelve upper-case hex digits, as the configuration window lists them.
using wire::FormatMac;

// A dotted IPv4 address: four decimal numbers from 0 to 255, without leading
// zeros (a terminal might read "010" as octal) and without blanks.  The text
// is at most 15 characters, so it always fits the command fields.
bool IsDottedIpv4(std::string_view text);

// The address as a number, most significant group first, for sorting.
// Only for texts that IsDottedIpv4 accepts.
std::uint32_t Ipv4Value(std::string_view text);

// A port: decimal digits only, 0 to 65535.
std::optional<std::uint16_t> ParsePort(std::string_view text);

// A whole number of milliseconds from `minimum` to 2147483647.
std::optional<std::int32_t> ParseMilliseconds(std::string_view text, std::int32_t minimum);

// A MAC address: 12 hex digits (either case), alone ("0012AB34CD56"), in six
// pairs joined by one kind of separator, ':' or '-' ("00:12:ab:34:cd:56"), or
// in three groups of four joined by '.' ("0012.ab34.cd56").
std::optional<Mac> ParseMac(std::string_view text);

// The messages that name what a bad value should have been.
std::string NotAnAddress(std::string_view text);
std::string NotAPort(std::string_view text);
std::string NotAMac(std::string_view text);

}  // namespace ostrabel::ops
