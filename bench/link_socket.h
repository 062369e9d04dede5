// Reaches the link library's UDP socket from inside the same process.  The
// library keeps its socket to itself; a benchmark that wants to run the
// library with a different receive buffer finds the socket by its bound port
// among the process's descriptors and changes the option from outside.
#pragma once

#include <cstdint>

namespace ostrabel::bench {

// The descriptor of this process's UDP socket bound to `port`, or -1.
int FindUdpSocketOnPort(std::uint16_t port);

// Asks for a receive buffer of `bytes` on `fd` (as SO_RCVBUF, without force,
// the way an ordinary program would) and returns what the system granted.
int SetReceiveBuffer(int fd, int bytes);
// The receive buffer that `fd` has now, in the system's accounting.
int ReceiveBufferOf(int fd);

// net.core.rmem_max of a stock Debian: the most that SO_RCVBUF gives a
// process without CAP_NET_ADMIN (granted as twice that).
constexpr int kStockReceiveBufferLimit = 212992;

// Puts the library, listening in this root process on `fd`, where it would
// stand in an ordinary user's process on a stock Debian: its forced request
// would be refused and the plain one capped at kStockReceiveBufferLimit, and
// its worker threads could not raise their priority above the thread that
// started them.  Returns the receive buffer granted.
int AsOrdinaryUser(int fd);

}  // namespace ostrabel::bench
