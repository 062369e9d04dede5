// The simulated terminals that answer a benchmark's searches: up to 250 of
// them one per terminal host (each in a namespace of its own, as separate
// devices are), more than that from the LAN's crowd host, whose one socket
// plays every terminal from an address of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "simulated_terminal.h"
#include "virtual_lan.h"

namespace ostrabel::bench {

// The most terminals that get a host each; larger counts use the crowd.
constexpr int kMostTerminalHosts = 250;

inline bool UsesCrowd(int terminals) { return terminals > kMostTerminalHosts; }

// The LAN that serves every count of `sizes`: enough terminal hosts for the
// largest count that uses hosts (at least `minimumHosts`), a crowd as large as
// the largest count that uses it.  The crowd's terminals are every address it
// carries, so `sizes` may hold one count that uses the crowd at most.
ostrabel::test::LanLayout LayoutFor(const std::vector<int>& sizes, int minimumHosts = 0);

// Terminal number 1..N of an answer from `sender` (IPv4, host order) on the
// first LAN, whether it came from a terminal host or from the crowd; 0 for
// any other sender.
int TerminalNumberOf(std::uint32_t sender);

class AnsweringTerminals {
public:
    // Starts `terminals` terminals on `lan` with the default knobs `knobs`
    // (e.g. {"--jitter", "50"}), from the hosts or from the crowd as
    // UsesCrowd says (the crowd must carry exactly that many addresses);
    // throws std::runtime_error when they cannot be started.
    AnsweringTerminals(const ostrabel::test::VirtualLan& lan, int terminals, const std::vector<std::string>& knobs);
    int count() const { return count_; }
    // "one namespace each" or "the crowd host", for the reports.
    std::string source() const;

    // The number (and so the default MAC, SimulatedTerminals::mac) of the
    // terminal that TerminalNumberOf calls 1: the crowd's are numbered on
    // after the LAN's terminal hosts.
    int firstNumber() const { return firstNumber_; }

private:
    int count_;
    int firstNumber_ = 1;
    std::unique_ptr<ostrabel::test::SimulatedTerminals> terminals_;
};

}  // namespace ostrabel::bench
