// A plan's rows at work: one search for all of them, the checks of every row
// before the first goes out, then each row in its order, each counting only
// its own terminal's answers, with the late answers of earlier rows kept
// apart.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ops/command.h"
#include "ops/events.h"
#include "ops/plan.h"
#include "ops/session.h"
#include "ops/verdict.h"

namespace ostrabel::ops {

struct PlanRequest {
    std::vector<PlanRow> rows;
    // The one search before the rows listens for the whole searchWaitMs.
    CommandSettings settings;
};

struct PlanResult {
    enum class Stop {
        Finished,        // every row ran (Events::OnRowDone told each)
        SearchNotSent,   // the search request could not be sent (`reason`); nothing went out
        Conflicts,       // the checks refused the plan (told by Events::OnChecked); nothing was sent
        CommandNotSent,  // row `line`'s command could not be sent (`reason`); the plan ended there
        VerifyNotSent,   // row `line` was accepted, but the search at its new address could not be sent
        ReceiveFailed,   // the session stopped receiving (`reason`); the plan ended there
        // The session was interrupted: the rows before ran (and row `line`,
        // when it is not 0, was sent and told with its terminals still
        // without an answer Interrupted); the others were not sent.
        Interrupted,
    };
    Stop stop = Stop::Finished;
    std::string reason;
    int line = 0;  // CommandNotSent, VerifyNotSent: the row
    std::size_t rows = 0;
    std::size_t failed = 0;
    std::size_t notSeen = 0;  // of the failed, rows accepted but not seen at their new address
    // Of the failed, rows whose MAC answered from the old and the new address.
    std::size_t ambiguous = 0;
    std::size_t ran = 0;  // rows sent (or found unaddressable); the rest were not, for an interruption
    // A set-server or set-mode ran, which no terminal can be asked about.
    bool unreadable = false;

    // Done only when every row is; NotSeen when the only failures are rows
    // not seen at their new address, Ambiguous when they are those and at
    // least one row whose MAC answered from both addresses.
    Verdict verdict() const {
        return failed == 0                     ? Verdict::Done
               : failed == notSeen             ? Verdict::NotSeen
               : failed == notSeen + ambiguous ? Verdict::Ambiguous
                                               : Verdict::Refused;
    }
};

PlanResult ApplyPlan(Session& session, const PlanRequest& request, Events& events);

}  // namespace ostrabel::ops
