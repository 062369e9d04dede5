// After a terminal has accepted a new client address: searches until it
// answers from there.  An "accepted" alone does not say that the terminal
// can be reached at the new address; a terminal may take a while to restart
// its network, or keep the old address after all.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "address_text.h"
#include "answers.h"
#include "config_command.h"
#include "link_session.h"
#include "verify_move_wait.h"

namespace ostrabel::cli {

struct MoveSeen {
    bool moved = false;                     // the MAC answered from the new address
    std::optional<std::string> lastSeenAt;  // not moved: where it answered last, if anywhere
    std::optional<std::string> notSent;     // a search request could not be sent: why
};

// Sends a search request about once a second until `mac` answers from
// `address` or `waitMs` have passed.
MoveSeen SeeMove(LinkSession& link, const Mac& mac, const std::string& address, std::int32_t waitMs);

// After `row` (the terminal's) of an accepted set-client: tells the user on
// standard error what the tool looks for and how long, looks, and makes the
// row Moved or NotSeen.  False when a search request could not be sent
// (told, under `prefix`); the row stays as it was then.
bool LookForMove(LinkSession& link, const ConfigCommand& command, ResultRow& row, std::int32_t waitMs,
                 const std::string& prefix);

}  // namespace ostrabel::cli
