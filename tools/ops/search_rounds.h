// The search in rounds: the request sent again and again until a round adds
// no terminal.  When thousands of terminals answer at once, some answers can
// be lost to a full socket buffer (an ordinary user gets little of it); a
// terminal lost in one round is heard in the next, since every terminal
// answers every request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ops/discovery.h"
#include "ops/events.h"
#include "ops/session.h"

namespace ostrabel::ops {

struct RoundsSettings {
    int maxRounds = 1;
    // A round lasts at most this long; one in which nothing answers lasts
    // exactly this long.
    std::int32_t waitMs = 0;
    // A round ends once no answer has come for this long.
    std::int32_t gapMs = 0;
};

struct RoundsResult {
    DiscoveryTally tally;
    int rounds = 0;  // requests sent
    // Why the first request could not be sent; nothing went out then.
    std::optional<std::string> notSent;
    // Why a later request could not be sent; the search ended there.
    std::optional<std::string> laterNotSent;
};

// Tells the progress of every round (Progress::Stage::SearchRound).
RoundsResult SearchInRounds(Session& session, const RoundsSettings& settings, Events& events);

}  // namespace ostrabel::ops
