// What tests share besides bytes: the link's UDP port and one clock.
#pragma once

#include <chrono>
#include <cstdint>

namespace ostrabel::test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The UDP port of the link on the PC and of the terminals.
inline constexpr std::uint16_t kLinkPort = 5002;

// Whole milliseconds since `since`.
inline long ElapsedMs(Clock::time_point since) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

}  // namespace ostrabel::test
