// Changes the link library's UDP socket from inside the same process: a
// benchmark that wants to run the library with a different receive buffer
// finds the socket by its bound port (FindUdpSocketOnPort of the tests'
// udp_peer.h) and changes the option from outside.
#pragma once

#include <cstdint>

#include "udp_peer.h"

namespace ostrabel::bench {

using test::FindUdpSocketOnPort;
using test::ReceiveBufferOf;

// Asks for a receive buffer of `bytes` on `fd` (as SO_RCVBUF, without force,
// the way an ordinary program would) and returns what the system granted.
int SetReceiveBuffer(int fd, int bytes);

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
