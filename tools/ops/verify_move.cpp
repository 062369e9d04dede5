#include "ops/verify_move.h"

#include <algorithm>
#include <chrono>

#include "ops/discovery.h"
#include "ops/listen.h"
#include "wire/wire.h"

namespace ostrabel::ops {
namespace {

// How long one search listens before it asks again.  A terminal answers a
// search within milliseconds once its network is up.
constexpr std::chrono::milliseconds kRound(1000);

// The addresses named in an ambiguous result: a flood of forged senders in
// the MAC's name names no more than this.
constexpr std::size_t kNamed = 8;

void Note(std::vector<std::string>& addresses, const std::string& ip) {
    if (addresses.size() < kNamed && std::find(addresses.begin(), addresses.end(), ip) == addresses.end()) {
        addresses.push_back(ip);
    }
}

}  // namespace

MoveSeen SeeMove(Session& session, Events& events, const MoveLook& look) {
    MoveSeen seen;
    const auto deadline = session.Now() + std::chrono::milliseconds(look.waitMs);
    const auto gap = std::chrono::milliseconds(look.gapMs);
    const auto request = wire::DiscoveryRequest();
    Progress progress;
    progress.stage = Progress::Stage::LookingForMove;
    progress.mac = look.mac;
    progress.ip = look.address;
    do {
        session.Forget();
        if (const auto why = Send(session, events, request)) {
            seen.notSent = *why;
            return seen;
        }
        ++progress.round;
        const auto roundEnds = std::min(deadline, session.Now() + kRound);
        std::vector<std::string> heard;  // where the MAC answered this round
        std::optional<Clock::time_point> there;
        Listening listening;
        listening.deadline = [&] { return there ? std::min(roundEnds, *there + gap) : roundEnds; };
        listening.onFrame = [&](const HeardFrame& frame) {
            const auto answer = ReadDiscoveryAnswer(frame);
            if (!answer || answer->mac != look.mac) {
                return;
            }
            Note(heard, answer->ip);
            if (answer->ip == look.address && !there) {
                there = session.Now();
            } else if (answer->ip != look.address) {
                seen.lastSeenAt = answer->ip;
                progress.lastSeenAt = answer->ip;
            }
        };
        // Two addresses in one round decide at once; so does one other than
        // the new after an acceptance from there.
        const auto elsewhere = [&] {
            return std::any_of(heard.begin(), heard.end(), [&](const std::string& ip) { return ip != look.address; });
        };
        listening.done = [&] { return heard.size() > 1 || (look.acceptedThere && elsewhere()); };
        listening.onLook = [&] { events.OnProgress(progress); };
        Listen(session, events, listening);
        if (session.Interrupted()) {
            seen.interrupted = true;
            return seen;
        }
        if (heard.size() > 1 || (look.acceptedThere && elsewhere())) {
            seen.ambiguous = heard;
            Note(seen.ambiguous, look.address);  // the acceptance's, when no search answer came from there
            return seen;
        }
        if (there) {
            seen.moved = true;
            seen.lastSeenAt.reset();
            return seen;
        }
    } while (session.Now() < deadline && !session.Interrupted());
    seen.interrupted = session.Interrupted();
    return seen;
}

namespace {

// The row and the warning of an ambiguous look.
void MakeAmbiguous(Events& events, const ConfigCommand& command, ResultRow& row, std::vector<std::string> heardAt) {
    row.outcome = Outcome::Ambiguous;
    row.sharedMac = true;
    row.heardAt = std::move(heardAt);
    SharedMac shared;
    shared.mac = command.mac;
    shared.addresses = row.heardAt;
    events.OnWarning(SharedMacWarning{shared});
}

}  // namespace

std::optional<std::string> LookForMove(Session& session, Events& events, const ConfigCommand& command, ResultRow& row,
                                       std::int32_t waitMs, std::int32_t gapMs, bool alreadyThere, int line) {
    events.OnVerifying({line, command.mac, command.address, waitMs});
    const bool acceptedThere = row.ip == command.address;
    const MoveSeen seen = SeeMove(session, events, {command.mac, command.address, waitMs, gapMs, acceptedThere, line});
    if (seen.notSent) {
        return seen.notSent;
    }
    row.movedTo = command.address;
    if (!seen.ambiguous.empty()) {
        MakeAmbiguous(events, command, row, seen.ambiguous);
    } else if (seen.moved) {
        row.outcome = alreadyThere ? Outcome::Stayed : Outcome::Moved;
        row.ip = command.address;
    } else if (seen.interrupted) {
        row.outcome = Outcome::Interrupted;
    } else {
        row.outcome = Outcome::NotSeen;
        row.lastSeenAt = seen.lastSeenAt;
    }
    return std::nullopt;
}

std::optional<std::string> CheckAcceptanceThere(Session& session, Events& events, const ConfigCommand& command,
                                                ResultRow& row, std::int32_t gapMs) {
    const auto waitMs = static_cast<std::int32_t>(kRound.count());
    const MoveSeen seen = SeeMove(session, events, {command.mac, command.address, waitMs, gapMs, true});
    if (seen.notSent) {
        return seen.notSent;
    }
    if (!seen.ambiguous.empty()) {
        MakeAmbiguous(events, command, row, seen.ambiguous);
    }
    return std::nullopt;
}

std::optional<std::string> LookAfterAcceptance(Session& session, Events& events, const ConfigCommand& command,
                                               const std::vector<std::string>& addresses,
                                               const CommandSettings& settings, std::vector<ResultRow>& rows,
                                               int line) {
    if (command.kind != CommandKind::SetClient || rows.empty() || rows.front().outcome != Outcome::Accepted) {
        return std::nullopt;
    }
    const bool alreadyThere = std::find(addresses.begin(), addresses.end(), command.address) != addresses.end();
    // --verify-wait 0 looks for nothing, as --no-verify.
    if (settings.verify && settings.verifyWaitMs > 0) {
        return LookForMove(session, events, command, rows.front(), settings.verifyWaitMs, settings.gapMs, alreadyThere,
                           line);
    }
    if (rows.front().ip == command.address && !alreadyThere) {
        return CheckAcceptanceThere(session, events, command, rows.front(), settings.gapMs);
    }
    return std::nullopt;
}

}  // namespace ostrabel::ops
