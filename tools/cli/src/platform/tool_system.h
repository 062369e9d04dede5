// What the tool asks of the system beside the link library and the owner
// loop: a console that shows its UTF-8 output, whether a person watches
// standard error, why port 5002 cannot be
// bound, and the machine's network interfaces.  One implementation per
// system: platform/posix/, platform/win32/.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "interface_networks.h"

namespace ostrabel::cli {

// Sets standard output up for the tool's UTF-8 text, the same bytes on every
// system (nothing to do on Linux).
void PrepareConsole();

// Whether standard error is a terminal that a person watches (a console on
// Windows), not a pipe or a file: only there does the tool show its progress.
bool StandardErrorIsTerminal();

// Why UDP port `port` cannot be bound on every interface, asked of the
// system with a socket that is closed at once; "" when it can be bound.
std::string WhyPortUnavailable(std::uint16_t port);

// Whether this machine has a network interface of that name (as the link
// names them: the kernel's name on Linux, the adapter's friendly name on
// Windows).
bool HasNetworkInterface(const std::string& name);

// Every IPv4 address of every interface that is up, with its network mask,
// named for the tool's UTF-8 output: the characters that HasNetworkInterface
// takes (on Windows a friendly name such as 本地连接 reaches the command line
// in the ANSI code page, and is shown in UTF-8).  Empty when the system
// cannot tell.
std::vector<InterfaceNetwork> InterfaceNetworks();

}  // namespace ostrabel::cli
