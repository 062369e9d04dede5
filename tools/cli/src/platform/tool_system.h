// What the command line asks of the system beside the session: a console
// that shows its UTF-8 output, and whether a person watches standard error.
// The machine's network interfaces are the core's (network_system.h), which
// the command line names as its own.  One implementation per system:
// platform/posix/, platform/win32/.
#pragma once

#include "ops/platform/network_system.h"

namespace ostrabel::cli {

using ops::HasNetworkInterface;
using ops::InterfaceNetworks;
using ops::WhyPortUnavailable;

// Sets standard output up for the tool's UTF-8 text, the same bytes on every
// system (nothing to do on Linux).
void PrepareConsole();

// Whether standard error is a terminal that a person watches (a console on
// Windows), not a pipe or a file: only there does the tool show its progress.
bool StandardErrorIsTerminal();

}  // namespace ostrabel::cli
