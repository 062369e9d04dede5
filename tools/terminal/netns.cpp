#include "netns.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "wire/wire.h"

namespace ostrabel::terminal {
namespace {

constexpr std::uint16_t kTerminalPort = wire::kLinkPort;
constexpr char kInterface[] = "eth0";

// Reads errno at the moment of the call, so where a descriptor must be closed before throwing, the
// text is taken first: close may overwrite errno.
std::string Errno() { return std::strerror(errno); }

// Namespaces are compared by inode number: two paths to the same namespace give the same one. 0
// stands for a path that cannot be read.
ino_t InodeOf(const char* path) {
    struct stat st {};
    return ::stat(path, &st) == 0 ? st.st_ino : 0;
}

ifreq InterfaceRequest() {
    ifreq request{};
    // The size counts the terminating zero: 5 bytes for "eth0".
    std::memcpy(request.ifr_name, kInterface, sizeof kInterface);
    return request;
}

void PutAddress(sockaddr& target, Ipv4 address) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_addr.s_addr = htonl(address);
    std::memcpy(&target, &in, sizeof in);
}

Ipv4 GetAddress(const sockaddr& source) {
    sockaddr_in in{};
    std::memcpy(&in, &source, sizeof in);
    return ntohl(in.sin_addr.s_addr);
}

// Closes the descriptor on every way out of the rtnetlink functions, which can throw at many
// points. Copying is deleted because two owners would close the same number twice.
class FdCloser {
public:
    explicit FdCloser(int fd) : fd_(fd) {}
    ~FdCloser() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    FdCloser(const FdCloser&) = delete;
    FdCloser& operator=(const FdCloser&) = delete;

private:
    int fd_;
};

}  // namespace

// Must be built while the thread is still in its starting namespace. The open descriptor is the
// way back for goHome, and the inode lets visit recognise that namespace under another name. The
// path says thread-self because setns moves one thread, not the process.
HomeNamespace::HomeNamespace()
    : fd_(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC)), inode_(InodeOf("/proc/thread-self/ns/net")) {
    if (fd_ < 0 || inode_ == 0) {
        throw std::runtime_error("cannot read this program's own network namespace: " + Errno());
    }
}

HomeNamespace::~HomeNamespace() { ::close(fd_); }

void HomeNamespace::GoHome() const {
    if (::setns(fd_, CLONE_NEWNET) != 0) {
        // Staying in a terminal's namespace would make the next terminal's
        // socket in the wrong place; there is no safe way on.
        throw std::runtime_error("cannot return to the program's own network namespace: " + Errno());
    }
}

void HomeNamespace::Visit(const std::string& name, const std::function<void()>& body) const {
    if (name.find('/') != std::string::npos || name == "." || name == "..") {
        throw std::runtime_error("'" + name + "' is not a network namespace name");
    }
    const std::string path = "/run/netns/" + name;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw std::runtime_error("no network namespace named " + name + " (" + path + ": " + Errno() + ")");
    }
    const int entered = ::setns(fd, CLONE_NEWNET);
    const std::string why = Errno();
    ::close(fd);
    if (entered != 0) {
        throw std::runtime_error("cannot enter the network namespace " + name + ": " + why);
    }
    try {
        const ino_t here = InodeOf("/proc/thread-self/ns/net");
        const ino_t init = InodeOf("/proc/1/ns/net");  // unreadable in some sandboxes
        if (here == 0) {
            throw std::runtime_error("cannot read the network namespace " + name);
        }
        if (here == inode_) {
            throw std::runtime_error("refusing to serve a terminal in " + name +
                                     ": it is the network namespace this program started in; "
                                     "terminals live only in namespaces of a virtual LAN");
        }
        if (init != 0 && here == init) {
            throw std::runtime_error("refusing to serve a terminal in " + name +
                                     ": it is the machine's own network namespace");
        }
        body();
    } catch (...) {
        GoHome();
        throw;
    }
    GoHome();
}

// Run this inside the terminal's namespace. The caller owns the returned descriptor, which never
// blocks. A second socket on the same port in one namespace fails at bind, as no address reuse is
// asked for.
int OpenTerminalSocket(const std::string& ns) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw std::runtime_error(ns + ": cannot make a UDP socket: " + Errno());
    }
    const int on = 1;
    // Linux refuses a send to a broadcast address with EACCES unless this option is set.
    if (::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
        const std::string why = Errno();
        ::close(fd);
        throw std::runtime_error(ns + ": cannot allow broadcasts: " + why);
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(kTerminalPort);
    // Binding to any address lets the socket hear broadcasts as well as unicast frames, and keeps
    // it valid when MoveEth0 changes the address.
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        const std::string why = Errno();
        ::close(fd);
        throw std::runtime_error(ns + ": cannot bind UDP port 5002: " + why);
    }
    return fd;
}

int OpenCrowdSocket(const std::string& ns) {
    const int fd = OpenTerminalSocket(ns);
    const int on = 1;
    // One socket serves all addresses of the crowd, so the destination delivered with each
    // datagram is what tells which terminal was meant. That makes a failure here fatal, unlike the
    // options below.
    if (::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0) {
        const std::string why = Errno();
        ::close(fd);
        throw std::runtime_error(ns + ": cannot ask for the destination of datagrams: " + why);
    }
    // Every answer leaves from its terminal's own address; a transparent
    // socket (root may make one) spares the kernel the search for that
    // address among the crowd's thousands on every send.  The addresses are
    // the crowd's own, read from eth0, so nothing is lost by not checking.
    ::setsockopt(fd, IPPROTO_IP, IP_TRANSPARENT, &on, sizeof on);
    // Room for 10 000 answers at once, whichever way they go: the forced
    // size where the process may (root, as the virtual LAN is), else what
    // the system allows.  Smaller buffers only cost answers, so a refusal is
    // no error.
    const int size = 8 << 20;
    // Each pair holds the forced option and its plain fallback, tried only when the first is
    // refused. 8 << 20 is 8,388,608 bytes, or about 838 for each of 10 000 answers.
    for (const auto& [forced, plain] : {std::pair{SO_SNDBUFFORCE, SO_SNDBUF}, std::pair{SO_RCVBUFFORCE, SO_RCVBUF}}) {
        if (::setsockopt(fd, SOL_SOCKET, forced, &size, sizeof size) != 0) {
            ::setsockopt(fd, SOL_SOCKET, plain, &size, sizeof size);
        }
    }
    return fd;
}

// Asks rtnetlink for a dump, because the ioctl in ReadEth0 yields a single address. The result
// holds one entry per IPv4 address of eth0, in the order the kernel lists them, and may be empty.
std::vector<InterfaceAddress> ReadEth0Addresses(const std::string& ns) {
    const unsigned index = ::if_nametoindex(kInterface);
    if (index == 0) {
        throw std::runtime_error(ns + ": no interface eth0: " + Errno());
    }
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) {
        throw std::runtime_error(ns + ": cannot open rtnetlink: " + Errno());
    }
    FdCloser closer(fd);
    struct {
        nlmsghdr header;
        ifaddrmsg address;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = RTM_GETADDR;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.address.ifa_family = AF_INET;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, &request, sizeof request, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) < 0) {
        throw std::runtime_error(ns + ": cannot ask rtnetlink for the addresses: " + Errno());
    }
    std::vector<InterfaceAddress> found;
    std::vector<char> buffer(1 << 16);
    // A dump may span several datagrams, each with several messages. The outer loop receives, the
    // inner one walks the messages, and only NLMSG_DONE ends the list normally.
    for (;;) {
        const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::runtime_error(ns + ": cannot read the addresses from rtnetlink: " + Errno());
        }
        // Walked by offsets and copies rather than the NLMSG_ and RTA_
        // macros, whose casts the compiler's strict warnings refuse.
        const std::size_t end = static_cast<std::size_t>(got);
        for (std::size_t at = 0; at + sizeof(nlmsghdr) <= end;) {
            nlmsghdr header{};
            std::memcpy(&header, buffer.data() + at, sizeof header);
            // A length shorter than the header could leave `at` standing still forever, and one
            // past the end would read bytes that were not received.
            if (header.nlmsg_len < sizeof header || at + header.nlmsg_len > end) {
                break;
            }
            if (header.nlmsg_type == NLMSG_DONE) {
                return found;
            }
            if (header.nlmsg_type == NLMSG_ERROR) {
                throw std::runtime_error(ns + ": rtnetlink refused to list the addresses");
            }
            const std::size_t body = at + NLMSG_HDRLEN;
            // Messages start on 4-byte boundaries while nlmsg_len is the unpadded length: a
            // message of 61 bytes puts the next one 64 bytes on.
            const std::size_t next = at + NLMSG_ALIGN(header.nlmsg_len);
            // Zeroed so that a message too short to hold an ifaddrmsg keeps family 0 and fails the
            // AF_INET test below.
            ifaddrmsg address{};
            if (header.nlmsg_type == RTM_NEWADDR && body + sizeof address <= at + header.nlmsg_len) {
                std::memcpy(&address, buffer.data() + body, sizeof address);
            }
            // The dump covers all interfaces, loopback included, hence the index test. The prefix
            // limit keeps the mask shift below in range.
            if (header.nlmsg_type == RTM_NEWADDR && address.ifa_family == AF_INET && address.ifa_index == index &&
                address.ifa_prefixlen <= 32) {
                const std::size_t last = at + header.nlmsg_len;
                for (std::size_t attr = body + NLMSG_ALIGN(sizeof address); attr + sizeof(rtattr) <= last;) {
                    rtattr attribute{};
                    std::memcpy(&attribute, buffer.data() + attr, sizeof attribute);
                    if (attribute.rta_len < sizeof attribute || attr + attribute.rta_len > last) {
                        break;
                    }
                    // IFA_LOCAL is the interface's own address; IFA_ADDRESS would be the peer's on
                    // a point-to-point link. RTA_LENGTH(4) is 8, a 4-byte header plus the address.
                    if (attribute.rta_type == IFA_LOCAL && attribute.rta_len == RTA_LENGTH(4)) {
                        std::uint32_t raw = 0;
                        std::memcpy(&raw, buffer.data() + attr + RTA_LENGTH(0), sizeof raw);
                        const unsigned bits = address.ifa_prefixlen;
                        // Prefix 24 shifts by 8 and gives 0xFFFFFF00. Prefix 0 is set apart
                        // because shifting a 32-bit value by 32 is undefined.
                        const Ipv4 mask = bits == 0 ? 0 : ~Ipv4{0} << (32 - bits);
                        found.push_back({ntohl(raw), mask});
                    }
                    attr += RTA_ALIGN(attribute.rta_len);
                }
            }
            at = next;
        }
    }
}

// The ioctls act in the namespace of `socketFd`, so the thread need not visit it.
InterfaceAddress ReadEth0(int socketFd, const std::string& ns) {
    InterfaceAddress result;
    ifreq request = InterfaceRequest();
    if (::ioctl(socketFd, SIOCGIFADDR, &request) != 0) {
        throw std::runtime_error(ns + ": eth0 has no IPv4 address: " + Errno());
    }
    result.address = GetAddress(request.ifr_addr);
    // The address and mask fields share storage in ifreq, so the address is taken out before the
    // request is used again.
    request = InterfaceRequest();
    if (::ioctl(socketFd, SIOCGIFNETMASK, &request) != 0) {
        throw std::runtime_error(ns + ": cannot read the mask of eth0: " + Errno());
    }
    result.mask = GetAddress(request.ifr_netmask);
    return result;
}

// The address goes first because setting it makes the kernel choose a mask by address class, such
// as /8 for 10.x.x.x; the second call puts the wanted mask in place. If that call fails, the
// address has already moved.
void MoveEth0(int socketFd, const std::string& ns, InterfaceAddress to) {
    ifreq request = InterfaceRequest();
    PutAddress(request.ifr_addr, to.address);
    if (::ioctl(socketFd, SIOCSIFADDR, &request) != 0) {
        throw std::runtime_error(ns + ": cannot set the address of eth0 to " + Ipv4Text(to.address) + ": " + Errno());
    }
    request = InterfaceRequest();
    PutAddress(request.ifr_netmask, to.mask);
    if (::ioctl(socketFd, SIOCSIFNETMASK, &request) != 0) {
        throw std::runtime_error(ns + ": cannot set the mask of eth0 to " + Ipv4Text(to.mask) + ": " + Errno());
    }
}

void EnsureBroadcastRoute(const std::string& ns) {
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) {
        throw std::runtime_error(ns + ": cannot open rtnetlink: " + Errno());
    }
    FdCloser closer(fd);
    const unsigned index = ::if_nametoindex(kInterface);
    if (index == 0) {
        throw std::runtime_error(ns + ": no interface eth0: " + Errno());
    }

    // RTM_NEWROUTE 255.255.255.255/32 dev eth0, scope link, table main:
    // what `ip route replace 255.255.255.255/32 dev eth0` asks for.
    struct {
        nlmsghdr header;
        rtmsg route;
        char attributes[64];
    } message{};
    message.header.nlmsg_type = RTM_NEWROUTE;
    // NLM_F_ACK makes the kernel answer on success too; without it the blocking recv below would
    // wait for a message that never comes.
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK | NLM_F_CREATE | NLM_F_REPLACE;
    message.header.nlmsg_seq = 1;
    message.route.rtm_family = AF_INET;
    message.route.rtm_dst_len = 32;
    message.route.rtm_table = RT_TABLE_MAIN;
    message.route.rtm_protocol = RTPROT_BOOT;
    message.route.rtm_scope = RT_SCOPE_LINK;
    message.route.rtm_type = RTN_UNICAST;
    std::size_t length = NLMSG_LENGTH(sizeof(rtmsg));
    // Appends one attribute at the aligned end of the message and advances `length`: 28 bytes of
    // headers, 36 after the destination, 44 after the interface. Both fit well within the 64 spare
    // bytes.
    auto addAttribute = [&](unsigned short type, const void* data, std::size_t size) {
        rtattr attribute{};
        attribute.rta_type = type;
        attribute.rta_len = static_cast<unsigned short>(RTA_LENGTH(size));
        char* at = reinterpret_cast<char*>(&message) + NLMSG_ALIGN(length);
        std::memcpy(at, &attribute, sizeof attribute);
        std::memcpy(at + RTA_LENGTH(0), data, size);
        length = NLMSG_ALIGN(length) + RTA_ALIGN(attribute.rta_len);
    };
    // All ones reads the same in either byte order, so no htonl is needed.
    const std::uint32_t destination = 0xFFFFFFFFu;
    addAttribute(RTA_DST, &destination, sizeof destination);
    const std::uint32_t outInterface = index;
    addAttribute(RTA_OIF, &outInterface, sizeof outInterface);
    message.header.nlmsg_len = static_cast<std::uint32_t>(length);

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, &message, length, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) < 0) {
        throw std::runtime_error(ns + ": cannot ask for the broadcast route: " + Errno());
    }
    alignas(nlmsghdr) char reply[512];
    const ssize_t got = ::recv(fd, reply, sizeof reply, 0);
    // The bound is cast to signed so that a failed recv, -1, counts as too short instead of
    // turning into a huge unsigned number.
    if (got < static_cast<ssize_t>(NLMSG_LENGTH(sizeof(nlmsgerr)))) {
        throw std::runtime_error(ns + ": no answer from rtnetlink about the broadcast route");
    }
    nlmsghdr answer{};
    std::memcpy(&answer, reply, sizeof answer);
    // An acknowledgement is also an NLMSG_ERROR, with error 0. A refusal carries a negative errno,
    // hence the changed sign for strerror.
    if (answer.nlmsg_type == NLMSG_ERROR) {
        nlmsgerr error{};
        std::memcpy(&error, reply + NLMSG_HDRLEN, sizeof error);
        if (error.error != 0) {
            throw std::runtime_error(ns + ": cannot route 255.255.255.255 out of eth0: " + std::strerror(-error.error));
        }
    }
}

// Failure, for example when /run/netns does not exist, is not thrown: fd_ becomes -1 and removed()
// then returns an empty list.
NamespaceWatch::NamespaceWatch() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ >= 0 && ::inotify_add_watch(fd_, "/run/netns", IN_DELETE) < 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

NamespaceWatch::~NamespaceWatch() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

// Drains the events queued since the last call without waiting, as the descriptor does not block.
// A name deleted, made again and deleted again can appear twice.
std::vector<std::string> NamespaceWatch::removed() const {
    std::vector<std::string> names;
    // inotify fails a read whose buffer cannot hold the next event. The largest takes 16 bytes
    // plus a name of up to 256 with its zero, so 4096 holds several.
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t got = fd_ < 0 ? -1 : ::read(fd_, buffer, sizeof buffer);
        if (got <= 0) {
            return names;
        }
        for (std::size_t at = 0; at + sizeof(inotify_event) <= static_cast<std::size_t>(got);) {
            inotify_event header{};
            std::memcpy(&header, buffer + at, sizeof header);
            // Events about the watch itself, such as a queue overflow, carry no name.
            if (header.len > 0) {
                const char* name = buffer + at + sizeof(inotify_event);
                // `len` counts the zero bytes that pad the name, so strnlen finds its real end,
                // while the step to the next event uses the full `len`.
                names.emplace_back(name, ::strnlen(name, header.len));
            }
            at += sizeof(inotify_event) + header.len;
        }
    }
}

}  // namespace ostrabel::terminal
