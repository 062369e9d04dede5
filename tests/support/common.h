// What tests share besides the byte notation: the link's UDP port, the search
// request, and one clock.
#pragma once

#include <chrono>
#include <cstdint>

#include "bytes.h"

namespace ostrabel::test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The UDP port of the link on the PC and of the terminals.
inline constexpr std::uint16_t kLinkPort = 5002;

// The search request, byte for byte as the program and the tool send it.
inline const Bytes kSearch = ParseBytes("55 55 7E FF FF FF FF 00 01 78 79");

// Whole milliseconds since `since`.
inline long ElapsedMs(Clock::time_point since) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

}  // namespace ostrabel::test
