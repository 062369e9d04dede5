#include "search_rounds.h"

#include <algorithm>
#include <thread>

#include "wire/wire.h"

namespace ostrabel::cli {
namespace {

constexpr std::chrono::milliseconds kLookEvery{5};

}  // namespace

RoundsResult SearchInRounds(LinkSession& link, const RoundsSettings& settings) {
    using Clock = LinkSession::Clock;
    RoundsResult result;
    const auto request = wire::DiscoveryRequest();
    link.Forget();
    link.Watch({});
    bool previousAddedNobody = false;
    while (result.rounds < settings.maxRounds) {
        if (const auto why = link.Broadcast(request)) {
            (result.rounds == 0 ? result.notSent : result.laterNotSent) = *why;
            break;
        }
        const int round = ++result.rounds;
        const auto roundEnds = Clock::now() + std::chrono::milliseconds(settings.waitMs);
        const auto gap = std::chrono::milliseconds(settings.gapMs);
        std::optional<Clock::time_point> lastAnswer;
        RoundTally tally;
        for (;;) {
            // A terminal's first answer in this round, new or known, shows
            // that terminals are still answering this request: the quiet gap
            // counts from the last one.  Further answers of a terminal in
            // the same round (a chatty host) do not keep the round open.
            const auto ends = lastAnswer ? std::min(roundEnds, *lastAnswer + gap) : roundEnds;
            const auto now = Clock::now();
            if (now >= ends) {
                break;
            }
            if (settings.progress) {
                settings.progress(round, result.tally.size());
            }
            // Looked at every few milliseconds rather than woken for every
            // answer: ten thousand wake-ups would slow the receive thread
            // down just when the answers pour in.
            std::this_thread::sleep_until(std::min(ends, now + kLookEvery));
            bool answered = false;
            std::vector<std::string> found;
            for (const HeardFrame& frame : link.Take()) {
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
            }
            // The terminals found keep their share of the link's inbox
            // whatever others flood.
            if (!found.empty()) {
                link.Watch(found, true);
            }
            if (answered) {
                lastAnswer = Clock::now();
            }
        }
        tally.known = result.tally.size();
        if (RoundsAreDone(tally, previousAddedNobody)) {
            break;
        }
        previousAddedNobody = tally.added == 0;
    }
    return result;
}

}  // namespace ostrabel::cli
