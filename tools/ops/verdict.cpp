#include "ops/verdict.h"

#include "ostrabel/ostrabel.h"

namespace ostrabel::ops {

Verdict VerdictOf(const std::vector<ResultRow>& rows) {
    bool refused = false, silent = false, notSeen = false;
    for (const ResultRow& r : rows) {
        // A terminal that the search missed and that refused is a terminal
        // that did not take the command.
        const bool missedRefusal = r.outcome == Outcome::Missed && r.status != StatusSuccess;
        if (r.outcome == Outcome::Refused || r.outcome == Outcome::SeveralAddresses || missedRefusal) {
            refused = true;
        }
        if (r.outcome == Outcome::NoAnswer || r.outcome == Outcome::NotFound || r.outcome == Outcome::Late) {
            silent = true;
        }
        if (r.outcome == Outcome::NotSeen) {
            notSeen = true;
        }
    }
    return refused ? Verdict::Refused : silent ? Verdict::NoAnswer : notSeen ? Verdict::NotSeen : Verdict::Done;
}

}  // namespace ostrabel::ops
