// What it costs to hand work to a thread that sleeps: the unit of which the
// library's command exchange has two more than a plain request and reply (the
// owner thread wakes the send thread; the receive thread wakes the owner
// thread's GLib loop).  Measured on this machine, in the same run, so that the
// round trip can be judged against the raw one plus this constant.
#pragma once

#include <vector>

namespace ostrabel::bench {

// One-way latencies in seconds, one per sample: from a thread's notify to the
// moment the sleeping thread runs.  Between samples the sleeper is left idle
// for a millisecond, so that it really sleeps, as in an exchange.
std::vector<double> CondvarWakeLatencies(int samples);
// The same for a thread blocked in its GLib main context, woken by a source
// attached from another thread (g_main_context_invoke).
std::vector<double> GlibWakeLatencies(int samples);

}  // namespace ostrabel::bench
