#include "ops/listen.h"

namespace ostrabel::ops {

std::vector<HeardFrame> TakeHeard(Session& session, Events& events) {
    std::vector<HeardFrame> frames = session.Take();
    for (const HeardFrame& frame : frames) {
        events.OnFrameHeard(frame);
    }
    return frames;
}

bool Listen(Session& session, Events& events, const Listening& listening) {
    for (;;) {
        // Looked at before the take: a frame that came in before the
        // interruption was seen is in this take, and counts.
        const bool interrupted = session.Interrupted();
        for (const HeardFrame& frame : TakeHeard(session, events)) {
            listening.onFrame(frame);
        }
        if (listening.onLook) {
            listening.onLook();
        }
        if (listening.done && listening.done()) {
            return true;
        }
        // An interrupted run waits for nothing more; its callers say what
        // is left unknown.
        if (interrupted) {
            return false;
        }
        if (auto failure = session.ReceiveFailed()) {
            throw ReceiveStopped{std::move(*failure)};
        }
        const Clock::time_point until = listening.deadline();
        if (session.Now() >= until) {
            return false;
        }
        session.WaitUntil(until);
    }
}

bool ListenUntil(Session& session, Events& events, Clock::time_point until,
                 const std::function<void(const HeardFrame&)>& onFrame, const std::function<bool()>& done,
                 const std::function<void()>& onLook) {
    return Listen(session, events, {[until] { return until; }, onFrame, done, onLook});
}

std::optional<std::string> Send(Session& session, Events& events, std::span<const std::uint8_t> frame) {
    auto why = session.Broadcast(frame);
    if (!why) {
        events.OnFrameSent(frame);
    }
    return why;
}

void TellDropped(Session& session, Events& events) {
    if (DroppedFrames dropped = session.TakeDropped(); dropped.total > 0) {
        events.OnWarning(DroppedWarning{std::move(dropped)});
    }
}

}  // namespace ostrabel::ops
