// What the kernel says it dropped: the UDP datagrams that found a socket's
// receive buffer full, in the network namespace of the calling thread.
#pragma once

namespace ostrabel::bench {

// RcvbufErrors of /proc/thread-self/net/snmp (0 when it cannot be read).
long ReceiveBufferDrops();

}  // namespace ostrabel::bench
