// After a terminal has accepted a new client address: searches until it
// answers from there.  An "accepted" alone does not say that the terminal
// can be reached at the new address; a terminal may take a while to restart
// its network, or keep the old address after all.  Nor does one more host
// that answers in its name: the terminal moved only when, in one round of
// the search, its MAC answers from the new address and from nowhere else.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ops/address_text.h"
#include "ops/answers.h"
#include "ops/command.h"
#include "ops/config_command.h"
#include "ops/events.h"
#include "ops/session.h"

namespace ostrabel::ops {

struct MoveLook {
    Mac mac{};
    std::string address;      // the new one
    std::int32_t waitMs = 0;  // at most this long in all
    // After an answer from the new address, a round listens this long for
    // one from anywhere else before it counts as the move.
    std::int32_t gapMs = 200;
    // The acceptance came from the new address (a terminal that moved
    // before it answered, or a host that took the address): it counts only
    // while the MAC answers from nowhere else, so one answer from elsewhere
    // makes the result ambiguous.
    bool acceptedThere = false;
    int line = 0;  // the plan's line, for the progress; 0 for a single command
};

struct MoveSeen {
    bool moved = false;  // a round heard the MAC from the new address alone
    // Not empty: one round heard the MAC from several addresses (or, after
    // an acceptance from the new address, from elsewhere), named in the
    // order heard.  The look ends there: neither can be told from the other.
    std::vector<std::string> ambiguous;
    std::optional<std::string> lastSeenAt;  // neither: where it answered last, if anywhere
    std::optional<std::string> notSent;     // a search request could not be sent: why
    bool interrupted = false;               // the session was interrupted before either
};

// Sends a search request about once a second until a round decides (above)
// or `look.waitMs` have passed.
MoveSeen SeeMove(Session& session, Events& events, const MoveLook& look);

// After `row` (the terminal's) of an accepted set-client: tells the events
// what it looks for (`line` of a plan, 0 for a single command), looks, and
// makes the row Moved (Stayed when the address is one it answered from
// before, `alreadyThere`: nothing moved), NotSeen or Ambiguous (told with
// the shared-MAC warning); Interrupted when the session was.  The reason
// when a search request could not be sent; the row stays as it was then.
std::optional<std::string> LookForMove(Session& session, Events& events, const ConfigCommand& command, ResultRow& row,
                                       std::int32_t waitMs, std::int32_t gapMs, bool alreadyThere, int line = 0);

// An acceptance from the new address without the look (--no-verify): one
// round of the search, which makes `row` Ambiguous when the MAC still answers
// from anywhere else.  The reason when the request could not be sent.
std::optional<std::string> CheckAcceptanceThere(Session& session, Events& events, const ConfigCommand& command,
                                                ResultRow& row, std::int32_t gapMs);

// What follows an accepted set-client (`rows` front, the terminal's, found
// at `addresses`): the look for it at its new address (LookForMove) with
// `settings.verify`, and without it, for an acceptance from a new address
// that it did not have, CheckAcceptanceThere.  Nothing for any other command
// or result.  The reason when a search request could not be sent.
std::optional<std::string> LookAfterAcceptance(Session& session, Events& events, const ConfigCommand& command,
                                               const std::vector<std::string>& addresses,
                                               const CommandSettings& settings, std::vector<ResultRow>& rows, int line);

}  // namespace ostrabel::ops
