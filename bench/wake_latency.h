// What it costs to hand work to another thread and get it back: the library's
// command exchange has two such hand-overs that a plain request and reply has
// not (the owner thread queues the frame for the send thread; the receive
// thread posts the reply to the owner thread's GLib loop).  Measured on this
// machine, in the same run, so that the round trip can be judged against the
// raw one plus this constant.
#pragma once

#include <chrono>
#include <vector>

namespace ostrabel::bench {

// Round trips, in seconds, of a relay built like the library's two hand-overs
// and nothing else: the calling thread puts a token into a queue guarded by a
// mutex and condition variable and blocks in its GLib main context; a worker
// thread that sleeps on that condition variable takes the token and wakes the
// calling thread's context (g_main_context_wakeup after queueing it, as the
// library's reply mailbox does).  No network, no frames.  Between round trips
// both threads sleep for `gap`, as the library's threads sleep while a frame
// is on the network: how fast a thread wakes depends on how long it slept (an
// idle processor of a virtual machine goes to sleep itself after a while).
std::vector<double> HandOffRoundTrips(int samples, std::chrono::microseconds gap);

}  // namespace ostrabel::bench
