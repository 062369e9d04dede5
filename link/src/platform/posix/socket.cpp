// UDP sockets on POSIX.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/if_packet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <cstring>
#include <string>
#include <vector>

#include "src/platform/platform.h"

namespace ostrabel::platform {
namespace {

int Fd(SocketHandle socket) { return static_cast<int>(socket); }

sockaddr_in ToSockaddr(const Ipv4Endpoint& endpoint) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(endpoint.port);
    std::memcpy(&address.sin_addr.s_addr, endpoint.address.data(), 4);
    return address;
}

timeval ToTimeval(int milliseconds) {
    timeval tv{};
    tv.tv_sec = milliseconds / 1000;
    tv.tv_usec = (milliseconds % 1000) * 1000;
    return tv;
}

}  // namespace

// POSIX sockets need no start.
bool SocketLayer::Start() {
    started_ = true;
    return true;
}

void SocketLayer::Finish() { started_ = false; }

SocketHandle OpenUdpSocket() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    return fd < 0 ? kNoSocket : fd;
}

bool BindSocket(SocketHandle socket, const Ipv4Endpoint& local) {
    if (socket == kNoSocket) {
        return false;
    }
    const sockaddr_in address = ToSockaddr(local);
    return ::bind(Fd(socket), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

void StopSocket(SocketHandle socket) {
    if (socket == kNoSocket) {
        return;
    }
    // On an unconnected UDP socket Linux reports ENOTCONN, yet it marks the
    // socket shut down and wakes every thread blocked in a receive on it.
    ::shutdown(Fd(socket), SHUT_RDWR);
    // /dev/null in the socket's place closes the socket (and frees its port)
    // while the number stays taken: socket calls on it fail at once with
    // ENOTSOCK, and it cannot be handed out again, so a late caller never
    // reaches some other object that reused it.
    const int placeholder = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (placeholder >= 0) {
        ::dup3(placeholder, Fd(socket), O_CLOEXEC);
        ::close(placeholder);
    }
}

void ReleaseSocket(SocketHandle socket) {
    if (socket != kNoSocket) {
        ::close(Fd(socket));
    }
}

bool SetSendTimeout(SocketHandle socket, int milliseconds) {
    const timeval tv = ToTimeval(milliseconds);
    return ::setsockopt(Fd(socket), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0;
}

bool SetReceiveTimeout(SocketHandle socket, int milliseconds) {
    const timeval tv = ToTimeval(milliseconds);
    return ::setsockopt(Fd(socket), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
}

int SetReceiveBuffer(SocketHandle socket, int bytes) {
    // SO_RCVBUFFORCE passes the system's ceiling (net.core.rmem_max) when the
    // process may (CAP_NET_ADMIN); otherwise the plain option gives as much as
    // the ceiling allows.
    if (::setsockopt(Fd(socket), SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0) {
        ::setsockopt(Fd(socket), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    }
    int granted = 0;
    socklen_t size = sizeof granted;
    if (::getsockopt(Fd(socket), SOL_SOCKET, SO_RCVBUF, &granted, &size) != 0) {
        return 0;
    }
    return granted;
}

void SetSendBuffer(SocketHandle socket, int bytes) {
    ::setsockopt(Fd(socket), SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
}

void SetBroadcast(SocketHandle socket, bool on) {
    const int value = on ? 1 : 0;
    ::setsockopt(Fd(socket), SOL_SOCKET, SO_BROADCAST, &value, sizeof value);
}

void SetBlocking(SocketHandle socket) {
    const int flags = ::fcntl(Fd(socket), F_GETFL);
    if (flags >= 0) {
        ::fcntl(Fd(socket), F_SETFL, flags & ~O_NONBLOCK);
    }
}

namespace {

// What a failed receive call means; `error` is its errno.
ReceiveOutcome FailedReceive(int error, bool waited) {
    switch (error) {
        case EAGAIN:
#if EWOULDBLOCK != EAGAIN
        case EWOULDBLOCK:
#endif
            // A blocking receive says so when its time-out has passed.
            return waited ? ReceiveOutcome::TimedOut : ReceiveOutcome::Nothing;
        case EINTR: return ReceiveOutcome::Nothing;
        // The stop put /dev/null in the socket's place.
        case ENOTSOCK:
        case EBADF: return ReceiveOutcome::Stopped;
        default: return ReceiveOutcome::Error;
    }
}

}  // namespace

Received ReceiveDatagram(SocketHandle socket, std::span<std::uint8_t> buffer, Ipv4Endpoint& sender) {
    sockaddr_in from{};
    socklen_t fromSize = sizeof from;
    // MSG_TRUNC makes the call report the datagram's real size, so that one
    // longer than the buffer is recognised and dropped rather than cut.
    const ssize_t n =
        ::recvfrom(Fd(socket), buffer.data(), buffer.size(), MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &fromSize);
    if (n < 0) {
        const int error = errno;
        const ReceiveOutcome outcome = FailedReceive(error, true);
        return {outcome, 0, outcome == ReceiveOutcome::Error ? error : 0};
    }
    if (n == 0) {
        // A shut-down socket wakes its receivers with nothing from nobody; an
        // empty datagram has a sender.
        const bool fromSomeone = fromSize >= sizeof from && from.sin_family == AF_INET;
        return {fromSomeone ? ReceiveOutcome::Nothing : ReceiveOutcome::Stopped, 0};
    }
    if (static_cast<std::size_t>(n) > buffer.size()) {
        return {ReceiveOutcome::TooLong, 0};
    }
    std::memcpy(sender.address.data(), &from.sin_addr.s_addr, 4);
    sender.port = ntohs(from.sin_port);
    return {ReceiveOutcome::Datagram, static_cast<std::size_t>(n)};
}

bool SendDatagram(SocketHandle socket, const Ipv4Endpoint& destination, std::span<const std::uint8_t> bytes) {
    const sockaddr_in address = ToSockaddr(destination);
    return ::sendto(Fd(socket), bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&address),
                    sizeof address) >= 0;
}

struct DatagramBatch::Impl {
    std::size_t datagramSize;
    std::vector<std::uint8_t> buffer;
    std::vector<iovec> vectors;
    std::vector<sockaddr_in> from;
    std::vector<mmsghdr> headers;
    std::vector<Ipv4Endpoint> senders;
    std::vector<std::size_t> sizes;
    std::vector<bool> truncated;
    // Room for each datagram's IP_PKTINFO, which names the interface that it
    // came in on, and the index read from it (0: not known).
    static constexpr std::size_t kControlSize = CMSG_SPACE(sizeof(in_pktinfo));
    std::vector<std::uint8_t> control;
    std::vector<unsigned> arrivals;
};

DatagramBatch::DatagramBatch(std::size_t count, std::size_t datagramSize) : impl_(std::make_unique<Impl>()) {
    Impl& b = *impl_;
    b.datagramSize = datagramSize;
    b.buffer.resize(count * datagramSize);
    b.vectors.resize(count);
    b.from.resize(count);
    b.headers.resize(count);
    b.senders.resize(count);
    b.sizes.resize(count);
    b.truncated.resize(count);
    b.control.resize(count * Impl::kControlSize);
    b.arrivals.resize(count);
}

DatagramBatch::~DatagramBatch() = default;

namespace {

// The socket's receive time-out as poll takes it: -1 for none, 0 for a
// socket that is no longer one (stopped: the receive then ends at once).
int ReceiveTimeoutMs(int fd) {
    timeval tv{};
    socklen_t size = sizeof tv;
    if (::getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, &size) != 0) {
        return 0;
    }
    const long long ms = static_cast<long long>(tv.tv_sec) * 1000 + (tv.tv_usec + 999) / 1000;
    return ms == 0 ? -1 : static_cast<int>(std::min<long long>(ms, std::numeric_limits<int>::max()));
}

}  // namespace

DatagramBatch::Outcome DatagramBatch::Receive(SocketHandle socket, bool wait, const AddressNotices* notices) {
    Impl& b = *impl_;
    for (std::size_t i = 0; i < b.headers.size(); ++i) {
        b.vectors[i] = {b.buffer.data() + i * b.datagramSize, b.datagramSize};
        b.headers[i] = {};
        b.headers[i].msg_hdr.msg_name = &b.from[i];
        b.headers[i].msg_hdr.msg_namelen = sizeof(sockaddr_in);
        b.headers[i].msg_hdr.msg_iov = &b.vectors[i];
        b.headers[i].msg_hdr.msg_iovlen = 1;
        b.headers[i].msg_hdr.msg_control = b.control.data() + i * Impl::kControlSize;
        b.headers[i].msg_hdr.msg_controllen = Impl::kControlSize;
    }
    // MSG_WAITFORONE: block for the first datagram only, then take what is
    // already queued.  MSG_TRUNC makes each length the datagram's real size,
    // so that one longer than its slot is recognised.
    const auto receive = [&](int flags) {
        return ::recvmmsg(Fd(socket), b.headers.data(), static_cast<unsigned>(b.headers.size()), flags, nullptr);
    };
    const auto failed = [](int error, bool waited) {
        const ReceiveOutcome outcome = FailedReceive(error, waited);
        return Outcome{outcome, 0, outcome == ReceiveOutcome::Error ? error : 0};
    };
    int n = 0;
    if (wait && notices != nullptr && notices->Available()) {
        // What is queued already is taken at once.  Otherwise the wait ends
        // at a datagram, at the time-out, at the stop (a shut-down socket is
        // readable) or at a notice, which the caller drains before it waits
        // again: the kernel's filter of this machine's addresses is then
        // brought up to date before another host's datagram can be dropped
        // by the old one.
        n = receive(MSG_TRUNC | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd entries[2] = {{Fd(socket), POLLIN, 0}, {static_cast<int>(notices->WaitHandle()), POLLIN, 0}};
            const int ready = ::poll(entries, 2, ReceiveTimeoutMs(Fd(socket)));
            if (ready < 0) {
                const int error = errno;
                return error == EINTR ? Outcome{} : Outcome{ReceiveOutcome::Error, 0, error};
            }
            if (ready == 0) {
                return {ReceiveOutcome::TimedOut};
            }
            if (entries[0].revents == 0) {
                return {ReceiveOutcome::Notice};
            }
            n = receive(MSG_TRUNC | MSG_DONTWAIT);
            if (n < 0) {
                // Readable, yet nothing to take (a datagram that failed its
                // checksum is dropped only now): nothing, not a time-out.
                return failed(errno, false);
            }
        } else if (n < 0) {
            return failed(errno, false);
        }
    } else {
        n = receive(MSG_TRUNC | (wait ? MSG_WAITFORONE : MSG_DONTWAIT));
        if (n < 0) {
            return failed(errno, wait);
        }
    }
    // A shut-down socket gives empty datagrams from nobody (an empty
    // datagram from a host has its sender): the batch ends before the first.
    std::size_t count = 0;
    while (count < static_cast<std::size_t>(n) &&
           (b.headers[count].msg_len > 0 || b.headers[count].msg_hdr.msg_namelen >= sizeof(sockaddr_in))) {
        ++count;
    }
    if (count == 0) {
        return {ReceiveOutcome::Stopped};
    }
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t size = b.headers[i].msg_len;
        b.truncated[i] = size > b.datagramSize || (b.headers[i].msg_hdr.msg_flags & MSG_TRUNC) != 0;
        b.sizes[i] = std::min(size, b.datagramSize);
        std::memcpy(b.senders[i].address.data(), &b.from[i].sin_addr.s_addr, 4);
        b.senders[i].port = ntohs(b.from[i].sin_port);
        b.arrivals[i] = 0;
        msghdr& header = b.headers[i].msg_hdr;
        for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                in_pktinfo info{};
                std::memcpy(&info, CMSG_DATA(c), sizeof info);
                b.arrivals[i] = static_cast<unsigned>(info.ipi_ifindex);
            }
        }
    }
    return {ReceiveOutcome::Datagram, count};
}

std::span<const std::uint8_t> DatagramBatch::Bytes(std::size_t i) const {
    return {impl_->buffer.data() + i * impl_->datagramSize, impl_->sizes[i]};
}

bool DatagramBatch::Truncated(std::size_t i) const { return impl_->truncated[i]; }

const Ipv4Endpoint& DatagramBatch::Sender(std::size_t i) const { return impl_->senders[i]; }

unsigned DatagramBatch::ArrivalInterface(std::size_t i) const { return impl_->arrivals[i]; }

bool ReportArrivalInterface(SocketHandle socket) {
    const int on = 1;
    return ::setsockopt(Fd(socket), IPPROTO_IP, IP_PKTINFO, &on, sizeof on) == 0;
}

bool SendBroadcastVia(SocketHandle socket, unsigned interfaceIndex, const Ipv4Address& source, std::uint16_t port,
                      std::span<const std::uint8_t> bytes) {
    sockaddr_in destination = ToSockaddr({{255, 255, 255, 255}, port});
    iovec vector{const_cast<std::uint8_t*>(bytes.data()), bytes.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    msghdr message{};
    message.msg_name = &destination;
    message.msg_namelen = sizeof destination;
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    // IP_PKTINFO names the interface (and the source address on it): the
    // kernel then sends a limited broadcast out of that interface, where a
    // plain send would follow the route of 255.255.255.255 to one of them.
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = IPPROTO_IP;
    header->cmsg_type = IP_PKTINFO;
    header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    info.ipi_ifindex = static_cast<int>(interfaceIndex);
    std::memcpy(&info.ipi_spec_dst.s_addr, source.data(), 4);
    std::memcpy(CMSG_DATA(header), &info, sizeof info);
    return ::sendmsg(Fd(socket), &message, 0) >= 0;
}

bool SetSenderFilter(SocketHandle socket, std::span<const Ipv4Address> addresses) {
    // A classic BPF program.  First, whatever the kernel looped back: every
    // datagram that this machine sends by broadcast comes back to its own
    // sockets through the loopback path (dev_loopback_xmit), marked as
    // PACKET_LOOPBACK, and nothing that arrives from another host ever is.
    // That needs no address at all, so it holds even for an address that
    // was added, sent from and removed before the list below could follow.
    // Then the IPv4 source address (SKF_NET_OFF reaches the network header
    // from a UDP socket's filter), compared with each address in turn: what
    // the machine sends to itself without a broadcast (to one of its own
    // addresses, over the loopback interface) is marked as any host's
    // datagram.  A jump reaches at most 255 instructions ahead, which bounds
    // the list.
    constexpr std::size_t kMaxAddresses = 250;
    const bool fits = addresses.size() <= kMaxAddresses;
    const auto n = static_cast<std::uint8_t>(fits ? addresses.size() : 0);
    std::vector<sock_filter> program;
    program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, static_cast<std::uint32_t>(SKF_AD_OFF + SKF_AD_PKTTYPE)));
    // To the "drop" at the end: past the load, the comparisons and the "keep".
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, PACKET_LOOPBACK, static_cast<std::uint8_t>(n + 2), 0));
    program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, static_cast<std::uint32_t>(SKF_NET_OFF + 12)));
    for (std::uint8_t k = 0; k < n; ++k) {
        const Ipv4Address& a = addresses[k];
        const std::uint32_t value = static_cast<std::uint32_t>(a[0]) << 24 | static_cast<std::uint32_t>(a[1]) << 16 |
                                    static_cast<std::uint32_t>(a[2]) << 8 | a[3];
        program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, value, static_cast<std::uint8_t>(n - k), 0));
    }
    program.push_back(BPF_STMT(BPF_RET | BPF_K, 0xFFFFFFFFu));  // keep all of it
    program.push_back(BPF_STMT(BPF_RET | BPF_K, 0));            // drop
    sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
    const bool attached = ::setsockopt(Fd(socket), SOL_SOCKET, SO_ATTACH_FILTER, &filter, sizeof filter) == 0;
    if (!attached) {
        const int unused = 0;  // the option takes no value, yet the call wants one
        ::setsockopt(Fd(socket), SOL_SOCKET, SO_DETACH_FILTER, &unused, sizeof unused);
    }
    return attached && fits;
}

bool WaitReadable(SocketHandle socket, int timeoutMs) {
    pollfd entry{};
    entry.fd = Fd(socket);
    entry.events = POLLIN;
    return ::poll(&entry, 1, timeoutMs) > 0 && (entry.revents & POLLIN) != 0;
}

std::string LastSocketErrorText() { return std::strerror(errno); }

std::string SocketErrorText(int error) { return std::strerror(error); }

std::optional<Ipv4Address> ParseIpv4(const char* text) {
    in_addr value{};
    if (text == nullptr || ::inet_aton(text, &value) == 0) {
        return std::nullopt;
    }
    Ipv4Address address{};
    std::memcpy(address.data(), &value.s_addr, 4);
    return address;
}

}  // namespace ostrabel::platform
