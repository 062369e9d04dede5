// A terminal's UDP socket at work: what arrives and what goes out.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "protocol.h"

namespace ostrabel::terminal {

using DatagramVisitor =
    std::function<void(Ipv4 sender, std::uint16_t senderPort, std::span<const std::uint8_t>)>;

// Hands every datagram waiting on the non-blocking socket `fd` to `visit`.
// Returns 0 once the socket has run dry, or the errno of a receive that
// failed otherwise.
int ReceiveWaiting(int fd, const DatagramVisitor& visit);

// Sends `datagram` to `port` of `to`.  Returns 0, or the errno of the failure.
int SendTo(int fd, std::span<const std::uint8_t> datagram, Ipv4 to, std::uint16_t port);

}  // namespace ostrabel::terminal
