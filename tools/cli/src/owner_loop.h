// The owner thread's event loop.  The link library takes in its replies and
// ends its waits in the event loop of the thread that opened it, so that
// thread runs the loop through these functions whenever it waits for answers
// outside a command.  The tool, the tests and the benchmarks all run it here.
// On Linux the loop is the GLib main context that is thread-default for the
// calling thread (the default context on the main thread).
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

}  // namespace ostrabel::owner_loop
