#include "terminal_lan.h"

#include <sys/resource.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <stdexcept>

#include "event_loop.h"
#include "wire/frame.h"
#include "terminal_socket.h"

namespace ostrabel::terminal {
namespace {

constexpr std::uint16_t kPort = wire::kLinkPort;
constexpr Ipv4 kBroadcast = 0xFFFFFFFFu;
// Datagrams per batch of a crowd's answers: a search's answers leave in
// batches of this size while later terminals are still being asked.
constexpr std::size_t kBatch = 256;

std::string Endpoint(Ipv4 address, std::uint16_t port) { return Ipv4Text(address) + ":" + std::to_string(port); }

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

TerminalLan::TerminalLan(const Config& config, EventLog& log, const std::function<bool()>& stopRequested)
    : log_(log),
      datagramEvents_(config.datagramEvents),
      sendPool_(config.crowds.empty() ? 0 : config.sendThreads),
      random_(std::random_device{}()) {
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
        homeNamespace_.Visit(setup.ns, [&] {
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
    OpenCrowds(config, stopRequested);
    CountOurTerminalAddresses();
    const auto now = Clock::now();
    for (std::size_t i = 0; i < terminals_.size(); ++i) {
        if (const int period = terminals_[i].setup.knobs.unaskedMs; period > 0) {
            schedule_.Add({now + std::chrono::milliseconds(period), i, true, {}});
        }
    }
}

void TerminalLan::OpenCrowds(const Config& config, const std::function<bool()>& stopRequested) {
    std::vector<std::vector<Ipv4>> addresses;
    std::map<Ipv4, Ipv4> masks;
    for (const CrowdSetup& setup : config.crowds) {
        if (stopRequested()) {
            throw StartStopped{};
        }
        Crowd crowd;
        crowd.ns = setup.ns;
        std::vector<InterfaceAddress> eth0;
        homeNamespace_.Visit(setup.ns, [&] {
            crowd.fd = OpenCrowdSocket(setup.ns);
            try {
                eth0 = ReadEth0Addresses(setup.ns);
            } catch (...) {
                ::close(crowd.fd);
                throw;
            }
        });
        crowds_.push_back(std::move(crowd));
        addresses.emplace_back();
        for (const InterfaceAddress& a : eth0) {
            addresses.back().push_back(a.address);
            masks[a.address] = a.mask;
        }
    }
    std::vector<TerminalSetup> setups;
    try {
        setups = ExpandCrowds(config, addresses);
    } catch (const UsageError& e) {
        throw std::runtime_error(e.what());
    }
    for (TerminalSetup& setup : setups) {
        std::size_t c = 0;
        while (crowds_[c].ns != setup.ns) {
            ++c;
        }
        Crowd& crowd = crowds_[c];
        Terminal t;
        t.fd = crowd.fd;
        t.crowd = static_cast<int>(c);
        const Ipv4 address = *setup.address;
        t.state = InitialState(setup.knobs.mac ? *setup.knobs.mac : DefaultMac(setup.index), {address, masks[address]});
        t.setup = std::move(setup);
        const std::size_t index = terminals_.size();
        crowd.members.push_back(index);
        crowd.byAddress[address] = index;
        crowd.byMac[t.state.mac].push_back(index);
        terminals_.push_back(std::move(t));
    }
}

TerminalLan::~TerminalLan() {
    for (const Terminal& t : terminals_) {
        if (t.fd >= 0 && t.crowd < 0) {
            ::close(t.fd);
        }
    }
    for (const Crowd& crowd : crowds_) {
        if (crowd.fd >= 0) {
            ::close(crowd.fd);
        }
    }
}

void TerminalLan::CountOurTerminalAddresses() {
    ourTerminalAddresses_.clear();
    for (const Terminal& t : terminals_) {
        ++ourTerminalAddresses_[t.state.eth0.address];
    }
}

JsonLine TerminalLan::EventFor(const std::string& event, const Terminal& t) const {
    JsonLine line = log_.Begin(event);
    line.Add("terminal", t.setup.index).Add("ns", t.setup.ns);
    if (t.setup.address) {
        line.Add("ip", Ipv4Text(*t.setup.address));
    }
    return line;
}

JsonLine TerminalLan::CrowdEvent(const std::string& event, const Crowd& crowd) const {
    JsonLine line = log_.Begin(event);
    line.Add("ns", crowd.ns);
    return line;
}

void TerminalLan::LogIgnored(const Terminal& t, const std::string& reason) {
    log_.Write(EventFor("ignored", t).Add("reason", reason));
}

// ------------------------------------------------------------ the event loop

int TerminalLan::Run(int signalFd, bool untilStdinCloses) {
    EventLoop loop;
    for (std::size_t i = 0; i < terminals_.size(); ++i) {
        if (terminals_[i].crowd >= 0) {
            continue;
        }
        if (!loop.Watch(terminals_[i].fd, [this, i] { Receive(i); })) {
            throw std::runtime_error(WithErrno("cannot watch a socket"));
        }
    }
    for (std::size_t c = 0; c < crowds_.size(); ++c) {
        if (!loop.Watch(crowds_[c].fd, [this, c] { ReceiveCrowd(c); })) {
            throw std::runtime_error(WithErrno("cannot watch a socket"));
        }
    }
    const bool watchingSignals = loop.Watch(signalFd, [&] {
        signalfd_siginfo info{};
        if (::read(signalFd, &info, sizeof info) == sizeof info) {
            log_.Write(log_.Begin("stopped").Add("signal", static_cast<long long>(info.ssi_signo)));
            loop.Stop();
        }
    });
    if (!watchingSignals) {
        throw std::runtime_error(WithErrno("cannot watch signals"));
    }
    if (untilStdinCloses) {
        const bool watchingStdin = loop.Watch(STDIN_FILENO, [&] {
            char buffer[256];
            const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) {
                log_.Write(log_.Begin("stopped").Add("reason", "standard input closed"));
                loop.Stop();
            }
        });
        if (!watchingStdin) {
            // Regular files and /dev/null cannot be watched: they are
            // always readable, so there is no closing to wait for.
            throw std::runtime_error(
                "--until-stdin-closes needs a pipe or a terminal on standard input, not a "
                "file or /dev/null (" +
                std::string(std::strerror(errno)) + ")");
        }
    }
    // A terminal whose namespace is deleted (scripts/vlan down) would live on
    // in a namespace without a name, holding it alive; it leaves instead.
    const NamespaceWatch namespaces;
    std::set<std::string> ours;
    for (const Terminal& t : terminals_) {
        ours.insert(t.setup.ns);
    }
    for (const Crowd& crowd : crowds_) {
        ours.insert(crowd.ns);
    }
    if (namespaces.fd() >= 0) {
        loop.Watch(namespaces.fd(), [&] {
            std::optional<std::string> gone;
            for (const std::string& removed : namespaces.removed()) {
                if (ours.count(removed) != 0) {
                    gone = removed;
                }
            }
            if (gone) {
                log_.Write(log_.Begin("stopped").Add("reason", "network namespace " + *gone + " was removed"));
                loop.Stop();
            }
        });
    }

    log_.Write(log_.Begin("ready").Add("terminals", static_cast<long long>(terminals_.size())));
    log_.Flush();
    for (;;) {
        loop.WaitOnce(schedule_.MsUntilNext(Clock::now()));
        if (loop.stopped()) {
            return 0;
        }
        RunDue();
        FlushOutboxes();
        log_.Flush();
    }
}

// ------------------------------------------------------------ what arrives

void TerminalLan::Receive(std::size_t index) {
    const int error = ReceiveWaiting(
        terminals_[index].fd, [&](Ipv4 sender, std::uint16_t senderPort, std::span<const std::uint8_t> datagram) {
            arrival_ = Clock::now();
            HandleDatagram(index, sender, senderPort, datagram);
        });
    if (error != 0) {
        LogIgnored(terminals_[index], std::string("receive failed: ") + std::strerror(error));
    }
}

void TerminalLan::ReceiveCrowd(std::size_t c) {
    const int error = ReceiveWaitingAddressed(
        crowds_[c].fd,
        [&](Ipv4 sender, std::uint16_t senderPort, Ipv4 destination, std::span<const std::uint8_t> datagram) {
            arrival_ = Clock::now();
            HandleCrowdDatagram(c, sender, senderPort, destination, datagram);
        });
    if (error != 0) {
        log_.Write(
            CrowdEvent("ignored", crowds_[c]).Add("reason", std::string("receive failed: ") + std::strerror(error)));
    }
    FlushOutbox(c);
}

void TerminalLan::HandleCrowdDatagram(std::size_t c, Ipv4 sender, std::uint16_t senderPort, Ipv4 destination,
                                      std::span<const std::uint8_t> datagram) {
    const Crowd& crowd = crowds_[c];
    // The crowd hears its own terminals' broadcasts once each, not once per
    // terminal: one line says so.
    if (ourTerminalAddresses_.count(sender) != 0) {
        log_.Write(CrowdEvent("ignored", crowd)
                       .Add("from", Endpoint(sender, senderPort))
                       .Add("reason", "from a fellow terminal"));
        return;
    }
    // A datagram to one terminal's own address is for that terminal alone.
    if (const auto own = crowd.byAddress.find(destination); own != crowd.byAddress.end()) {
        HandleDatagram(own->second, sender, senderPort, datagram);
        return;
    }
    // A broadcast reaches every terminal, unless each of its frames names a
    // MAC: then only the terminals with those MACs hear it, so that a
    // command to one of ten thousand does not make ten thousand lines.
    bool everyone = false;
    std::vector<Mac> macs;
    const auto walk = frame::WalkFrames(datagram, [&](std::span<const std::uint8_t> f) {
        if (const auto mac = AddressedMac(f)) {
            macs.push_back(*mac);
        } else {
            everyone = true;
        }
        return true;
    });
    if (everyone || macs.empty() || walk.end == frame::WalkEnd::Rejected) {
        for (const std::size_t t : crowd.members) {
            HandleDatagram(t, sender, senderPort, datagram);
        }
        return;
    }
    std::vector<std::size_t> targets;
    for (const Mac& mac : macs) {
        if (const auto it = crowd.byMac.find(mac); it != crowd.byMac.end()) {
            targets.insert(targets.end(), it->second.begin(), it->second.end());
        }
    }
    std::sort(targets.begin(), targets.end());
    targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
    if (targets.empty()) {
        log_.Write(CrowdEvent("ignored", crowd)
                       .Add("from", Endpoint(sender, senderPort))
                       .Add("reason", "no terminal of the crowd has the MAC " + wire::FormatMac(macs.front())));
        return;
    }
    for (const std::size_t t : targets) {
        HandleDatagram(t, sender, senderPort, datagram);
    }
}

void TerminalLan::HandleDatagram(std::size_t index, Ipv4 sender, std::uint16_t senderPort,
                                 std::span<const std::uint8_t> datagram) {
    Terminal& t = terminals_[index];
    if (datagramEvents_) {
        log_.Write(EventFor("received", t).Add("from", Endpoint(sender, senderPort)).AddBytes("bytes", datagram));
    }
    // Our terminals hear each other's broadcasts, their own included; taking
    // them for requests would start a storm of answers.
    if (ourTerminalAddresses_.count(sender) != 0) {
        LogIgnored(t, "from a fellow terminal");
        return;
    }
    t.state.lastPc = sender;
    const auto result = frame::WalkFrames(datagram, [&](std::span<const std::uint8_t> f) {
        HandleFrame(index, sender, f);
        return true;
    });
    if (result.end == frame::WalkEnd::Rejected) {
        LogIgnored(t, "invalid frame at byte " + std::to_string(result.endOffset) + ": " +
                          FrameProblem(datagram, result.endOffset));
    }
}

void TerminalLan::HandleFrame(std::size_t index, Ipv4 from, std::span<const std::uint8_t> f) {
    Terminal& t = terminals_[index];
    Response response = Respond(ClassifyFrame(f, t.state.mac), t.setup.knobs, t.state,
                                [this](Ipv4 address) { return ourTerminalAddresses_.count(address) != 0; });
    t.state.searchesHeard = response.searchesHeard;
    t.state.commandsAnswered = response.commandsAnswered;
    if (response.moveTo && t.crowd >= 0) {
        response =
            KeepAddress(std::move(response), t.state, "a crowd terminal shares its interface and keeps its address");
    } else if (response.moveTo) {
        response = MoveInterface(t, std::move(response));
    }
    t.state.settings = response.settings;
    for (const Note& note : response.notes) {
        log_.Write(EventFor(note.event, t).Append(note.fields));
    }
    if (response.answer) {
        SendAnswer(index, from, *response.answer);
    }
}

Response TerminalLan::MoveInterface(Terminal& t, Response planned) {
    const InterfaceAddress to = *planned.moveTo;
    try {
        MoveEth0(t.fd, t.setup.ns, to);
        homeNamespace_.Visit(t.setup.ns, [&] { EnsureBroadcastRoute(t.setup.ns); });
    } catch (const std::exception& e) {
        return MoveFailed(t.setup.knobs, t.state, e.what());
    }
    t.state.eth0 = to;
    CountOurTerminalAddresses();
    log_.Write(EventFor("moved", t).Add("address", Ipv4Text(to.address)).Add("mask", Ipv4Text(to.mask)));
    return planned;
}

// ------------------------------------------------------------ what goes out

void TerminalLan::SendAnswer(std::size_t index, Ipv4 requester, const Answer& answer) {
    const Knobs& k = terminals_[index].setup.knobs;
    const int jitter = k.jitterMs > 0 ? std::uniform_int_distribution<int>(0, k.jitterMs)(random_) : 0;
    Delivery delivery = DeliveryOf(answer, k, requester, jitter);
    if (delivery.delayMs == 0) {
        for (int copy = 0; copy < delivery.copies; ++copy) {
            Send(index, delivery.datagram, delivery.to);
        }
        return;
    }
    const auto when = arrival_ + std::chrono::milliseconds(delivery.delayMs);
    schedule_.Add({when, index, false, std::move(delivery)});
}

void TerminalLan::RunDue() {
    const auto now = Clock::now();
    while (auto item = schedule_.TakeDue(now)) {
        if (!item->unasked) {
            for (int copy = 0; copy < item->answer.copies; ++copy) {
                Send(item->terminal, item->answer.datagram, item->answer.to);
            }
            continue;
        }
        const Terminal& t = terminals_[item->terminal];
        const Delivery unasked = UnaskedDelivery(t.setup.knobs, t.state);
        log_.Write(EventFor("unasked", t));
        Send(item->terminal, unasked.datagram, unasked.to);
        item->when += std::chrono::milliseconds(unasked.delayMs);
        if (item->when < now) {
            item->when = now;
        }
        schedule_.Add(std::move(*item));
    }
}

void TerminalLan::Send(std::size_t index, std::span<const std::uint8_t> datagram, std::optional<Ipv4> to) {
    const Terminal& t = terminals_[index];
    const Ipv4 target = to ? *to : kBroadcast;
    if (t.crowd >= 0) {
        // A crowd's answers go out in batches, by few system calls.
        Crowd& crowd = crowds_[static_cast<std::size_t>(t.crowd)];
        crowd.outbox.push_back({index, {datagram.begin(), datagram.end()}, target});
        if (crowd.outbox.size() - crowd.submitted >= kBatch) {
            SubmitOutbox(crowd);
        }
        return;
    }
    // What the terminal logged about the request is written before its
    // answer leaves, so that whoever has the answer finds the lines.
    log_.Flush();
    ReportSend(t, datagram, target, SendNow(t, datagram, target));
}

int TerminalLan::SendNow(const Terminal& t, std::span<const std::uint8_t> datagram, Ipv4 to) {
    if (t.setup.address) {
        return SendFrom(t.fd, {*t.setup.address, to, datagram}, kPort);
    }
    return SendTo(t.fd, datagram, to, kPort);
}

void TerminalLan::SubmitOutbox(Crowd& crowd) {
    if (crowd.submitted == crowd.outbox.size()) {
        return;
    }
    Crowd::Batch& batch = crowd.batches.emplace_back();
    batch.first = crowd.submitted;
    for (std::size_t i = crowd.submitted; i < crowd.outbox.size(); ++i) {
        const Crowd::Outgoing& out = crowd.outbox[i];
        batch.datagrams.push_back({*terminals_[out.terminal].setup.address, out.to, out.datagram});
    }
    crowd.submitted = crowd.outbox.size();
    log_.Flush();  // the lines about the requests before their answers
    sendPool_.Submit(crowd.fd, batch.datagrams, kPort, &batch.result);
}

void TerminalLan::FlushOutbox(std::size_t c) {
    Crowd& crowd = crowds_[c];
    SubmitOutbox(crowd);
    sendPool_.Wait();
    // Reported in the order the answers were made.  A batch that stopped at
    // a failure tells it, and its rest goes out from here.
    for (Crowd::Batch& batch : crowd.batches) {
        std::size_t done = 0;
        BatchSent result = batch.result;
        for (;;) {
            for (std::size_t i = done; i < done + result.sent; ++i) {
                const Crowd::Outgoing& out = crowd.outbox[batch.first + i];
                ReportSend(terminals_[out.terminal], out.datagram, out.to, 0);
            }
            done += result.sent;
            if (done >= batch.datagrams.size()) {
                break;
            }
            const Crowd::Outgoing& failed = crowd.outbox[batch.first + done];
            ReportSend(terminals_[failed.terminal], failed.datagram, failed.to, result.error);
            if (++done >= batch.datagrams.size()) {
                break;
            }
            result = SendBatchFrom(crowd.fd, std::span(batch.datagrams).subspan(done), kPort);
        }
    }
    crowd.batches.clear();
    crowd.outbox.clear();
    crowd.submitted = 0;
}

void TerminalLan::FlushOutboxes() {
    for (std::size_t c = 0; c < crowds_.size(); ++c) {
        if (!crowds_[c].outbox.empty()) {
            FlushOutbox(c);
        }
    }
}

void TerminalLan::ReportSend(const Terminal& t, std::span<const std::uint8_t> datagram, Ipv4 to, int error) {
    if (error == ENETUNREACH && to != kBroadcast) {
        // A terminal moved to another network has no route back to the PC,
        // but it still reaches every host on its segment by broadcast, as a
        // real device would answer in that case.
        log_.Write(EventFor("unreachable", t)
                       .Add("to", Endpoint(to, kPort))
                       .Add("reason", "no route; answering by broadcast instead"));
        to = kBroadcast;
        error = SendNow(t, datagram, to);
    }
    if (error == 0) {
        if (datagramEvents_) {
            log_.Write(EventFor("sent", t).Add("to", Endpoint(to, kPort)).AddBytes("bytes", datagram));
        }
    } else {
        log_.Write(EventFor("send-failed", t)
                       .Add("to", Endpoint(to, kPort))
                       .Add("reason", std::strerror(error))
                       .AddBytes("bytes", datagram));
    }
}

}  // namespace ostrabel::terminal
