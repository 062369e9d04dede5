#include "terminal_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ostrabel::terminal {
namespace {

sockaddr_in Target(Ipv4 to, std::uint16_t port) {
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    target.sin_addr.s_addr = htonl(to);
    return target;
}

// Room for the IP_PKTINFO control block: the local address a datagram
// leaves from, or the address that one was sent to.
union PacketInfoControl {
    cmsghdr header;
    char bytes[CMSG_SPACE(sizeof(in_pktinfo))];
};

// A message of one part, with `peer` as its address and `control` zeroed.
msghdr MessageOf(sockaddr_in& peer, iovec& part, PacketInfoControl& control) {
    std::memset(&control, 0, sizeof control);
    msghdr message{};
    message.msg_name = &peer;
    message.msg_namelen = sizeof peer;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control.bytes;
    message.msg_controllen = sizeof control.bytes;
    return message;
}

// Fills `message` to send `out` to `target` from its terminal's address.
void PrepareFrom(const OutgoingDatagram& out, sockaddr_in& target, iovec& part, PacketInfoControl& control,
                 msghdr& message) {
    part.iov_base = const_cast<std::uint8_t*>(out.datagram.data());
    part.iov_len = out.datagram.size();
    message = MessageOf(target, part, control);
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = IPPROTO_IP;
    header->cmsg_type = IP_PKTINFO;
    header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    info.ipi_spec_dst.s_addr = htonl(out.from);
    std::memcpy(CMSG_DATA(header), &info, sizeof info);
}

// Waits until `fd` can take another datagram; false after a second.
bool WaitWritable(int fd) {
    pollfd watch{fd, POLLOUT, 0};
    for (;;) {
        const int ready = ::poll(&watch, 1, 1000);
        if (ready > 0) {
            return true;
        }
        if (ready == 0 || errno != EINTR) {
            return false;
        }
    }
}

}  // namespace

int ReceiveWaiting(int fd, const DatagramVisitor& visit) {
    return ReceiveWaitingAddressed(fd, [&](Ipv4 sender, std::uint16_t port, Ipv4,
                                           std::span<const std::uint8_t> datagram) { visit(sender, port, datagram); });
}

int ReceiveWaitingAddressed(int fd, const AddressedDatagramVisitor& visit) {
    // Larger than any UDP datagram, so that none is cut.
    std::uint8_t buffer[65536];
    for (;;) {
        sockaddr_in from{};
        iovec part{buffer, sizeof buffer};
        PacketInfoControl control;
        msghdr message = MessageOf(from, part, control);
        const ssize_t got = ::recvmsg(fd, &message, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : errno;
        }
        // A socket without IP_PKTINFO tells no destination; 255.255.255.255
        // stands for "whoever hears it".
        Ipv4 destination = 0xFFFFFFFFu;
        for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_level == IPPROTO_IP && header->cmsg_type == IP_PKTINFO) {
                in_pktinfo info{};
                std::memcpy(&info, CMSG_DATA(header), sizeof info);
                destination = ntohl(info.ipi_addr.s_addr);
            }
        }
        visit(ntohl(from.sin_addr.s_addr), ntohs(from.sin_port), destination,
              std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(got)));
    }
}

int SendTo(int fd, std::span<const std::uint8_t> datagram, Ipv4 to, std::uint16_t port) {
    const sockaddr_in target = Target(to, port);
    for (;;) {
        const ssize_t sent = ::sendto(fd, datagram.data(), datagram.size(), 0,
                                      reinterpret_cast<const sockaddr*>(&target), sizeof target);
        if (sent >= 0) {
            return 0;
        }
        if (errno != EINTR) {
            return errno;
        }
    }
}

int SendFrom(int fd, const OutgoingDatagram& datagram, std::uint16_t port) {
    const BatchSent result = SendBatchFrom(fd, std::span(&datagram, 1), port);
    return result.error;
}

BatchSent SendBatchFrom(int fd, std::span<const OutgoingDatagram> batch, std::uint16_t port) {
    constexpr std::size_t kPerCall = 256;
    sockaddr_in targets[kPerCall];
    iovec parts[kPerCall];
    PacketInfoControl controls[kPerCall];
    mmsghdr messages[kPerCall];
    BatchSent result;
    int waits = 0;
    while (result.sent < batch.size()) {
        const std::size_t count = std::min(kPerCall, batch.size() - result.sent);
        for (std::size_t i = 0; i < count; ++i) {
            const OutgoingDatagram& out = batch[result.sent + i];
            targets[i] = Target(out.to, port);
            messages[i] = mmsghdr{};
            PrepareFrom(out, targets[i], parts[i], controls[i], messages[i].msg_hdr);
        }
        const int sent = ::sendmmsg(fd, messages, static_cast<unsigned>(count), 0);
        if (sent > 0) {
            result.sent += static_cast<std::size_t>(sent);
            continue;
        }
        if (errno == EINTR) {
            continue;
        }
        // A full send buffer drains within milliseconds on a virtual LAN;
        // a full device queue (ENOBUFS) is not polled for, so it gets short
        // pauses, a second's worth at most.
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && waits++ < 1000 && WaitWritable(fd)) {
            continue;
        }
        if (errno == ENOBUFS && waits++ < 1000) {
            ::poll(nullptr, 0, 1);
            continue;
        }
        result.error = errno;
        return result;
    }
    return result;
}

}  // namespace ostrabel::terminal
