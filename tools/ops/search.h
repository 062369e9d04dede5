// The search: what `ostrabel search` runs, and the searches before a command
// or a plan.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ops/discovery.h"
#include "ops/events.h"
#include "ops/session.h"

namespace ostrabel::ops {

struct SearchRequest {
    int rounds = 8;              // at most this many requests; the rounds end once one adds nobody
    std::int32_t waitMs = 2000;  // a round lasts at most this long
    std::int32_t gapMs = 200;    // a round ends once no terminal has answered for this long
};

struct SearchResult {
    // By address, then MAC; each with the interface of this machine whose
    // network holds its address (empty for none).
    std::vector<FoundTerminal> terminals;
    int rounds = 0;  // requests sent
    // The first request could not be sent: the system's reason; nothing
    // went out.
    std::optional<std::string> notSent;
    std::optional<ReceiveFailure> receiveFailed;
};

// Warns first when the session's receive buffer is smaller than it asked for;
// tells the progress of every round, then what a flood cost and the shared
// MACs.
SearchResult Search(Session& session, const SearchRequest& request, Events& events);

// Inside the core: the warnings after a search (dropped frames, answers not
// kept, shared MACs).
void TellSearchWarnings(Session& session, Events& events, const DiscoveryTally& tally);

// One search request, whose answers are tallied for `waitMs`.  For a command
// by MAC (`untilMac`) it ends sooner, once that MAC has answered and the gap
// has passed since its last answer: long enough for a second host with the
// same MAC to be heard as well.  Nothing when the request could not be sent,
// with the reason in `notSent`.
std::optional<DiscoveryTally> SearchOnce(Session& session, Events& events, std::int32_t waitMs,
                                         std::optional<Mac> untilMac, std::int32_t gapMs, std::string& notSent);

}  // namespace ostrabel::ops
