// The one way the core listens: takes what the session heard, hands each
// frame on, and waits in the session until frames are there or the
// deadline, never polling.  Inside the core only.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>

#include "ops/events.h"
#include "ops/session.h"

namespace ostrabel::ops {

using Clock = Session::Clock;

// Thrown by Listen when the session cannot receive, and caught where the
// core's operations return, which report it as their result.
struct ReceiveStopped {
    ReceiveFailure failure;
};

struct Listening {
    // When listening ends, asked after every look: a rule such as "the gap
    // after the last answer" moves it.
    std::function<Clock::time_point()> deadline;
    std::function<void(const HeardFrame&)> onFrame;
    // Ends listening early, asked after every look.
    std::function<bool()> done;
    // After every look: for the progress shown.
    std::function<void()> onLook;
};

// Whether listening ended because `done` held (else the deadline passed, or
// the session was interrupted).
bool Listen(Session& session, Events& events, const Listening& listening);

// Listening until a fixed deadline.
bool ListenUntil(Session& session, Events& events, Clock::time_point until,
                 const std::function<void(const HeardFrame&)>& onFrame, const std::function<bool()>& done = {},
                 const std::function<void()>& onLook = {});

// Broadcasts `frame`, telling the events when it went out; the system's
// reason when it did not.
std::optional<std::string> Send(Session& session, Events& events, std::span<const std::uint8_t> frame);

// The frames heard so far, each told to the events.
std::vector<HeardFrame> TakeHeard(Session& session, Events& events);

// What the session dropped since it was last asked, as a warning.
void TellDropped(Session& session, Events& events);

}  // namespace ostrabel::ops
