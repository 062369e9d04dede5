// The owner thread's event loop, for a thread that waits outside a command:
// the link takes in its replies and ends its waits in the event loop of the
// thread that opened it, so that thread runs the loop through these functions
// whenever it waits for answers on its own.  The tool, the tests and the
// benchmarks all run it here, beside OwnerWindow, whose loop it is: on Linux
// the GLib main context that is thread-default for the calling thread (the
// default context on the main thread), on Windows the calling thread's
// message queue.
#pragma once

#include <chrono>
#include <functional>

namespace ostrabel::owner_loop {

// Runs the loop for `duration`, handling whatever comes meanwhile.
void RunFor(std::chrono::milliseconds duration);

// Handles whatever is pending now and returns without blocking.
void Drain();

// Runs the loop until `done` holds, checked every few milliseconds, or until
// `timeout` has passed; returns whether it held.
bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

// The span of one wait in the owner thread's loop.  A pass of the loop inside
// it may meet the thread's request to end its own loop (WM_QUIT on Windows),
// which belongs to whoever runs that loop and not to the wait: it is kept
// while the wait goes on and handed back to the thread's queue when the
// outermost scope ends, so that the thread's own loop still ends.  The reply
// wait and every function above run inside one.  GLib's loop has no such
// request; there the scope does nothing.
class WaitScope {
public:
    WaitScope();
    ~WaitScope();
    WaitScope(const WaitScope&) = delete;
    WaitScope& operator=(const WaitScope&) = delete;
};

// Windows: one pass over the calling thread's messages, at most `limit` of
// them, each translated and dispatched.  A request to end the thread's loop
// that it meets is kept by the innermost WaitScope, or handed back at once
// (ending the pass) when there is none.
void PumpMessages(int limit);

}  // namespace ostrabel::owner_loop
