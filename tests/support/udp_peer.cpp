#include "udp_peer.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace ostrabel::test {
namespace {

// Reads errno, so call it before anything else, such as close, can overwrite it.
std::runtime_error SocketError(const std::string& what) {
    return std::runtime_error("UDP peer: " + what + ": " + std::strerror(errno));
}

sockaddr_in Address(const std::string& text, std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (::inet_pton(AF_INET, text.c_str(), &address.sin_addr) != 1) {
        throw std::runtime_error("UDP peer: not an IPv4 address: '" + text + "'");
    }
    return address;
}

}  // namespace

UdpPeer::UdpPeer(const VirtualLan& lan, const std::string& host, std::uint16_t port, const std::string& address) {
    const sockaddr_in local = Address(address, port);
    lan.RunIn(host, [&] {
        RequireTestNamespace();
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
        if (fd < 0) {
            throw SocketError("socket");
        }
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
        ::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
        // Room for the answers of a whole LAN of 250 terminals arriving at once.
        const int buffer = 4 << 20;
        if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer) != 0) {
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
        }
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
            const auto error = SocketError("bind " + address + ":" + std::to_string(port) + " in " + host);
            ::close(fd);
            throw error;
        }
        fd_ = fd;
    });
}

UdpPeer::~UdpPeer() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void UdpPeer::SendTo(const std::string& address, std::uint16_t port, const Bytes& bytes) const {
    const sockaddr_in to = Address(address, port);
    if (::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) !=
        static_cast<ssize_t>(bytes.size())) {
        throw SocketError("sendto " + address + ":" + std::to_string(port));
    }
}

void UdpPeer::Broadcast(const Bytes& bytes, std::uint16_t port) const { SendTo("255.255.255.255", port, bytes); }

bool UdpPeer::TrySendTo(const std::string& address, std::uint16_t port, const Bytes& bytes) const noexcept {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &to.sin_addr) != 1) {
        return false;
    }
    return ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
           static_cast<ssize_t>(bytes.size());
}

std::optional<Datagram> UdpPeer::Receive(std::chrono::milliseconds timeout) const {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() < 0) {
            return std::nullopt;
        }
        pollfd p{fd_, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0) {
            throw SocketError("poll");
        }
        if (ready == 0) {
            return std::nullopt;
        }

        Datagram d;
        d.bytes.resize(65536);
        sockaddr_in from{};
        iovec io{d.bytes.data(), d.bytes.size()};
        alignas(cmsghdr) char control[256];
        msghdr msg{};
        msg.msg_name = &from;
        msg.msg_namelen = sizeof from;
        msg.msg_iov = &io;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(fd_, &msg, 0);
        if (n < 0) {
            throw SocketError("recvmsg");
        }
        d.bytes.resize(static_cast<std::size_t>(n));
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
        d.from = text;
        d.fromPort = ntohs(from.sin_port);
        if (!ignored_.empty() && d.from == ignored_) {
            continue;
        }
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                in_pktinfo info{};
                std::memcpy(&info, CMSG_DATA(c), sizeof info);
                ::inet_ntop(AF_INET, &info.ipi_addr, text, sizeof text);
                d.destination = text;
            }
        }
        return d;
    }
}

std::vector<Datagram> UdpPeer::Receive(std::size_t count, std::chrono::milliseconds timeout) const {
    const auto deadline = Clock::now() + timeout;
    std::vector<Datagram> out;
    while (out.size() < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            break;
        }
        auto d = Receive(left);
        if (!d) {
            break;
        }
        out.push_back(std::move(*d));
    }
    return out;
}

std::vector<Datagram> UdpPeer::ReceiveAll(std::chrono::milliseconds quiet) const {
    std::vector<Datagram> all;
    while (auto d = Receive(quiet)) {
        all.push_back(std::move(*d));
    }
    return all;
}

int FindUdpSocketOnPort(std::uint16_t port) {
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) {
        return -1;
    }
    int found = -1;
    while (const dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0') {
            continue;
        }
        int type = 0;
        socklen_t typeSize = sizeof type;
        if (::getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_TYPE, &type, &typeSize) != 0 || type != SOCK_DGRAM) {
            continue;
        }
        sockaddr_in local{};
        socklen_t size = sizeof local;
        if (::getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &size) == 0 &&
            local.sin_family == AF_INET && ntohs(local.sin_port) == port) {
            found = static_cast<int>(fd);
            break;
        }
    }
    ::closedir(dir);
    return found;
}

int ReceiveBufferOf(int fd) {
    int granted = 0;
    socklen_t size = sizeof granted;
    if (::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &granted, &size) != 0) {
        return 0;
    }
    return granted;
}

}  // namespace ostrabel::test
