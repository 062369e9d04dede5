// The PC's end of the virtual LAN in tests: a plain UDP socket on port 5002,
// made on a thread that is inside the LAN's PC host.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ostrabel::test {

struct Datagram {
    std::string from;  // "a.b.c.d:port"
    std::vector<std::uint8_t> bytes;
};

class PcSocket {
public:
    // Binds 0.0.0.0:5002 with broadcasts allowed.  Checks first that the
    // calling thread is in a namespace of a LAN of this test.
    PcSocket();
    ~PcSocket();
    PcSocket(const PcSocket&) = delete;
    PcSocket& operator=(const PcSocket&) = delete;

    void broadcast(const std::vector<std::uint8_t>& bytes, std::uint16_t port = 5002);
    // The next datagram from another host than the PC itself, or nullopt
    // after `timeout`.
    std::optional<Datagram> receive(std::chrono::milliseconds timeout);
    // Datagrams until `count` have come or `timeout` has passed since the call.
    std::vector<Datagram> receive(std::size_t count, std::chrono::milliseconds timeout);

private:
    int fd_ = -1;
};

}  // namespace ostrabel::test
