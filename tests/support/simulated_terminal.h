// Simulated terminals for tests: runs build/bin/ostrabel-terminal on the
// terminal hosts of a VirtualLan and follows its events file.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bytes.h"
#include "terminal_events.h"
#include "virtual_lan.h"

namespace ostrabel::test {

// Which hosts of the LAN get a terminal: all of them, or only the listed ones;
// and whether the crowd host of each LAN (LanLayout::crowd) is played, every
// one of its addresses a terminal.
struct TerminalSelection {
    std::vector<int> indices;  // 1-based host numbers of the LAN
    bool crowd = false;
};

class SimulatedTerminals {
public:
    // Starts build/bin/ostrabel-terminal serving terminals 1..lan.terminals()
    // of `lan` (on a LAN of two, the second LAN's hosts follow as
    // terminals()+1 .. 2*terminals()), and the crowd of each LAN when the
    // layout has one (numbered on after the hosts, see crowdTerminal), with
    // the default knobs `args` (e.g. {"--status", "9"}) and
    // per-terminal knobs (e.g. {{2, "silent=all,mac=001122334455"}}); waits
    // until every socket is bound ("ready").  Throws std::runtime_error with
    // the tool's error output when it fails to start.
    SimulatedTerminals(const VirtualLan& lan, std::vector<std::string> args = {},
                       std::map<int, std::string> perTerminal = {});
    // The same for only the hosts in `which` (and the crowds if it says
    // so).  Terminal i keeps the number i (and so the default MAC address
    // mac(i)) whichever hosts are started.
    SimulatedTerminals(const VirtualLan& lan, TerminalSelection which, std::vector<std::string> args = {},
                       std::map<int, std::string> perTerminal = {});
    ~SimulatedTerminals();  // SIGTERM and wait
    SimulatedTerminals(const SimulatedTerminals&) = delete;
    SimulatedTerminals& operator=(const SimulatedTerminals&) = delete;

    std::vector<TerminalEvent> events() const;                    // everything so far
    std::vector<TerminalEvent> received(int terminal = 0) const;  // "received" (0 = all terminals)
    std::vector<TerminalEvent> sent(int terminal = 0) const;      // "sent" (0 = all terminals)
    std::vector<TerminalEvent> named(const std::string& event, int terminal = 0) const;

    // Polls until `pred(events())` holds or `timeout` passes; returns whether it held.
    bool WaitFor(const std::function<bool(const std::vector<TerminalEvent>&)>& pred,
                 std::chrono::milliseconds timeout) const;
    // Waits until there are at least `count` events named `event` (of
    // `terminal`, 0 = any).
    bool WaitForCount(const std::string& event, std::size_t count, std::chrono::milliseconds timeout,
                      int terminal = 0) const;

    // Ends the terminals now (SIGTERM and wait); returns the exit status.
    // The destructor does nothing more afterwards.
    int Stop();

    // The number of the crowd terminal at the crowd's address k of `lan`
    // (VirtualLan::crowdAddress(k, lan)): the crowds come after every
    // terminal host of the LAN, the first LAN's crowd before the second's,
    // whether the hosts are started or not.
    static int crowdTerminal(const VirtualLan& lan, int k, int lanNumber = 1) {
        return lan.terminals() * lan.lans() + (lanNumber - 1) * lan.crowd() + k;
    }

    pid_t pid() const { return process_ != nullptr ? process_->pid() : -1; }
    const std::string& eventsPath() const { return eventsPath_; }
    // The program's error output so far.
    std::string errors() const;

    // The default MAC bytes of terminal i, as 12 upper-case hex digits.
    static std::string mac(int terminal);
    static std::vector<std::uint8_t> macBytes(int terminal);
    // Path of the program.
    static std::string program();

private:
    void Start(const VirtualLan& lan, const TerminalSelection& which, const std::vector<std::string>& args,
               const std::map<int, std::string>& perTerminal);
    void ReadNewLines() const;

    std::unique_ptr<ChildProcess> process_;
    std::string dir_;
    std::string eventsPath_, errorsPath_;
    // Recursive: a predicate of waitFor may look at the events again.
    mutable std::recursive_mutex mutex_;
    mutable std::vector<TerminalEvent> events_;
    mutable std::string partial_;
    mutable long offset_ = 0;
};

}  // namespace ostrabel::test
