#include "answering_terminals.h"

#include <algorithm>
#include <numeric>
#include <stdexcept>

namespace ostrabel::bench {
namespace {

constexpr std::uint32_t kTerminalHosts = 0xC6120100u;  // 198.18.1.0
constexpr std::uint32_t kCrowdFirst = 0xC6121000u;     // 198.18.16.0
constexpr int kCrowdPerBlock = 250;                    // crowd addresses per /24

}  // namespace

ostrabel::test::LanLayout LayoutFor(const std::vector<int>& sizes, int minimumHosts) {
    ostrabel::test::LanLayout layout;
    layout.terminals = minimumHosts;
    for (int n : sizes) {
        if (UsesCrowd(n)) {
            if (layout.crowd != 0 && layout.crowd != n) {
                throw std::invalid_argument("one LAN serves one count above " + std::to_string(kMostTerminalHosts) +
                                            " only");
            }
            layout.crowd = n;
        } else {
            layout.terminals = std::max(layout.terminals, n);
        }
    }
    return layout;
}

int TerminalNumberOf(std::uint32_t sender) {
    if ((sender & 0xFFFFFF00u) == kTerminalHosts) {
        const int host = static_cast<int>(sender & 0xFFu);
        return host >= 1 && host <= kMostTerminalHosts ? host : 0;
    }
    if (sender > kCrowdFirst && sender < kCrowdFirst + (64u << 8)) {
        const int block = static_cast<int>((sender - kCrowdFirst) >> 8);
        const int last = static_cast<int>(sender & 0xFFu);
        if (last < 1 || last > kCrowdPerBlock) {
            return 0;
        }
        return block * kCrowdPerBlock + last;
    }
    return 0;
}

AnsweringTerminals::AnsweringTerminals(const ostrabel::test::VirtualLan& lan, int terminals,
                                       const std::vector<std::string>& defaults)
    : count_(terminals) {
    // Nobody reads the lines of each datagram, and writing two per terminal
    // and search would take the terminals' time from their answers.
    std::vector<std::string> knobs{"--datagram-events", "0"};
    knobs.insert(knobs.end(), defaults.begin(), defaults.end());
    if (!UsesCrowd(terminals)) {
        std::vector<int> hosts(static_cast<std::size_t>(terminals));
        std::iota(hosts.begin(), hosts.end(), 1);
        terminals_ =
            std::make_unique<ostrabel::test::SimulatedTerminals>(lan, ostrabel::test::TerminalSelection{hosts}, knobs);
        return;
    }
    if (lan.crowd() != terminals) {
        throw std::runtime_error("the LAN's crowd host carries " + std::to_string(lan.crowd()) + " addresses, not " +
                                 std::to_string(terminals));
    }
    terminals_ = std::make_unique<ostrabel::test::SimulatedTerminals>(
        lan, ostrabel::test::TerminalSelection{.indices = {}, .crowd = true}, knobs);
    firstNumber_ = ostrabel::test::SimulatedTerminals::crowdTerminal(lan, 1);
}

std::string AnsweringTerminals::source() const { return UsesCrowd(count_) ? "the crowd host" : "one namespace each"; }

}  // namespace ostrabel::bench
