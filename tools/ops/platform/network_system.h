// What the core's real session asks of the machine beside the link: why port
// 5002 cannot be bound, and the machine's network interfaces.  One
// implementation per system: posix/, win32/.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ops/interface_networks.h"

namespace ostrabel::ops {

// Why UDP port `port` cannot be bound on every interface, asked of the
// system with a socket that is closed at once; "" when it can be bound.
std::string WhyPortUnavailable(std::uint16_t port);

// Whether this machine has a network interface of that name (as the link
// names them: the kernel's name on Linux, the adapter's friendly name on
// Windows).
bool HasNetworkInterface(const std::string& name);

// Every IPv4 address of every interface that is up, with its network mask,
// named for UTF-8 output: the characters that HasNetworkInterface takes (on
// Windows a friendly name such as 本地连接 reaches the command line in the
// ANSI code page, and is shown in UTF-8).  Empty when the system cannot tell.
std::vector<InterfaceNetwork> InterfaceNetworks();

}  // namespace ostrabel::ops
