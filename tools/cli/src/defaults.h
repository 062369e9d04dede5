// Every default of `ostrabel`'s options, once: the parser starts from these,
// the help texts print them, and the code that waits falls back on them.
// Nothing here depends on the rest of the tool, so that any part can include it.
#pragma once

#include <cstdint>

namespace ostrabel::cli {

// How long one round of a search listens at most (search --wait, and the
// search that the commands run first, --search-wait).
inline constexpr std::int32_t kDefaultSearchWaitMs = 2000;
// `ostrabel search` sends its request again until a round adds no terminal,
// at most this many times; a round ends when no answer has come for the gap
// (or at --wait).
inline constexpr int kDefaultSearchRounds = 8;
inline constexpr int kMaxSearchRounds = 100;
inline constexpr std::int32_t kDefaultRoundGapMs = 200;
// How long a command waits for its answers (--wait-time).
inline constexpr std::int32_t kDefaultWaitTimeMs = 5000;
// How long the tool looks for a terminal at its new address after it has
// accepted one (--verify-wait): long enough for a terminal that restarts its
// network after taking the address, a few seconds for most, and some take
// longer.
inline constexpr std::int32_t kDefaultVerifyWaitMs = 15000;
// Where `ostrabel serve` listens (--listen): this machine alone.
inline constexpr const char* kDefaultServeListen = "127.0.0.1:5080";

// Where the inventory is kept when nothing names another file, as the help
// says it (tools/inventory's platform layer knows it for each system).
inline constexpr const char* kDefaultInventoryText =
    "$XDG_STATE_HOME/ostrabel/inventory.sqlite, ~/.local/state/ostrabel/inventory.sqlite when that is unset; "
    "%LOCALAPPDATA%\\Ostrabel\\inventory.sqlite on Windows";

}  // namespace ostrabel::cli
