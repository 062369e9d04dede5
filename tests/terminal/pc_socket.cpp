/*
 * Sends broadcasts from one UDP socket and collects what other hosts send back to it. The
 * constructor opens and binds the socket, and the destructor closes it. Receiving one datagram
 * waits with poll against a fixed deadline and drops the PC's own packets; receiving several
 * repeats that under one common deadline. Failed system calls throw, while running out of time is
 * an ordinary result.
 */
#include "pc_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "virtual_lan.h"

namespace ostrabel::test {
namespace {

const char* kPcAddress = "198.18.0.1";

std::runtime_error SocketError(const std::string& what) {
    return std::runtime_error("PC socket: " + what + ": " + std::strerror(errno));
}

}  // namespace

PcSocket::PcSocket() {
    // A socket stays in the network namespace of the thread that creates it, so this check has to
    // come first.
    RequireTestNamespace();
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw SocketError("socket");
    const int on = 1;
    // Without SO_BROADCAST the kernel refuses to send to 255.255.255.255.
    if (::setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
        ::close(fd_);
        throw SocketError("SO_BROADCAST");
    }
    // Room for the answers of a whole LAN of 250 terminals arriving at once.
    const int buffer = 4 << 20;
    // The forced size may exceed the system limit but needs privilege; the plain option is capped
    // at that limit, and its result is not checked.
    if (::setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer) != 0) {
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(5002);
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        ::close(fd_);
        throw SocketError("bind 5002");
    }
}

PcSocket::~PcSocket() { ::close(fd_); }

void PcSocket::broadcast(const std::vector<std::uint8_t>& bytes, std::uint16_t port) {
    RequireTestNamespace();
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    if (::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                 sizeof to) != static_cast<ssize_t>(bytes.size())) {
        throw SocketError("sendto 255.255.255.255");
    }
}

std::optional<Datagram> PcSocket::receive(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Zero is let through, so a timeout of 0 still polls once for a datagram already waiting.
        if (left.count() < 0) return std::nullopt;
        pollfd p{fd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        // An interrupted wait starts again with only the time that is left.
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) throw SocketError("poll");
        if (ready == 0) return std::nullopt;
        // Larger than any UDP payload, so no datagram is cut short.
        std::vector<std::uint8_t> buffer(65536);
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t got = ::recvfrom(fd_, buffer.data(), buffer.size(), 0,
                                       reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (got < 0) throw SocketError("recvfrom");
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
        // Our own broadcasts come back to us; they are no answers.
        if (std::strcmp(text, kPcAddress) == 0) continue;
        buffer.resize(static_cast<std::size_t>(got));
        return Datagram{std::string(text) + ":" + std::to_string(ntohs(from.sin_port)),
                        std::move(buffer)};
    }
}

std::vector<Datagram> PcSocket::receive(std::size_t count, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::vector<Datagram> out;
    while (out.size() < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The timeout covers the whole batch, not each datagram: with 250 and 20 s, all must come
        // within 20 s. Fewer may be returned, so callers check the size.
        if (left.count() <= 0) break;
        auto d = receive(left);
        if (!d) break;
        out.push_back(std::move(*d));
    }
    return out;
}

}  // namespace ostrabel::test
