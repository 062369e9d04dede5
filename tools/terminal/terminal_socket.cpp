#include "terminal_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

namespace ostrabel::terminal {

int ReceiveWaiting(int fd, const DatagramVisitor& visit) {
    // Larger than any UDP datagram, so that none is cut.
    std::uint8_t buffer[65536];
    for (;;) {
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t got = ::recvfrom(fd, buffer, sizeof buffer, 0,
                                       reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (got < 0) {
            if (errno == EINTR) continue;
            return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : errno;
        }
        visit(ntohl(from.sin_addr.s_addr), ntohs(from.sin_port),
              std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(got)));
    }
}

int SendTo(int fd, std::span<const std::uint8_t> datagram, Ipv4 to, std::uint16_t port) {
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    target.sin_addr.s_addr = htonl(to);
    for (;;) {
        const ssize_t sent = ::sendto(fd, datagram.data(), datagram.size(), 0,
                                      reinterpret_cast<const sockaddr*>(&target), sizeof target);
        if (sent >= 0) return 0;
        if (errno != EINTR) return errno;
    }
}

}  // namespace ostrabel::terminal
