// The reference that the link library is measured against: a plain UDP socket
// on the PC host, with nothing between the kernel and the caller.  It sends
// with one sendto and receives with a recvmmsg loop, many datagrams per call.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>

namespace ostrabel::bench {

struct RawDatagram {
    std::span<const std::uint8_t> bytes;
    in_addr sender;
    std::chrono::steady_clock::time_point received;  // when recvmmsg returned it
};

class RawEndpoint {
public:
    // Binds UDP `port` on all interfaces with broadcast allowed and asks for a
    // receive buffer of `receiveBuffer` bytes: forced past the system's limit,
    // as root may, or with `force` false as the plain option an ordinary user
    // has.  Throws std::runtime_error with the reason on failure.  The caller
    // has checked that the thread is inside a test namespace.
    RawEndpoint(std::uint16_t port, int receiveBuffer, bool force = true);
    ~RawEndpoint();
    RawEndpoint(const RawEndpoint&) = delete;
    RawEndpoint& operator=(const RawEndpoint&) = delete;

    // What the system granted, in its own accounting (twice the request).
    int receiveBufferGranted() const { return granted_; }

    // Sends `bytes` to 255.255.255.255 on `port`; throws on failure.
    void Broadcast(std::span<const std::uint8_t> bytes, std::uint16_t port);

    // Hands each datagram that arrives to `onDatagram` until it returns false
    // or `deadline` passes.  Returns false when the deadline ended the wait.
    bool ReceiveUntil(std::chrono::steady_clock::time_point deadline,
                      const std::function<bool(const RawDatagram&)>& onDatagram);

    // Drops whatever is queued now.
    void Drain();

private:
    int fd_ = -1;
    int granted_ = 0;
};

}  // namespace ostrabel::bench
