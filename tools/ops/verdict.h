// Whether what came back is a success, and if not, what kind of failure:
// the core's verdict, which each front end turns into its own terms (the
// command line into its exit codes).
#pragma once

#include <vector>

#include "ops/answers.h"

namespace ostrabel::ops {

enum class Verdict {
    Done,         // every terminal accepted (and a moved one was seen)
    Refused,      // a terminal refused, its MAC answered from several addresses, or its answers contradicted
    NoAnswer,     // a terminal did not answer in time, or the MAC was not found
    Interrupted,  // a command went out and the run was interrupted before its answer
    Ambiguous,    // after a set-client, its MAC answered from the old and the new address at once
    NotSeen,      // accepted a new address, but not seen there
};

// The verdict of a command's rows: Done only when every terminal accepted
// and no terminal that the search missed refused; of several failures, the
// first in the order above.
Verdict VerdictOf(const std::vector<ResultRow>& rows);

}  // namespace ostrabel::ops
