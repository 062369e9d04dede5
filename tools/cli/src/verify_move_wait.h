// How long the tool looks for a terminal at its new address after it has
// accepted one (verify_move.h), by default.
#pragma once

#include <cstdint>

namespace ostrabel::cli {

// Long enough for a terminal that restarts its network after taking the
// address: a few seconds for most, and some take longer.
inline constexpr std::int32_t kDefaultVerifyWaitMs = 15000;

}  // namespace ostrabel::cli
