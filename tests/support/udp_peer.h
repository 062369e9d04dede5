// A plain UDP socket of a test on one host of a virtual LAN: the PC's end
// for the simulated terminals, a terminal's end for the link, or a sender of
// datagrams that no terminal would send.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bytes.h"
#include "common.h"
#include "virtual_lan.h"

namespace ostrabel::test {

// One datagram as a peer received it.
struct Datagram {
    Bytes bytes;
    std::string from;  // the sender's address text
    std::uint16_t fromPort = 0;
    std::string destination;  // the address it was sent to ("255.255.255.255" for a broadcast)

    // "a.b.c.d:port", as the simulated terminal writes its peers.
    std::string sender() const { return from + ":" + std::to_string(fromPort); }
};

class UdpPeer {
public:
    // Binds `address`:`port` with broadcasts allowed, on a thread inside the
    // namespace `host` of `lan`, after checking there that the namespace is
    // one that this test made.  A socket keeps the namespace it was made in,
    // so whatever it sends afterwards, from any thread, stays in the LAN.
    // Throws std::runtime_error when the socket cannot be made or bound.
    UdpPeer(const VirtualLan& lan, const std::string& host, std::uint16_t port = kLinkPort,
            const std::string& address = "0.0.0.0");
    ~UdpPeer();
    UdpPeer(const UdpPeer&) = delete;
    UdpPeer& operator=(const UdpPeer&) = delete;

    // Throws std::runtime_error when the system refuses the datagram.
    void SendTo(const std::string& address, std::uint16_t port, const Bytes& bytes) const;
    void Broadcast(const Bytes& bytes, std::uint16_t port = kLinkPort) const;
    // False when the system refused the datagram (a full send buffer), which
    // a flood may meet; never throws.
    bool TrySendTo(const std::string& address, std::uint16_t port, const Bytes& bytes) const noexcept;

    // From now on, datagrams from `address` are dropped unread: a host's own
    // broadcasts come back to it and are no answers.
    void IgnoreSender(const std::string& address) { ignored_ = address; }

    // The next datagram within `timeout`, or nothing.
    std::optional<Datagram> Receive(std::chrono::milliseconds timeout = 2000ms) const;
    // Datagrams until `count` have come or `timeout` has passed since the call.
    std::vector<Datagram> Receive(std::size_t count, std::chrono::milliseconds timeout) const;
    // Everything that arrives within `quiet` of the previous datagram.
    std::vector<Datagram> ReceiveAll(std::chrono::milliseconds quiet = 300ms) const;

private:
    int fd_ = -1;
    std::string ignored_;
};

// The library keeps its socket to itself; a test or a benchmark that wants to
// see what the system granted it finds the socket by its bound port among
// this process's descriptors.  The descriptor of this process's UDP socket
// bound to `port`, or -1.
int FindUdpSocketOnPort(std::uint16_t port);
// The receive buffer that `fd` has now, in the system's accounting; 0 when
// the system does not tell.
int ReceiveBufferOf(int fd);

}  // namespace ostrabel::test
