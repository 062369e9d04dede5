#include "verify_move.h"

#include <algorithm>
#include <chrono>
#include <iostream>

#include "discovery.h"
#include "wire/wire.h"

namespace ostrabel::cli {
namespace {

// How long one search listens before it asks again.  A terminal answers a
// search within milliseconds once its network is up.
constexpr std::chrono::milliseconds kRound(1000);

}  // namespace

MoveSeen SeeMove(LinkSession& link, const Mac& mac, const std::string& address, std::int32_t waitMs) {
    using Clock = LinkSession::Clock;
    MoveSeen seen;
    const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    const auto request = wire::DiscoveryRequest();
    const auto answersThere = [&](const HeardFrame& frame) {
        const auto answer = ReadDiscoveryAnswer(frame);
        return answer && answer->mac == mac && answer->ip == address;
    };
    do {
        link.Forget();
        if (const auto why = link.Broadcast(request)) {
            seen.notSent = *why;
            return seen;
        }
        const auto frames =
            link.Collect(std::min(deadline, Clock::now() + kRound), [&](const std::vector<HeardFrame>& heard) {
                return std::any_of(heard.begin(), heard.end(), answersThere);
            });
        for (const HeardFrame& frame : frames) {
            const auto answer = ReadDiscoveryAnswer(frame);
            if (!answer || answer->mac != mac) {
                continue;
            }
            if (answer->ip == address) {
                seen.moved = true;
                seen.lastSeenAt.reset();
                return seen;
            }
            seen.lastSeenAt = answer->ip;
        }
    } while (Clock::now() < deadline);
    return seen;
}

bool LookForMove(LinkSession& link, const ConfigCommand& command, ResultRow& row, std::int32_t waitMs,
                 const std::string& prefix) {
    std::cerr << prefix << "accepted; searching for " << FormatMac(command.mac) << " at " << command.address
              << " for up to " << waitMs << " ms (--no-verify skips this)" << std::endl;
    const MoveSeen seen = SeeMove(link, command.mac, command.address, waitMs);
    if (seen.notSent) {
        std::cerr << prefix << "the search for the terminal at its new address could not be sent: " << *seen.notSent
                  << "\n";
        return false;
    }
    row.movedTo = command.address;
    if (seen.moved) {
        row.outcome = Outcome::Moved;
        row.ip = command.address;
    } else {
        row.outcome = Outcome::NotSeen;
        row.lastSeenAt = seen.lastSeenAt;
    }
    return true;
}

}  // namespace ostrabel::cli
