// The terminals of one process: each with its knobs and state, run by the
// rules of behaviour.h; a socket for each in its namespace, or one socket
// for a whole crowd of terminals that share one namespace; one event loop
// for all.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <span>
#include <unordered_map>
#include <string>
#include <vector>

#include "behaviour.h"
#include "event_log.h"
#include "knobs.h"
#include "netns.h"
#include "protocol.h"
#include "schedule.h"
#include "send_pool.h"

namespace ostrabel::terminal {

// A stop signal came while the terminals were being made.
struct StartStopped {};

class TerminalLan {
public:
    // Makes every terminal's socket in its namespace; throws
    // std::runtime_error with a message for the user when one cannot be made,
    // and StartStopped as soon as `stopRequested` says so.
    TerminalLan(const Config& config, EventLog& log, const std::function<bool()>& stopRequested);
    ~TerminalLan();
    TerminalLan(const TerminalLan&) = delete;
    TerminalLan& operator=(const TerminalLan&) = delete;

    // Serves until SIGTERM or SIGINT arrives (blocked by the caller and
    // delivered through `signalFd`), standard input ends when asked to wait
    // for that, or a terminal's namespace is deleted.  Returns the exit
    // status.
    int Run(int signalFd, bool untilStdinCloses);

private:
    using Clock = Schedule::Clock;

    struct Terminal {
        TerminalSetup setup;
        TerminalState state;
        int fd = -1;
        int crowd = -1;  // its place in crowds_, or -1 for a namespace of its own
    };

    // Terminals that share one namespace, one eth0 and one socket.  The
    // socket hears a broadcast once; the crowd hands it to each terminal.
    struct Crowd {
        std::string ns;
        int fd = -1;
        std::vector<std::size_t> members;  // ascending addresses
        std::unordered_map<Ipv4, std::size_t> byAddress;
        std::map<Mac, std::vector<std::size_t>> byMac;
        // Answers on their way: queued in batches to the send pool as they
        // come, reported once the pool has sent them all.  Deques, so that
        // what the pool reads stays in place while more is added.
        struct Outgoing {
            std::size_t terminal;
            std::vector<std::uint8_t> datagram;
            Ipv4 to;
        };
        struct Batch {
            std::size_t first = 0;  // in outbox
            std::vector<OutgoingDatagram> datagrams;
            BatchSent result;
        };
        std::deque<Outgoing> outbox;
        std::deque<Batch> batches;
        std::size_t submitted = 0;  // outbox entries in a batch already
    };

    void OpenCrowds(const Config& config, const std::function<bool()>& stopRequested);
    void Receive(std::size_t terminal);
    void ReceiveCrowd(std::size_t crowd);
    void HandleCrowdDatagram(std::size_t crowd, Ipv4 sender, std::uint16_t senderPort, Ipv4 destination,
                             std::span<const std::uint8_t> datagram);
    void SubmitOutbox(Crowd& crowd);
    void FlushOutbox(std::size_t crowd);
    void FlushOutboxes();
    // Logs the sending of `datagram` to `to`, which failed with `error`
    // (0: sent); a terminal without a route answers by broadcast instead.
    void ReportSend(const Terminal& terminal, std::span<const std::uint8_t> datagram, Ipv4 to, int error);
    int SendNow(const Terminal& terminal, std::span<const std::uint8_t> datagram, Ipv4 to);
    void HandleDatagram(std::size_t terminal, Ipv4 sender, std::uint16_t senderPort,
                        std::span<const std::uint8_t> datagram);
    void HandleFrame(std::size_t terminal, Ipv4 from, std::span<const std::uint8_t> frame);
    // Moves the terminal's eth0 where `planned` asks; returns `planned`, or
    // the refusal when the kernel refuses the move.
    Response MoveInterface(Terminal& terminal, Response planned);
    void SendAnswer(std::size_t terminal, Ipv4 requester, const Answer& answer);
    void RunDue();
    void Send(std::size_t terminal, std::span<const std::uint8_t> datagram, std::optional<Ipv4> to);

    JsonLine EventFor(const std::string& event, const Terminal& terminal) const;
    JsonLine CrowdEvent(const std::string& event, const Crowd& crowd) const;
    void LogIgnored(const Terminal& terminal, const std::string& reason);
    void CountOurTerminalAddresses();

    EventLog& log_;
    bool datagramEvents_;  // "received" and "sent" lines
    HomeNamespace homeNamespace_;
    std::vector<Terminal> terminals_;
    std::vector<Crowd> crowds_;
    // How many of our terminals hold each address.  They hear each other's
    // broadcasts, and none of them may take another's address.
    std::map<Ipv4, int> ourTerminalAddresses_;
    Schedule schedule_;
    // When the datagram being handled arrived: a delay counts from then, as
    // it would on a terminal of its own, however long the crowd's other
    // terminals take before this one's turn.
    Clock::time_point arrival_;
    SendPool sendPool_;
    std::mt19937 random_;
};

}  // namespace ostrabel::terminal
