// The terminals of one process: each with its knobs and state, run by the
// rules of behaviour.h; a socket for each in its namespace; one event loop
// for all.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "behaviour.h"
#include "event_log.h"
#include "knobs.h"
#include "netns.h"
#include "protocol.h"
#include "schedule.h"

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
    int run(int signalFd, bool untilStdinCloses);

private:
    using Clock = Schedule::Clock;

    struct Terminal {
        TerminalSetup setup;
        TerminalState state;
        int fd = -1;
    };

    void receive(std::size_t terminal);
    void handleDatagram(std::size_t terminal, Ipv4 sender, std::uint16_t senderPort,
                        std::span<const std::uint8_t> datagram);
    void handleFrame(std::size_t terminal, Ipv4 from, std::span<const std::uint8_t> frame);
    // Moves the terminal's eth0 where `planned` asks; returns `planned`, or
    // the refusal when the kernel refuses the move.
    Response moveInterface(Terminal& terminal, Response planned);
    void answer(std::size_t terminal, Ipv4 requester, const Answer& answer);
    void runDue();
    void send(std::size_t terminal, std::span<const std::uint8_t> datagram,
              std::optional<Ipv4> to);

    JsonLine eventFor(const std::string& event, const Terminal& terminal) const;
    void logIgnored(const Terminal& terminal, const std::string& reason);
    void countOurTerminalAddresses();

    EventLog& log_;
    HomeNamespace homeNamespace_;
    std::vector<Terminal> terminals_;
    // How many of our terminals hold each address.  They hear each other's
    // broadcasts, and none of them may take another's address.
    std::map<Ipv4, int> ourTerminalAddresses_;
    Schedule schedule_;
    std::mt19937 random_;
};

}  // namespace ostrabel::terminal
