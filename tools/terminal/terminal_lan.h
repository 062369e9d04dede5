// The terminals of one process: a socket for each, one epoll loop for all.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <queue>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "event_log.h"
#include "knobs.h"
#include "netns.h"
#include "protocol.h"

namespace ostrabel::terminal {

class TerminalLan {
public:
    // Makes every terminal's socket in its namespace; throws
    // std::runtime_error with a message for the user when one cannot be made.
    TerminalLan(const Config& config, EventLog& log);
    ~TerminalLan();
    TerminalLan(const TerminalLan&) = delete;
    TerminalLan& operator=(const TerminalLan&) = delete;

    // Serves until SIGTERM or SIGINT arrives (blocked by the caller and
    // delivered through `signalFd`), or standard input ends when asked to
    // wait for that.  Returns the exit status.
    int run(int signalFd, bool untilStdinCloses);

private:
    using Clock = std::chrono::steady_clock;

    struct Terminal {
        TerminalSetup setup;
        Mac mac{};
        int fd = -1;
        InterfaceAddress eth0;
        Settings settings;
        std::optional<Ipv4> lastPc;  // the last host that spoke to us
    };

    // Something to do later: an answer after its delay, or the next unasked
    // frame of a terminal.
    struct Scheduled {
        Clock::time_point when;
        std::uint64_t order;
        std::size_t terminal;
        bool unasked;
        std::vector<std::uint8_t> datagram;
        std::optional<Ipv4> to;  // nullopt: broadcast
        int copies;
        bool operator>(const Scheduled& other) const {
            return when != other.when ? when > other.when : order > other.order;
        }
    };

    void receiveAll(std::size_t terminal);
    // The name of one of our namespaces that the watch on /run/netns saw go.
    std::optional<std::string> removedNamespace(int watchFd) const;
    void handleDatagram(std::size_t terminal, const sockaddr_in& from,
                        std::span<const std::uint8_t> datagram);
    void handleFrame(std::size_t terminal, Ipv4 from, std::span<const std::uint8_t> frame);
    // Carries out a command and returns the reply's status.
    std::uint8_t applyServerAddress(Terminal& t, const ServerAddressRequest& r);
    std::uint8_t applyClientAddress(Terminal& t, const ClientAddressRequest& r);
    void answer(std::size_t terminal, Ipv4 requester, std::uint8_t command,
                std::span<const std::uint8_t> data);
    void schedule(Scheduled item);
    void runDue();
    void send(std::size_t terminal, std::span<const std::uint8_t> datagram,
              std::optional<Ipv4> to);
    void logIgnored(const Terminal& t, const std::string& reason);
    JsonLine eventFor(const std::string& event, const Terminal& t) const;
    JsonLine settingsJson(const Terminal& t) const;
    void refreshFellows();

    EventLog& log_;
    HomeNamespace home_;
    std::vector<Terminal> terminals_;
    std::map<Ipv4, int> fellows_;  // addresses of our terminals, with counts
    std::priority_queue<Scheduled, std::vector<Scheduled>, std::greater<>> queue_;
    std::uint64_t order_ = 0;
    std::mt19937 random_;
    int epoll_ = -1;
};

}  // namespace ostrabel::terminal
