// A terminal's UDP socket at work: what arrives and what goes out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "protocol.h"

namespace ostrabel::terminal {

using DatagramVisitor = std::function<void(Ipv4 sender, std::uint16_t senderPort, std::span<const std::uint8_t>)>;

// Hands every datagram waiting on the non-blocking socket `fd` to `visit`.
// Returns 0 once the socket has run dry, or the errno of a receive that
// failed otherwise.
int ReceiveWaiting(int fd, const DatagramVisitor& visit);

// As ReceiveWaiting, for a crowd's socket (IP_PKTINFO on): each datagram
// with the address that it was sent to (a terminal's own or a broadcast).
using AddressedDatagramVisitor =
    std::function<void(Ipv4 sender, std::uint16_t senderPort, Ipv4 destination, std::span<const std::uint8_t>)>;
int ReceiveWaitingAddressed(int fd, const AddressedDatagramVisitor& visit);

// Sends `datagram` to `port` of `to`.  Returns 0, or the errno of the failure.
int SendTo(int fd, std::span<const std::uint8_t> datagram, Ipv4 to, std::uint16_t port);

// One datagram of a crowd: sent from the terminal's own address `from`.
struct OutgoingDatagram {
    Ipv4 from = 0;
    Ipv4 to = 0;
    std::span<const std::uint8_t> datagram;
};

// Sends `datagram` from the local address `from` (IP_PKTINFO).  Returns 0,
// or the errno of the failure.
int SendFrom(int fd, const OutgoingDatagram& datagram, std::uint16_t port);

struct BatchSent {
    std::size_t sent = 0;  // how many from the front went out
    int error = 0;         // 0: all of them; else the errno of datagram `sent`
};

// Sends the datagrams in order by as few system calls as the kernel allows
// (sendmmsg), each from its own address; stops at the first that fails.  A
// full send buffer is waited out for up to a second.
BatchSent SendBatchFrom(int fd, std::span<const OutgoingDatagram> batch, std::uint16_t port);

}  // namespace ostrabel::terminal
