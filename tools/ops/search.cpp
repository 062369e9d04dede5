#include "ops/search.h"

#include "ops/listen.h"
#include "ops/search_rounds.h"
#include "wire/wire.h"

namespace ostrabel::ops {

void TellSearchWarnings(Session& session, Events& events, const DiscoveryTally& tally) {
    TellDropped(session, events);
    if (tally.notKept() > 0) {
        events.OnWarning(NotKeptWarning{tally.notKept()});
    }
    SharedMacs shared = FindSharedMacs(tally.Sorted());
    for (SharedMac& s : shared.named) {
        events.OnWarning(SharedMacWarning{std::move(s)});
    }
    if (shared.moreMacs > 0) {
        events.OnWarning(MoreSharedMacsWarning{shared.moreMacs});
    }
}

SearchResult Search(Session& session, const SearchRequest& request, Events& events) {
    SearchResult result;
    if (const int granted = session.ReceiveBufferGranted(), asked = session.ReceiveBufferAsked();
        granted > 0 && granted < asked) {
        events.OnWarning(SmallReceiveBufferWarning{asked, granted});
    }
    try {
        RoundsResult found = SearchInRounds(session, {request.rounds, request.waitMs, request.gapMs}, events);
        result.rounds = found.rounds;
        if (found.notSent) {
            result.notSent = found.notSent;
            return result;
        }
        if (found.laterNotSent) {
            events.OnWarning(RoundNotSentWarning{found.rounds + 1, *found.laterNotSent});
        }
        TellSearchWarnings(session, events, found.tally);
        result.terminals = found.tally.Sorted();
    } catch (ReceiveStopped& stopped) {
        result.receiveFailed = std::move(stopped.failure);
        return result;
    }
    const auto networks = session.LocalNetworks();
    for (FoundTerminal& t : result.terminals) {
        t.interfaceName = InterfaceHolding(t.ip, networks);
    }
    return result;
}

std::optional<DiscoveryTally> SearchOnce(Session& session, Events& events, std::int32_t waitMs,
                                         std::optional<Mac> untilMac, std::int32_t gapMs, std::string& notSent) {
    session.Forget();
    const auto request = wire::DiscoveryRequest();
    if (auto why = Send(session, events, request)) {
        notSent = std::move(*why);
        return std::nullopt;
    }
    DiscoveryTally tally;
    session.Watch({});
    std::optional<Clock::time_point> lastOfMac;
    const auto waitEnds = session.Now() + std::chrono::milliseconds(waitMs);
    const auto gap = std::chrono::milliseconds(gapMs);
    Progress progress;
    progress.stage = Progress::Stage::Search;
    progress.mac = untilMac;
    Listening listening;
    listening.deadline = [&] { return lastOfMac ? std::min(waitEnds, *lastOfMac + gap) : waitEnds; };
    listening.onFrame = [&](const HeardFrame& frame) {
        if (const auto answer = ReadDiscoveryAnswer(frame)) {
            if (tally.Add(*answer) == DiscoveryTally::Heard::NewTerminal) {
                session.Watch({answer->ip}, true);
            }
            if (untilMac && answer->mac == *untilMac) {
                lastOfMac = session.Now();
            }
        }
    };
    listening.onLook = [&] {
        progress.count = tally.size();
        events.OnProgress(progress);
    };
    listening.done = [&] { return lastOfMac && session.Now() >= *lastOfMac + gap; };
    Listen(session, events, listening);
    TellSearchWarnings(session, events, tally);
    return tally;
}

}  // namespace ostrabel::ops
