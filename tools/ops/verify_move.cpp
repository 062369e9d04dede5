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

}  // namespace

MoveSeen SeeMove(Session& session, Events& events, const Mac& mac, const std::string& address, std::int32_t waitMs) {
    MoveSeen seen;
    const auto deadline = session.Now() + std::chrono::milliseconds(waitMs);
    const auto request = wire::DiscoveryRequest();
    do {
        session.Forget();
        if (const auto why = Send(session, events, request)) {
            seen.notSent = *why;
            return seen;
        }
        ListenUntil(
            session, events, std::min(deadline, session.Now() + kRound),
            [&](const HeardFrame& frame) {
                const auto answer = ReadDiscoveryAnswer(frame);
                if (seen.moved || !answer || answer->mac != mac) {
                    return;
                }
                if (answer->ip == address) {
                    seen.moved = true;
                    seen.lastSeenAt.reset();
                } else {
                    seen.lastSeenAt = answer->ip;
                }
            },
            [&] { return seen.moved; });
        if (seen.moved) {
            return seen;
        }
    } while (session.Now() < deadline);
    return seen;
}

std::optional<std::string> LookForMove(Session& session, Events& events, const ConfigCommand& command, ResultRow& row,
                                       std::int32_t waitMs, bool alreadyThere, int line) {
    events.verifying({line, command.mac, command.address, waitMs});
    const MoveSeen seen = SeeMove(session, events, command.mac, command.address, waitMs);
    if (seen.notSent) {
        return seen.notSent;
    }
    row.movedTo = command.address;
    if (seen.moved) {
        row.outcome = alreadyThere ? Outcome::Stayed : Outcome::Moved;
        row.ip = command.address;
    } else {
        row.outcome = Outcome::NotSeen;
        row.lastSeenAt = seen.lastSeenAt;
    }
    return std::nullopt;
}

}  // namespace ostrabel::ops
