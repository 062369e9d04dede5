#include "ops/verdict.h"

#include "ostrabel/ostrabel.h"

namespace ostrabel::ops {

Verdict VerdictOf(const std::vector<ResultRow>& rows) {
    bool refused = false, silent = false, interrupted = false, ambiguous = false, notSeen = false;
    for (const ResultRow& r : rows) {
        // A terminal that the search missed and that refused is a terminal
        // that did not take the command.
        const bool missedRefusal = r.outcome == Outcome::Missed && r.status != StatusSuccess;
        if (r.outcome == Outcome::Refused || r.outcome == Outcome::SeveralAddresses ||
            r.outcome == Outcome::Contradicting || missedRefusal) {
            refused = true;
        }
        if (r.outcome == Outcome::NoAnswer || r.outcome == Outcome::NotFound || r.outcome == Outcome::Late) {
            silent = true;
        }
        interrupted = interrupted || r.outcome == Outcome::Interrupted;
        ambiguous = ambiguous || r.outcome == Outcome::Ambiguous;
        notSeen = notSeen || r.outcome == Outcome::NotSeen;
    }
    return refused       ? Verdict::Refused
           : silent      ? Verdict::NoAnswer
           : interrupted ? Verdict::Interrupted
           : ambiguous   ? Verdict::Ambiguous
           : notSeen     ? Verdict::NotSeen
                         : Verdict::Done;
}

}  // namespace ostrabel::ops
