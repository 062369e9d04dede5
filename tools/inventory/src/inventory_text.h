// Texts that the inventory writes and reads: times, quoted strings and IPv4
// addresses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ostrabel::inventory {

// "2026-12-26T03:05:37.275Z": UTC with milliseconds, as the tool's log.
std::string UtcText(std::int64_t timeMs);

// `text` in double quotes with JSON's escapes, which YAML's double-quoted
// strings read the same; bytes that are not valid UTF-8 become U+FFFD.
std::string Quoted(std::string_view text);

// A dotted IPv4 address of four decimal numbers up to 255, as a number in
// host order; nullopt for anything else.
std::optional<std::uint32_t> ParseDottedIPv4(std::string_view text);

// `text` cut to at most `bytes` bytes, never inside a UTF-8 sequence.
std::string CutText(std::string_view text, std::size_t bytes);

}  // namespace ostrabel::inventory
