// What the operations core asks of the LAN and of the machine it runs on:
// the transport contract beneath every exchange.  The real one is the link's
// (ops/link/link_session.h); the core's tests script one (a list of answers
// with their times, in a clock of their own), so that every policy of the
// core is tried without a network and without waiting.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "ops/heard_frame.h"
#include "ops/interface_networks.h"
#include "ops/platform/address_probe.h"

namespace ostrabel::ops {

// What a flood made the session drop since it was last asked: frames that
// did not fit its inbox, counted per sender.
struct DroppedFrames {
    std::size_t total = 0;
    // The senders counted one by one, each with its count, in no order.
    std::vector<std::pair<std::string, std::size_t>> senders;
    // Frames of senders beyond those counted one by one.
    std::size_t elsewhere = 0;
};

// The session could not receive: the system's error, for the user.  A wait
// that meets it ends there; nothing heard after it can be trusted to be all.
struct ReceiveFailure {
    std::string reason;
};

class Session {
public:
    using Clock = std::chrono::steady_clock;

    virtual ~Session() = default;

    // Sends `frame` to every terminal at once.  Nothing when the system took
    // it; otherwise the system's reason, and nothing went out.
    virtual std::optional<std::string> Broadcast(std::span<const std::uint8_t> frame) = 0;

    // The frames heard since the last Take or Forget, which leave the inbox.
    // Never waits.
    virtual std::vector<HeardFrame> Take() = 0;

    // Returns once frames are waiting to be taken, the session cannot
    // receive, or Now() has reached `deadline`, whichever comes first.  The
    // one way the core waits.  A session may hold a wake-up back for a few
    // milliseconds while frames pour in, so that a flood costs the core one
    // look per few milliseconds rather than one per frame.
    virtual void WaitUntil(Clock::time_point deadline) = 0;

    // The session's clock; every deadline of the core is in it.
    virtual Clock::time_point Now() const = 0;

    // Forgets the frames heard so far and what was dropped: none of them can
    // answer what is sent next.
    virtual void Forget() = 0;

    // Frames from these senders keep a share of the inbox of their own, so
    // that a flood from anywhere else (forged senders included) cannot crowd
    // them out: the addressed terminal, or every terminal found so far.  With
    // `add`, the addresses join those watched already.
    virtual void Watch(const std::vector<std::string>& addresses, bool add = false) = 0;

    // What did not fit the inbox since the last call, which forgets it.
    virtual DroppedFrames TakeDropped() = 0;

    // Set once the session has met an error that keeps it from receiving;
    // nothing while it receives.
    virtual std::optional<ReceiveFailure> ReceiveFailed() const = 0;

    // The receive buffer that the session asked the system for, and what the
    // system granted, in bytes; 0 when unknown.
    virtual int ReceiveBufferAsked() const = 0;
    virtual int ReceiveBufferGranted() const = 0;

    // The IPv4 networks of this machine's interfaces that are up.
    virtual std::vector<InterfaceNetwork> LocalNetworks() const = 0;

    // Asks the LANs who holds each request's address, all at once, as
    // `schedule` says (ARP probes; platform/address_probe.h): one answer per
    // request, in order.  An interruption ends it.
    virtual std::vector<ProbeAnswer> ProbeAddresses(const std::vector<ProbeRequest>& requests,
                                                    const ProbeSchedule& schedule) = 0;

    // Ends the session's waits at once and for good, from any thread (the
    // watcher of a signal): a WaitUntil returns, and Interrupted() holds
    // from then on, so that the core sends no further command and reports
    // what it sent as sent, with its result unknown.  The default raises the
    // flag alone, for a session whose waits end by themselves.
    virtual void Interrupt() { interrupted_.store(true); }
    bool Interrupted() const { return interrupted_.load(); }

protected:
    std::atomic<bool> interrupted_{false};
};

}  // namespace ostrabel::ops
