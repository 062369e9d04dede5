#include "terminal_lan.h"

#include <sys/resource.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "event_loop.h"
#include "frame.h"
#include "terminal_socket.h"

namespace ostrabel::terminal {
namespace {

constexpr std::uint16_t kPort = wire::kLinkPort;
constexpr Ipv4 kBroadcast = 0xFFFFFFFFu;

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

std::string WithErrno(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

TerminalLan::TerminalLan(const Config& config, EventLog& log,
                         const std::function<bool()>& stopRequested)
    : log_(log), random_(std::random_device{}()) {
    RaiseDescriptorLimit();
    terminals_.reserve(config.terminals.size());
    for (const TerminalSetup& setup : config.terminals) {
        // Making hundreds of terminals takes a while on a busy machine; a
        // stop should not have to wait for all of them.
        if (stopRequested()) {
            throw StartStopped{};
        }
        Terminal t;
        t.setup = setup;
        InterfaceAddress eth0;
        homeNamespace_.visit(setup.ns, [&] {
            t.fd = OpenTerminalSocket(setup.ns);
            try {
                eth0 = ReadEth0(t.fd, setup.ns);
            } catch (...) {
                ::close(t.fd);
                throw;
            }
        });
        t.state = InitialState(setup.knobs.mac ? *setup.knobs.mac : DefaultMac(setup.index), eth0);
        terminals_.push_back(std::move(t));
    }
    countOurTerminalAddresses();
    const auto now = Clock::now();
    for (std::size_t i = 0; i < terminals_.size(); ++i) {
        if (const int period = terminals_[i].setup.knobs.unaskedMs; period > 0) {
            schedule_.add({now + std::chrono::milliseconds(period), i, true, {}});
        }
    }
}

TerminalLan::~TerminalLan() {
    for (const Terminal& t : terminals_) {
        if (t.fd >= 0) ::close(t.fd);
    }
}

void TerminalLan::countOurTerminalAddresses() {
    ourTerminalAddresses_.clear();
    for (const Terminal& t : terminals_) {
        ++ourTerminalAddresses_[t.state.eth0.address];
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

// ------------------------------------------------------------ the event loop

int TerminalLan::run(int signalFd, bool untilStdinCloses) {
    EventLoop loop;
    for (std::size_t i = 0; i < terminals_.size(); ++i) {
        if (!loop.watch(terminals_[i].fd, [this, i] { receive(i); })) {
            throw std::runtime_error(WithErrno("cannot watch a socket"));
        }
    }
    const bool watchingSignals = loop.watch(signalFd, [&] {
        signalfd_siginfo info{};
        if (::read(signalFd, &info, sizeof info) == sizeof info) {
            log_.write(log_.begin("stopped").add("signal", static_cast<long long>(info.ssi_signo)));
            loop.stop();
        }
    });
    if (!watchingSignals) {
        throw std::runtime_error(WithErrno("cannot watch signals"));
    }
    if (untilStdinCloses) {
        const bool watchingStdin = loop.watch(STDIN_FILENO, [&] {
            char buffer[256];
            const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
                log_.write(log_.begin("stopped").add("reason", "standard input closed"));
                loop.stop();
            }
        });
        if (!watchingStdin) {
            // Regular files and /dev/null cannot be watched: they are
            // always readable, so there is no closing to wait for.
            throw std::runtime_error(
                "--until-stdin-closes needs a pipe or a terminal on standard input, not a "
                "file or /dev/null (" + std::string(std::strerror(errno)) + ")");
        }
    }
    // A terminal whose namespace is deleted (scripts/vlan down) would live on
    // in a namespace without a name, holding it alive; it leaves instead.
    const NamespaceWatch namespaces;
    if (namespaces.fd() >= 0) {
        loop.watch(namespaces.fd(), [&] {
            std::optional<std::string> gone;
            for (const std::string& removed : namespaces.removed()) {
                for (const Terminal& t : terminals_) {
                    if (t.setup.ns == removed) gone = removed;
                }
            }
            if (gone) {
                log_.write(log_.begin("stopped").add(
                    "reason", "network namespace " + *gone + " was removed"));
                loop.stop();
            }
        });
    }

    log_.write(log_.begin("ready").add("terminals", static_cast<long long>(terminals_.size())));
    for (;;) {
        loop.waitOnce(schedule_.msUntilNext(Clock::now()));
        if (loop.stopped()) return 0;
        runDue();
    }
}

// ------------------------------------------------------------ what arrives

void TerminalLan::receive(std::size_t index) {
    const int error = ReceiveWaiting(
        terminals_[index].fd,
        [&](Ipv4 sender, std::uint16_t senderPort, std::span<const std::uint8_t> datagram) {
            handleDatagram(index, sender, senderPort, datagram);
        });
    if (error != 0) {
        logIgnored(terminals_[index], std::string("receive failed: ") + std::strerror(error));
    }
}

void TerminalLan::handleDatagram(std::size_t index, Ipv4 sender, std::uint16_t senderPort,
                                 std::span<const std::uint8_t> datagram) {
    Terminal& t = terminals_[index];
    log_.write(eventFor("received", t)
                   .add("from", Endpoint(sender, senderPort))
                   .addBytes("bytes", datagram));
    // Our terminals hear each other's broadcasts, their own included; taking
    // them for requests would start a storm of answers.
    if (ourTerminalAddresses_.count(sender) != 0) {
        logIgnored(t, "from a fellow terminal");
        return;
    }
    t.state.lastPc = sender;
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
    Response response = Respond(ClassifyFrame(f, t.state.mac), t.setup.knobs, t.state,
                                [this](Ipv4 address) {
                                    return ourTerminalAddresses_.count(address) != 0;
                                });
    t.state.searchesHeard = response.searchesHeard;
    if (response.moveTo) {
        response = moveInterface(t, std::move(response));
    }
    t.state.settings = response.settings;
    for (const Note& note : response.notes) {
        log_.write(eventFor(note.event, t).append(note.fields));
    }
    if (response.answer) {
        answer(index, from, *response.answer);
    }
}

Response TerminalLan::moveInterface(Terminal& t, Response planned) {
    const InterfaceAddress to = *planned.moveTo;
    try {
        MoveEth0(t.fd, t.setup.ns, to);
        homeNamespace_.visit(t.setup.ns, [&] { EnsureBroadcastRoute(t.setup.ns); });
    } catch (const std::exception& e) {
        return MoveFailed(t.setup.knobs, t.state, e.what());
    }
    t.state.eth0 = to;
    countOurTerminalAddresses();
    log_.write(eventFor("moved", t)
                   .add("address", Ipv4Text(to.address))
                   .add("mask", Ipv4Text(to.mask)));
    return planned;
}

// ------------------------------------------------------------ what goes out

void TerminalLan::answer(std::size_t index, Ipv4 requester, const Answer& answer) {
    const Knobs& k = terminals_[index].setup.knobs;
    const int jitter = k.jitterMs > 0 ? std::uniform_int_distribution<int>(0, k.jitterMs)(random_) : 0;
    Delivery delivery = DeliveryOf(answer, k, requester, jitter);
    if (delivery.delayMs == 0) {
        for (int copy = 0; copy < delivery.copies; ++copy) {
            send(index, delivery.datagram, delivery.to);
        }
        return;
    }
    const auto when = Clock::now() + std::chrono::milliseconds(delivery.delayMs);
    schedule_.add({when, index, false, std::move(delivery)});
}

void TerminalLan::runDue() {
    const auto now = Clock::now();
    while (auto item = schedule_.takeDue(now)) {
        if (!item->unasked) {
            for (int copy = 0; copy < item->answer.copies; ++copy) {
                send(item->terminal, item->answer.datagram, item->answer.to);
            }
            continue;
        }
        const Terminal& t = terminals_[item->terminal];
        const Delivery unasked = UnaskedDelivery(t.setup.knobs, t.state);
        log_.write(eventFor("unasked", t));
        send(item->terminal, unasked.datagram, unasked.to);
        item->when += std::chrono::milliseconds(unasked.delayMs);
        if (item->when < now) item->when = now;
        schedule_.add(std::move(*item));
    }
}

void TerminalLan::send(std::size_t index, std::span<const std::uint8_t> datagram,
                       std::optional<Ipv4> to) {
    const Terminal& t = terminals_[index];
    const Ipv4 first = to ? *to : kBroadcast;
    int error = SendTo(t.fd, datagram, first, kPort);
    if (error == ENETUNREACH && to) {
        // A terminal moved to another network has no route back to the PC,
        // but it still reaches every host on its segment by broadcast, as a
        // real device would answer in that case.
        log_.write(eventFor("unreachable", t)
                       .add("to", Endpoint(first, kPort))
                       .add("reason", "no route; answering by broadcast instead"));
        error = SendTo(t.fd, datagram, kBroadcast, kPort);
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
