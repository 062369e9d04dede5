// The command exchanges: an address command to one terminal, and a set-mode
// to every terminal of a search, each with its answers sorted out (answers.h)
// and what comes late kept apart (late_answers.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ops/answers.h"
#include "ops/config_command.h"
#include "ops/discovery.h"
#include "ops/events.h"
#include "ops/late_answers.h"
#include "ops/session.h"

namespace ostrabel::ops {

struct Sent {
    std::vector<ResultRow> rows;  // the terminal's rows first, then strays
    // The command could not be sent: the system's reason; nothing went out.
    std::optional<std::string> notSent;
    // The session was interrupted: before the command went out (no rows),
    // or while its answers were awaited (rows without one are Interrupted).
    bool interrupted = false;
};

// Sends an address command to the terminal found at `from` and waits for its
// answer, and after it for the gap, in which a second answer from there that
// says otherwise makes the answers contradicting; answers from elsewhere are
// kept as strays.  Frames that answer an earlier command late go to `late`.
// Without `late` (a single command), the core listens on after the wait for
// as long again, to report a late answer as such.
Sent SendAddressCommand(Session& session, Events& events, const ConfigCommand& command,
                        const std::vector<std::string>& from, ReplyRule rule, std::int32_t waitMs, std::int32_t gapMs,
                        LateAnswers* late);

// Sends a set-mode and collects the answers, one row for each terminal of the
// search.  The wait ends once every terminal found has answered and the gap
// has passed without a further reply (a second answer of a terminal, which
// contradicts its first when it says otherwise, or one of a host that the
// search missed, comes within it and is shown), and at the
// wait time however many have answered: a terminal that has not answered by
// then is reported as silent, and its late answer as late.
Sent SendMode(Session& session, Events& events, const ConfigCommand& command,
              const std::vector<FoundTerminal>& terminals, ReplyRule rule, std::int32_t waitMs, std::int32_t gapMs,
              LateAnswers* late);

// Where a terminal's answers may come from: its current addresses, and after
// a set-client its new one (it answers from there once it has moved), but
// only when no host was known there before (`tally`): otherwise that host's
// answer would prove nothing.
std::vector<std::string> AnswerAddresses(const ConfigCommand& command, std::vector<std::string> addresses,
                                         const DiscoveryTally* tally);

// The terminal row of an address command that cannot be sent because the
// search did not find its MAC (unless `force`), or found it at more than one
// address; nothing when it can be sent.
std::optional<ResultRow> Unaddressable(const ConfigCommand& command, const std::vector<std::string>& addresses,
                                       bool force);

}  // namespace ostrabel::ops
