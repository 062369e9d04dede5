// How much the inventory keeps, whatever the LAN sends.  A flood of fresh
// MACs, which a search already stops at 65 536, cannot grow the store past
// these counts; the manual page states them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ostrabel::inventory {

// A search records no more terminals than it lists: a /16.
inline constexpr std::size_t kMaxTerminalsPerSearch = 65536;

// Terminals kept in all.  Past it, the terminals that only one search heard
// go first, the longest unseen first; then the longest unseen of the rest.
// Twice a search's own bound, so that a flood of fresh MACs in one search
// pushes out no terminal that answers every search.
inline constexpr std::int64_t kMaxTerminals = 131072;

// The history: the newest changes.
inline constexpr std::int64_t kMaxChanges = 100000;

// The runs and searches kept beyond those that a kept change names.
inline constexpr std::int64_t kMaxRuns = 10000;
inline constexpr std::int64_t kMaxSearches = 10000;

// Settings last accepted, one row per terminal and command; the oldest go
// first.
inline constexpr std::int64_t kMaxAcceptedSettings = 131072;

// The counts above, as one value that a store keeps; the tests of the bounds
// give smaller ones.
struct StoreBounds {
    std::size_t terminalsPerSearch = kMaxTerminalsPerSearch;
    std::int64_t terminals = kMaxTerminals;
    std::int64_t changes = kMaxChanges;
    std::int64_t runs = kMaxRuns;
    std::int64_t searches = kMaxSearches;
    std::int64_t acceptedSettings = kMaxAcceptedSettings;
};

// What one run's texts may take: each argument, the user's and host's names,
// an interface name.  Longer texts are cut there.
inline constexpr std::size_t kMaxTextBytes = 1024;
inline constexpr std::size_t kMaxArguments = 256;

// The integrity check's findings that `check` reports.
inline constexpr int kMaxCheckFindings = 100;

// How long a write waits for another writer (the site page and a run of the
// tool) before it gives up, and a read for a checkpoint.
inline constexpr int kBusyTimeoutMs = 10000;

}  // namespace ostrabel::inventory
