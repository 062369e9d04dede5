// One configuration command: what set-server, set-client and set-mode run.
// An address command finds its terminal by a search for its MAC (or takes
// the address given), is checked against the LAN, goes out, and counts only
// its terminal's answer; an accepted set-client is looked for at its new
// address.  A set-mode searches in rounds first, since every terminal that
// the search misses takes the command unreported.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ops/answers.h"
#include "ops/config_command.h"
#include "ops/events.h"
#include "ops/session.h"
#include "ops/verdict.h"

namespace ostrabel::ops {

// How commands go out and what is waited for: the same for a single command
// and for every row of a plan.
struct CommandSettings {
    // Doubtful values and conflicts go out all the same; a MAC that the
    // search did not find gets the command too.
    bool force = false;
    std::int32_t waitMs = 5000;  // for the answers
    // A reply counts whatever its command byte, for terminals that answer so.
    bool anyReplyByte = false;
    bool verify = true;  // set-client: look for the terminal at its new address
    std::int32_t verifyWaitMs = 15000;
    // The search before: at most this long for a request (an address
    // command ends it once its MAC has answered and the gap has passed).
    std::int32_t searchWaitMs = 2000;
    // A round of a search ends once no terminal has answered for this long;
    // a set-mode's wait ends once all have answered and it has passed.
    std::int32_t gapMs = 200;
    // The probes of the checks go out by this interface when it names one.
    std::string onlyInterface;
    // The probes of the checks take this long in all instead of RFC 5227's
    // timing (probe_schedule.h); a host slower to answer is not heard.
    std::optional<std::int32_t> probeWaitMs;
};

struct CommandRequest {
    ConfigCommand command;
    // Address commands: the terminal's address, instead of a search.
    std::optional<std::string> ip;
    // set-mode: the search before it goes in rounds, at most this many.
    int searchRounds = 8;
    CommandSettings settings;
};

struct CommandResult {
    enum class Stop {
        Answered,        // `rows` hold what came back; `verdict()` decides
        SearchNotSent,   // the search request could not be sent (`reason`); nothing went out
        NoTerminal,      // set-mode: no terminal answered the search; nothing was sent
        Unaddressable,   // the MAC was not found or found at several addresses (`rows`); nothing was sent
        Conflicts,       // the checks refused the change (told by Events::OnChecked); nothing was sent
        CommandNotSent,  // the command could not be sent (`reason`); nothing went out
        VerifyNotSent,   // accepted, but the search at its new address could not be sent (`reason`)
        ReceiveFailed,   // the session stopped receiving (`reason`)
        // The session was interrupted: nothing was sent when `rows` is
        // empty; else they hold what came back, the terminals still without
        // an answer Interrupted (sent, result unknown).
        Interrupted,
    };
    Stop stop = Stop::Answered;
    std::string reason;
    // The terminal's row first (set-mode: every terminal of the search), then
    // answers to other commands and strays.
    std::vector<ResultRow> rows;
    // Whether a search went before the command, and how many terminals it found.
    bool searched = false;
    std::size_t found = 0;

    Verdict verdict() const { return VerdictOf(rows); }
};

CommandResult RunCommand(Session& session, const CommandRequest& request, Events& events);

}  // namespace ostrabel::ops
