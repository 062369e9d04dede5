#include "terminal_lan.h"

#include <arpa/inet.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "frame.h"

namespace ostrabel::terminal {
namespace {

constexpr std::uint16_t kPort = wire::kLinkPort;
constexpr Ipv4 kBroadcast = 0xFFFFFFFFu;
// Tags of the two fds that are not terminal sockets.
constexpr std::uint64_t kSignalTag = ~std::uint64_t{0};
constexpr std::uint64_t kStdinTag = ~std::uint64_t{0} - 1;
constexpr std::uint64_t kNetnsTag = ~std::uint64_t{0} - 2;
// Unasked frames carry a reply's shape: this command byte and a status.  With
// two data bytes or more it is no 0x29 command that a terminal would act on.
constexpr std::uint8_t kUnaskedCommand = CmdSetServerAddress;

// 198.18.0.0/15, the network of the virtual LAN's hosts.
bool InTestNetwork(Ipv4 address) { return (address & 0xFFFE0000u) == 0xC6120000u; }

std::string Endpoint(Ipv4 address, std::uint16_t port) {
    return Ipv4Text(address) + ":" + std::to_string(port);
}

std::string FrameProblem(std::span<const std::uint8_t> datagram, std::size_t offset) {
    switch (frame::CheckFrameAt(datagram, offset)) {
        case frame::FrameCheck::TooShort: return "fewer than 11 bytes left";
        case frame::FrameCheck::BadLength: return "length field out of range";
        case frame::FrameCheck::Truncated: return "frame runs past the end of the datagram";
        case frame::FrameCheck::BadCheckByte: return "wrong check byte";
        case frame::FrameCheck::Valid: break;
    }
    return "valid";
}

// As many descriptors as the hard limit allows: a LAN of 250 terminals needs
// more than some defaults give.
void RaiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

}  // namespace

TerminalLan::TerminalLan(const Config& config, EventLog& log)
    : log_(log), random_(std::random_device{}()) {
    RaiseDescriptorLimit();
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll_ < 0) {
        throw std::runtime_error(std::string("cannot create an epoll instance: ") +
                                 std::strerror(errno));
    }
    terminals_.reserve(config.terminals.size());
    for (const TerminalSetup& setup : config.terminals) {
        Terminal t;
        t.setup = setup;
        t.mac = setup.knobs.mac ? *setup.knobs.mac : DefaultMac(setup.index);
        home_.visit(setup.ns, [&] {
            t.fd = OpenTerminalSocket(setup.ns);
            try {
                t.eth0 = ReadEth0(t.fd, setup.ns);
            } catch (...) {
                ::close(t.fd);
                throw;
            }
        });
        // A terminal starts out as the LAN made it: its own address and mask,
        // the PC's network's first host as gateway and server.
        t.settings.clientIp = t.eth0.address;
        t.settings.mask = t.eth0.mask;
        t.settings.gateway = (t.eth0.address & t.eth0.mask) | 1;
        t.settings.serverIp = t.settings.gateway;
        terminals_.push_back(std::move(t));
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = terminals_.size() - 1;
        if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, terminals_.back().fd, &ev) != 0) {
            throw std::runtime_error(std::string("cannot watch a socket: ") + std::strerror(errno));
        }
    }
    refreshFellows();
    const auto now = Clock::now();
    for (std::size_t i = 0; i < terminals_.size(); ++i) {
        if (terminals_[i].setup.knobs.unaskedMs > 0) {
            schedule({now + std::chrono::milliseconds(terminals_[i].setup.knobs.unaskedMs), 0, i,
                      true, {}, std::nullopt, 1});
        }
    }
}

TerminalLan::~TerminalLan() {
    for (const Terminal& t : terminals_) {
        if (t.fd >= 0) ::close(t.fd);
    }
    if (epoll_ >= 0) ::close(epoll_);
}

void TerminalLan::refreshFellows() {
    fellows_.clear();
    for (const Terminal& t : terminals_) {
        ++fellows_[t.eth0.address];
    }
}

JsonLine TerminalLan::eventFor(const std::string& event, const Terminal& t) const {
    JsonLine line = log_.begin(event);
    line.add("terminal", t.setup.index).add("ns", t.setup.ns);
    return line;
}

void TerminalLan::logIgnored(const Terminal& t, const std::string& reason) {
    log_.write(eventFor("ignored", t).add("reason", reason));
}

JsonLine TerminalLan::settingsJson(const Terminal& t) const {
    JsonLine s;
    s.add("client_ip", Ipv4Text(t.settings.clientIp))
        .add("client_port", static_cast<int>(t.settings.clientPort))
        .add("gateway", Ipv4Text(t.settings.gateway))
        .add("mask", Ipv4Text(t.settings.mask))
        .add("server_ip", Ipv4Text(t.settings.serverIp))
        .add("server_port", static_cast<int>(t.settings.serverPort))
        .add("mode", static_cast<int>(t.settings.mode));
    return s;
}

int TerminalLan::run(int signalFd, bool untilStdinCloses) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kSignalTag;
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, signalFd, &ev) != 0) {
        throw std::runtime_error(std::string("cannot watch signals: ") + std::strerror(errno));
    }
    if (untilStdinCloses) {
        ev.data.u64 = kStdinTag;
        if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, STDIN_FILENO, &ev) != 0) {
            // Regular files and /dev/null cannot be watched: they are
            // always readable, so there is no closing to wait for.
            throw std::runtime_error(
                "--until-stdin-closes needs a pipe or a terminal on standard input, not a "
                "file or /dev/null (" + std::string(std::strerror(errno)) + ")");
        }
    }
    // A terminal whose namespace is deleted (scripts/vlan down) would live on
    // in a namespace without a name, holding it alive; it leaves instead.
    const int netnsWatch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (netnsWatch >= 0 && ::inotify_add_watch(netnsWatch, "/run/netns", IN_DELETE) >= 0) {
        ev.data.u64 = kNetnsTag;
        ::epoll_ctl(epoll_, EPOLL_CTL_ADD, netnsWatch, &ev);
    }
    struct WatchCloser {
        int fd;
        ~WatchCloser() {
            if (fd >= 0) ::close(fd);
        }
    } closeWatch{netnsWatch};

    log_.write(log_.begin("ready").add("terminals", static_cast<long long>(terminals_.size())));

    epoll_event events[64];
    for (;;) {
        int timeoutMs = -1;
        if (!queue_.empty()) {
            const auto wait = queue_.top().when - Clock::now();
            const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
            timeoutMs = ms < 0 ? 0 : static_cast<int>(ms);
        }
        const int n = ::epoll_wait(epoll_, events, 64, timeoutMs);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error(std::string("epoll_wait: ") + std::strerror(errno));
        }
        for (int i = 0; i < n; ++i) {
            const std::uint64_t tag = events[i].data.u64;
            if (tag == kSignalTag) {
                signalfd_siginfo info{};
                if (::read(signalFd, &info, sizeof info) == sizeof info) {
                    log_.write(log_.begin("stopped").add("signal",
                                                         static_cast<long long>(info.ssi_signo)));
                    return 0;
                }
            } else if (tag == kNetnsTag) {
                if (const auto gone = removedNamespace(netnsWatch)) {
                    log_.write(log_.begin("stopped").add("reason", "network namespace " + *gone +
                                                                       " was removed"));
                    return 0;
                }
            } else if (tag == kStdinTag) {
                char buffer[256];
                const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
                if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
                    log_.write(log_.begin("stopped").add("reason", "standard input closed"));
                    return 0;
                }
            } else {
                receiveAll(static_cast<std::size_t>(tag));
            }
        }
        runDue();
    }
}

std::optional<std::string> TerminalLan::removedNamespace(int watchFd) const {
    alignas(inotify_event) char buffer[4096];
    std::optional<std::string> gone;
    for (;;) {
        const ssize_t got = ::read(watchFd, buffer, sizeof buffer);
        if (got <= 0) return gone;
        for (std::size_t at = 0; at + sizeof(inotify_event) <= static_cast<std::size_t>(got);) {
            inotify_event header{};
            std::memcpy(&header, buffer + at, sizeof header);
            const char* name = buffer + at + sizeof(inotify_event);
            const std::string removed(name, ::strnlen(name, header.len));
            for (const Terminal& t : terminals_) {
                if (header.len > 0 && t.setup.ns == removed) gone = removed;
            }
            at += sizeof(inotify_event) + header.len;
        }
    }
}

void TerminalLan::receiveAll(std::size_t index) {
    std::uint8_t buffer[65536];
    for (;;) {
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t got = ::recvfrom(terminals_[index].fd, buffer, sizeof buffer, 0,
                                       reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (got < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                logIgnored(terminals_[index], std::string("receive failed: ") + std::strerror(errno));
            }
            if (errno == EINTR) continue;
            return;
        }
        handleDatagram(index, from, std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(got)));
    }
}

void TerminalLan::handleDatagram(std::size_t index, const sockaddr_in& from,
                                 std::span<const std::uint8_t> datagram) {
    Terminal& t = terminals_[index];
    const Ipv4 sender = ntohl(from.sin_addr.s_addr);
    log_.write(eventFor("received", t)
                   .add("from", Endpoint(sender, ntohs(from.sin_port)))
                   .addBytes("bytes", datagram));
    // Our terminals hear each other's broadcasts, their own included; taking
    // them for requests would start a storm of answers.
    if (fellows_.count(sender) != 0) {
        logIgnored(t, "from a fellow terminal");
        return;
    }
    t.lastPc = sender;
    const auto result = frame::WalkFrames(datagram, [&](std::span<const std::uint8_t> f) {
        handleFrame(index, sender, f);
        return true;
    });
    if (result.end == frame::WalkEnd::Rejected) {
        logIgnored(t, "invalid frame at byte " + std::to_string(result.endOffset) + ": " +
                          FrameProblem(datagram, result.endOffset));
    }
}

void TerminalLan::handleFrame(std::size_t index, Ipv4 from, std::span<const std::uint8_t> f) {
    Terminal& t = terminals_[index];
    const Knobs& k = t.setup.knobs;
    const std::uint8_t command = f[frame::kCommandOffset];
    const Request request = ClassifyFrame(f, t.mac);

    if (const auto* notForUs = std::get_if<NotForUs>(&request)) {
        logIgnored(t, notForUs->reason);
        return;
    }
    if (std::holds_alternative<SearchRequest>(request)) {
        if (k.silent == Silence::Searches || k.silent == Silence::All) {
            logIgnored(t, "silent to searches");
            return;
        }
        answer(index, from, CmdDiscover, DiscoveryAnswerData(t.mac, t.settings));
        return;
    }
    if (k.silent == Silence::Commands || k.silent == Silence::All) {
        logIgnored(t, "silent to commands");
        return;
    }
    std::uint8_t status = k.status;
    if (const auto* server = std::get_if<ServerAddressRequest>(&request)) {
        const std::uint8_t outcome = applyServerAddress(t, *server);
        if (outcome != 0) status = outcome;
    } else if (const auto* client = std::get_if<ClientAddressRequest>(&request)) {
        const std::uint8_t outcome = applyClientAddress(t, *client);
        if (outcome != 0) status = outcome;
    } else if (const auto* mode = std::get_if<ModeRequest>(&request)) {
        t.settings.mode = mode->mode;
        log_.write(eventFor("applied", t)
                       .add("command", "79")
                       .addObject("settings", settingsJson(t)));
    }
    answer(index, from, command, ReplyData(status, k.replyData, k.replyLength));
}

std::uint8_t TerminalLan::applyServerAddress(Terminal& t, const ServerAddressRequest& r) {
    if (!r.address) {
        log_.write(eventFor("refused", t)
                       .add("command", "29")
                       .add("reason", "server address '" + r.addressText + "' is no IPv4 address"));
        return kStatusRefused;
    }
    t.settings.serverIp = *r.address;
    t.settings.serverPort = r.port;
    log_.write(eventFor("applied", t).add("command", "29").addObject("settings", settingsJson(t)));
    return 0;
}

std::uint8_t TerminalLan::applyClientAddress(Terminal& t, const ClientAddressRequest& r) {
    std::string problem;
    if (!r.address) {
        problem = "client address '" + r.addressText + "' is no IPv4 address";
    } else if (!r.gateway) {
        problem = "gateway '" + r.gatewayText + "' is no IPv4 address";
    } else if (!r.mask || !IsContiguousMask(*r.mask)) {
        problem = "subnet mask '" + r.maskText + "' is no contiguous IPv4 mask";
    }
    if (!problem.empty()) {
        log_.write(eventFor("refused", t).add("command", "6e").add("reason", problem));
        return kStatusRefused;
    }
    if (t.setup.knobs.moveAddress && !InTestNetwork(*r.address)) {
        // Our hosts carry test-network addresses only, so that nothing that
        // leaks from a virtual LAN can be mistaken for a real network.  The
        // terminal takes the settings and keeps its interface where it is.
        log_.write(eventFor("kept", t)
                       .add("address", Ipv4Text(t.eth0.address))
                       .add("reason", Ipv4Text(*r.address) +
                                          " lies outside the test network 198.18.0.0/15"));
    } else if (t.setup.knobs.moveAddress && *r.address != t.eth0.address &&
               (fellows_.count(*r.address) != 0 || *r.address == t.lastPc)) {
        // Taking a fellow's address or the PC's would make the terminals
        // take the PC for a fellow, or the fellow for the PC.
        log_.write(eventFor("refused", t)
                       .add("command", "6e")
                       .add("reason", Ipv4Text(*r.address) + " is in use on this LAN"));
        return kStatusRefused;
    } else if (t.setup.knobs.moveAddress) {
        const InterfaceAddress to{*r.address, *r.mask};
        try {
            MoveEth0(t.fd, t.setup.ns, to);
            home_.visit(t.setup.ns, [&] { EnsureBroadcastRoute(t.setup.ns); });
        } catch (const std::exception& e) {
            log_.write(eventFor("refused", t).add("command", "6e").add("reason", e.what()));
            return kStatusRefused;
        }
        t.eth0 = to;
        refreshFellows();
        log_.write(eventFor("moved", t)
                       .add("address", Ipv4Text(to.address))
                       .add("mask", Ipv4Text(to.mask)));
    }
    t.settings.clientIp = *r.address;
    t.settings.clientPort = r.port;
    t.settings.gateway = *r.gateway;
    t.settings.mask = *r.mask;
    log_.write(eventFor("applied", t).add("command", "6e").addObject("settings", settingsJson(t)));
    return 0;
}

void TerminalLan::answer(std::size_t index, Ipv4 requester, std::uint8_t command,
                         std::span<const std::uint8_t> data) {
    const Knobs& k = terminals_[index].setup.knobs;
    Scheduled item{};
    item.terminal = index;
    item.unasked = false;
    item.datagram = AnswerDatagram(command, data, k.badCheck, k.doubleFrame);
    item.to = k.replyTo == ReplyTo::Broadcast ? std::nullopt : std::optional<Ipv4>(requester);
    item.copies = k.answers;
    int delay = k.delayMs;
    if (k.jitterMs > 0) {
        delay += std::uniform_int_distribution<int>(0, k.jitterMs)(random_);
    }
    item.when = Clock::now() + std::chrono::milliseconds(delay);
    if (delay == 0) {
        for (int copy = 0; copy < item.copies; ++copy) send(index, item.datagram, item.to);
        return;
    }
    schedule(std::move(item));
}

void TerminalLan::schedule(Scheduled item) {
    item.order = order_++;
    queue_.push(std::move(item));
}

void TerminalLan::runDue() {
    const auto now = Clock::now();
    while (!queue_.empty() && queue_.top().when <= now) {
        Scheduled item = queue_.top();
        queue_.pop();
        if (item.unasked) {
            Terminal& t = terminals_[item.terminal];
            const Knobs& k = t.setup.knobs;
            const auto data = ReplyData(k.status, k.replyData, k.replyLength);
            const auto datagram = frame::BuildFrame(kUnaskedCommand, data);
            const bool broadcast = k.replyTo == ReplyTo::Broadcast || !t.lastPc;
            log_.write(eventFor("unasked", t));
            send(item.terminal, datagram, broadcast ? std::nullopt : t.lastPc);
            item.when += std::chrono::milliseconds(k.unaskedMs);
            if (item.when < now) item.when = now;
            schedule(std::move(item));
        } else {
            for (int copy = 0; copy < item.copies; ++copy) {
                send(item.terminal, item.datagram, item.to);
            }
        }
    }
}

void TerminalLan::send(std::size_t index, std::span<const std::uint8_t> datagram,
                       std::optional<Ipv4> to) {
    const Terminal& t = terminals_[index];
    auto attempt = [&](Ipv4 address) {
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_port = htons(kPort);
        target.sin_addr.s_addr = htonl(address);
        for (;;) {
            const ssize_t sent = ::sendto(t.fd, datagram.data(), datagram.size(), 0,
                                          reinterpret_cast<const sockaddr*>(&target), sizeof target);
            if (sent >= 0 || errno != EINTR) return sent >= 0 ? 0 : errno;
        }
    };
    const Ipv4 first = to ? *to : kBroadcast;
    int error = attempt(first);
    if (error == ENETUNREACH && to) {
        // A terminal moved to another network has no route back to the PC,
        // but it still reaches every host on its segment by broadcast, as a
        // real device would answer in that case.
        log_.write(eventFor("unreachable", t)
                       .add("to", Endpoint(first, kPort))
                       .add("reason", "no route; answering by broadcast instead"));
        error = attempt(kBroadcast);
        if (error == 0) {
            log_.write(eventFor("sent", t).add("to", Endpoint(kBroadcast, kPort)).addBytes("bytes", datagram));
            return;
        }
    }
    if (error == 0) {
        log_.write(eventFor("sent", t).add("to", Endpoint(first, kPort)).addBytes("bytes", datagram));
    } else {
        log_.write(eventFor("send-failed", t)
                       .add("to", Endpoint(first, kPort))
                       .add("reason", std::strerror(error))
                       .addBytes("bytes", datagram));
    }
}

}  // namespace ostrabel::terminal
