#include "raw_endpoint.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace ostrabel::bench {
namespace {

constexpr std::size_t kBatch = 64;
constexpr std::size_t kSlot = 2048;  // larger than any frame the terminals send

[[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error("reference socket: " + what + ": " + std::strerror(errno));
}

}  // namespace

RawEndpoint::RawEndpoint(std::uint16_t port, int receiveBuffer, bool force) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd_ < 0) {
        Fail("socket");
    }
    const int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    if (!force || ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &receiveBuffer, sizeof receiveBuffer) != 0) {
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    }
    // A short receive time-out lets the loop look at its deadline.
    const timeval tick{0, 2000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick);
    socklen_t size = sizeof granted_;
    ::getsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &granted_, &size);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        const int error = errno;
        ::close(fd_);
        errno = error;
        Fail("bind port " + std::to_string(port));
    }
}

RawEndpoint::~RawEndpoint() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void RawEndpoint::Broadcast(std::span<const std::uint8_t> bytes, std::uint16_t port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    if (::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0) {
        Fail("sendto");
    }
}

bool RawEndpoint::ReceiveUntil(std::chrono::steady_clock::time_point deadline,
                               const std::function<bool(const RawDatagram&)>& onDatagram) {
    static thread_local std::array<std::array<std::uint8_t, kSlot>, kBatch> buffers;
    std::array<mmsghdr, kBatch> messages{};
    std::array<iovec, kBatch> vectors{};
    std::array<sockaddr_in, kBatch> senders{};
    for (;;) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        for (std::size_t i = 0; i < kBatch; ++i) {
            vectors[i] = {buffers[i].data(), kSlot};
            messages[i] = {};
            messages[i].msg_hdr.msg_iov = &vectors[i];
            messages[i].msg_hdr.msg_iovlen = 1;
            messages[i].msg_hdr.msg_name = &senders[i];
            messages[i].msg_hdr.msg_namelen = sizeof senders[i];
        }
        // Blocks until at least one datagram is there (or the short receive
        // time-out passes), then takes whatever else is queued.
        const int got = ::recvmmsg(fd_, messages.data(), kBatch, MSG_WAITFORONE, nullptr);
        if (got < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                continue;
            }
            Fail("recvmmsg");
        }
        const auto received = std::chrono::steady_clock::now();
        for (int i = 0; i < got; ++i) {
            const auto index = static_cast<std::size_t>(i);
            const RawDatagram datagram{std::span<const std::uint8_t>(buffers[index].data(), messages[index].msg_len),
                                       senders[index].sin_addr, received};
            if (!onDatagram(datagram)) {
                return true;
            }
        }
    }
}

void RawEndpoint::Drain() {
    std::uint8_t sink[kSlot];
    while (::recv(fd_, sink, sizeof sink, MSG_DONTWAIT) >= 0) {
    }
}

}  // namespace ostrabel::bench
