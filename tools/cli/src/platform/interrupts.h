// The requests of the system or the user to end a run: SIGINT (Ctrl+C),
// SIGTERM and SIGHUP on Linux, the console's Ctrl+C and Ctrl+Break events on
// Windows.  One implementation per system: posix/, win32/.
#pragma once

namespace ostrabel::cli {

// From now on such a request is not the end of the process: `onInterrupt`
// is called with the signal's number (Ctrl+C 2, as SIGINT; Ctrl+Break 21,
// as the C library's SIGBREAK), once, on a thread of its own, and the run
// ends in order.  A second request ends the process at once, with 128 + its
// number.  On Linux SIGPIPE is ignored as well: standard output that nobody
// reads any more is a write that fails, which the caller sees.  Called by
// the main thread before it starts any other thread, which then inherit
// what it set.
void WatchInterrupts(void (*onInterrupt)(int signal));

// The conventional name of `signal` ("SIGINT", "Ctrl+Break", ...).
const char* SignalName(int signal);

}  // namespace ostrabel::cli
