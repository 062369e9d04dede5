// IPv4 addresses as the four bytes in wire order, and their dotted text.
// Pure helpers: the receive path formats sender addresses with them without
// touching the heap.
#pragma once

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>

namespace ostrabel {

using Ipv4Address = std::array<std::uint8_t, 4>;

inline constexpr Ipv4Address kAnyAddress = {0, 0, 0, 0};
inline constexpr Ipv4Address kBroadcastAddress = {255, 255, 255, 255};

// The longest dotted text, "255.255.255.255", has 15 characters.
inline constexpr std::size_t kMaxIpv4TextLength = 15;

// Writes the dotted-decimal text of `address` into `out` (no terminator) and
// returns the number of characters written, 7 to 15.
inline std::size_t FormatIpv4(const Ipv4Address& address, char (&out)[kMaxIpv4TextLength]) {
    char* p = out;
    char* const end = out + kMaxIpv4TextLength;
    for (std::size_t i = 0; i < address.size(); ++i) {
        if (i > 0) {
            *p++ = '.';
        }
        p = std::to_chars(p, end, address[i]).ptr;
    }
    return static_cast<std::size_t>(p - out);
}

}  // namespace ostrabel
