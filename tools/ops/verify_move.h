// After a terminal has accepted a new client address: searches until it
// answers from there.  An "accepted" alone does not say that the terminal
// can be reached at the new address; a terminal may take a while to restart
// its network, or keep the old address after all.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "ops/address_text.h"
#include "ops/answers.h"
#include "ops/config_command.h"
#include "ops/events.h"
#include "ops/session.h"

namespace ostrabel::ops {

struct MoveSeen {
    bool moved = false;                     // the MAC answered from the new address
    std::optional<std::string> lastSeenAt;  // not moved: where it answered last, if anywhere
    std::optional<std::string> notSent;     // a search request could not be sent: why
};

// Sends a search request about once a second until `mac` answers from
// `address` or `waitMs` have passed.
MoveSeen SeeMove(Session& session, Events& events, const Mac& mac, const std::string& address, std::int32_t waitMs);

// After `row` (the terminal's) of an accepted set-client: tells the events
// what it looks for (`line` of a plan, 0 for a single command), looks, and
// makes the row Moved (Stayed when the address is one it answered from
// before, `alreadyThere`: nothing moved) or NotSeen.  The reason when a
// search request could not be sent; the row stays as it was then.
std::optional<std::string> LookForMove(Session& session, Events& events, const ConfigCommand& command, ResultRow& row,
                                       std::int32_t waitMs, bool alreadyThere, int line = 0);

}  // namespace ostrabel::ops
