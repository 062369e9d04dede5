// The run's interruption, as the command line handles it: a signal or a
// console event (platform/interrupts.h), or standard output that nobody
// reads any more, which counts as SIGPIPE.  Either interrupts the run's
// session (ops/session.h), so that the core sends nothing more and reports
// what it sent as sent, with its result unknown; the run then ends with
// 128 + the signal's number.
#pragma once

#include <optional>
#include <string>

#include "ops/session.h"

namespace ostrabel::cli {

// From now on an interruption reaches the run; called by main before any
// other thread starts.
void StartInterruptWatch();

// The session that an interruption ends (null: none, before the session is
// destroyed).  One that came before is passed on at once.
void InterruptsReach(ops::Session* session);

// The signal that interrupted the run, if one did.
std::optional<int> InterruptSignal();

// 128 + that signal.
int InterruptedExitCode();

// "interrupted by SIGINT", "standard output was closed (SIGPIPE)".
std::string InterruptText();

// Flushes standard output; false when a write to it failed: one to a pipe
// whose reader has gone interrupts the run as SIGPIPE, any other is told
// once (OutputFailed) and the run goes on.
bool FlushOutput();

// Whether standard output could not be written otherwise than to a pipe
// whose reader has gone.
bool OutputFailed();

}  // namespace ostrabel::cli
