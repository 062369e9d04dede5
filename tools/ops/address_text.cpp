#include "ops/address_text.h"

#include <cctype>
#include <limits>

#include "ops/echo_text.h"
#include "wire/hex_digit.h"

namespace ostrabel::ops {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads a decimal number of digits only; no sign, no blanks, at most `limit`.
std::optional<std::uint64_t> ReadDecimal(std::string_view text, std::uint64_t limit) {
    if (text.empty() || text.size() > 10) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (char c : text) {
        if (!IsDigit(c)) {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (value > limit) {
        return std::nullopt;
    }
    return value;
}

std::optional<Mac> MacFromDigits(std::string_view digits) {
    if (digits.size() != 12) {
        return std::nullopt;
    }
    Mac mac{};
    for (std::size_t i = 0; i < 6; ++i) {
        const int high = wire::HexDigitValue(digits[2 * i]);
        const int low = wire::HexDigitValue(digits[2 * i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        mac[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return mac;
}

// Removes the separator `sep` found exactly every `group` digits; any other
// arrangement is not a MAC address.
std::optional<std::string> JoinGroups(std::string_view text, std::size_t group, char sep) {
    const std::size_t groups = 12 / group;
    if (text.size() != 12 + groups - 1) {
        return std::nullopt;
    }
    std::string digits;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool separatorPlace = (i + 1) % (group + 1) == 0;
        if (separatorPlace != (text[i] == sep)) {
            return std::nullopt;
        }
        if (!separatorPlace) {
            digits.push_back(text[i]);
        }
    }
    return digits;
}

}  // namespace

bool IsDottedIpv4(std::string_view text) {
    int groups = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        const std::string_view group = text.substr(start, dot == std::string_view::npos ? text.npos : dot - start);
        if (group.size() > 3 || (group.size() > 1 && group[0] == '0') || !ReadDecimal(group, 255)) {
            return false;
        }
        ++groups;
        if (dot == std::string_view::npos) {
            break;
        }
        start = dot + 1;
    }
    return groups == 4;
}

std::uint32_t Ipv4Value(std::string_view text) {
    std::uint32_t value = 0;
    std::uint32_t group = 0;
    for (char c : text) {
        if (c == '.') {
            value = (value << 8) | group;
            group = 0;
        } else {
            group = group * 10 + static_cast<std::uint32_t>(c - '0');
        }
    }
    return (value << 8) | group;
}

std::optional<std::uint16_t> ParsePort(std::string_view text) {
    const auto value = ReadDecimal(text, 65535);
    if (!value) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(*value);
}

std::optional<std::int32_t> ParseMilliseconds(std::string_view text, std::int32_t minimum) {
    const auto value = ReadDecimal(text, static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()));
    if (!value || *value < static_cast<std::uint64_t>(minimum)) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(*value);
}

std::optional<Mac> ParseMac(std::string_view text) {
    if (text.size() == 12) {
        return MacFromDigits(text);
    }
    for (const auto& [group, sep] : {std::pair<std::size_t, char>{2, ':'}, {2, '-'}, {4, '.'}}) {
        if (const auto digits = JoinGroups(text, group, sep)) {
            return MacFromDigits(*digits);
        }
    }
    return std::nullopt;
}

std::string NotAnAddress(std::string_view text) {
    return Quoted(text) +
           " is not a dotted IPv4 address (four numbers from 0 to 255 without leading zeros, such as "
           "192.168.1.100)";
}

std::string NotAPort(std::string_view text) {
    // Port 0 is read, and then refused as a doubtful value unless --force:
    // the range told is the one that a terminal can use, the same text as
    // in the help.
    return Quoted(text) + " is not a port number from 1 to 65535";
}

std::string NotAMac(std::string_view text) {
    return Quoted(text) +
           " is not a MAC address (12 hex digits such as 0012AB34CD56, 00:12:AB:34:CD:56 or "
           "00-12-AB-34-CD-56)";
}

}  // namespace ostrabel::ops
