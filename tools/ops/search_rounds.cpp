#include "ops/search_rounds.h"

#include <algorithm>

#include "ops/listen.h"
#include "wire/wire.h"

namespace ostrabel::ops {

RoundsResult SearchInRounds(Session& session, const RoundsSettings& settings, Events& events) {
    RoundsResult result;
    const auto request = wire::DiscoveryRequest();
    session.Forget();
    session.Watch({});
    bool previousAddedNobody = false;
    while (result.rounds < settings.maxRounds) {
        if (const auto why = Send(session, events, request)) {
            (result.rounds == 0 ? result.notSent : result.laterNotSent) = *why;
            break;
        }
        const int round = ++result.rounds;
        const auto roundEnds = session.Now() + std::chrono::milliseconds(settings.waitMs);
        const auto gap = std::chrono::milliseconds(settings.gapMs);
        std::optional<Clock::time_point> lastAnswer;
        RoundTally tally;
        bool answered = false;
        std::vector<std::string> found;
        Listening listening;
        // A terminal's first answer in this round, new or known, shows that
        // terminals are still answering this request: the quiet gap counts
        // from the last one.  Further answers of a terminal in the same
        // round (a chatty host) do not keep the round open.
        listening.deadline = [&] { return lastAnswer ? std::min(roundEnds, *lastAnswer + gap) : roundEnds; };
        listening.onFrame = [&](const HeardFrame& frame) {
            if (const auto answer = ReadDiscoveryAnswer(frame)) {
                const auto heard = result.tally.Add(*answer, round);
                // An answer that the full tally cannot keep (a flood of
                // fresh MACs) keeps the round open no longer.
                if (heard == DiscoveryTally::Heard::NewTerminal || heard == DiscoveryTally::Heard::NewThisRound) {
                    answered = true;
                    ++tally.heard;
                }
                if (heard == DiscoveryTally::Heard::NewTerminal) {
                    ++tally.added;
                    found.push_back(answer->ip);
                }
            }
        };
        listening.onLook = [&] {
            // The terminals found keep their share of the session's inbox
            // whatever others flood.
            if (!found.empty()) {
                session.Watch(found, true);
                found.clear();
            }
            if (answered) {
                lastAnswer = session.Now();
                answered = false;
            }
            Progress progress;
            progress.stage = Progress::Stage::SearchRound;
            progress.round = round;
            progress.count = result.tally.size();
            events.OnProgress(progress);
        };
        Listen(session, events, listening);
        tally.known = result.tally.size();
        if (RoundsAreDone(tally, previousAddedNobody)) {
            break;
        }
        previousAddedNobody = tally.added == 0;
    }
    return result;
}

}  // namespace ostrabel::ops
