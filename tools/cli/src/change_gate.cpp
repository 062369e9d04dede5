#include "change_gate.h"

#include <algorithm>
#include <chrono>
#include <iostream>

#include "platform/address_probe.h"
#include "address_text.h"
#include "echo_text.h"
#include "platform/tool_system.h"
#include "value_checks.h"

namespace ostrabel::cli {
namespace {

// Long enough for the three probes and an answer to the last.
constexpr std::chrono::milliseconds kProbeWait(700);

// The interface by which the terminal's LAN is reached: the one named by
// --interface, else the one that holds the terminal's current address (the
// new one will live on the same wire), else the one that holds the new one.
std::string ProbeInterface(const GateOptions& options, const std::vector<FoundTerminal>& found,
                           const ConfigCommand& command, const std::vector<InterfaceNetwork>& networks) {
    if (!options.onlyInterface.empty()) {
        return options.onlyInterface;
    }
    if (const auto at = FoundAt(found, command.mac)) {
        if (std::string name = InterfaceHolding(*at, networks); !name.empty()) {
            return name;
        }
    }
    return InterfaceHolding(command.address, networks);
}

}  // namespace

bool ChangesMayGoOut(const std::vector<NumberedCommand>& commands, std::vector<FoundTerminal> found,
                     const GateOptions& options) {
    const std::vector<InterfaceNetwork> networks = InterfaceNetworks();
    // The probes go out before any row, so an address that a terminal of
    // the search had, and an earlier row moves it away from, still answers
    // them: the search has already told who holds such an address.
    const std::vector<FoundTerminal> searched = found;
    const auto searchedAt = [&](const std::string& ip) {
        return std::any_of(searched.begin(), searched.end(), [&](const FoundTerminal& t) { return t.ip == ip; });
    };
    std::vector<std::string> conflicts = SameAddressTwice(commands);
    std::vector<std::string> warnings;
    std::string skipped;
    for (const NumberedCommand& c : commands) {
        const std::string line = c.line > 0 ? "line " + std::to_string(c.line) + ": " : "";
        ChangeFindings findings = CheckChange(c.command, found, networks);
        const bool pcAddress = std::any_of(networks.begin(), networks.end(), [&](const InterfaceNetwork& n) {
            return IsDottedIpv4(c.command.address) && n.address == Ipv4Value(c.command.address);
        });
        if (c.command.kind == CommandKind::SetClient && !pcAddress && !searchedAt(c.command.address)) {
            const std::string via = ProbeInterface(options, found, c.command, networks);
            const ProbeAnswer answer =
                via.empty() ? ProbeAnswer{ProbeAnswer::Kind::Skipped,
                                          {},
                                          "no interface of this PC leads to " + c.command.address + "'s LAN"}
                            : ProbeAddress(c.command.address, via, kProbeWait);
            if (answer.kind == ProbeAnswer::Kind::Held) {
                findings.conflicts.push_back(c.command.address + " is in use on this LAN: a host that is no " +
                                             "terminal (MAC " + answer.holder + ") answered an ARP probe for it on " +
                                             Escaped(via));
            } else if (answer.kind == ProbeAnswer::Kind::Skipped && skipped.empty()) {
                skipped = answer.why;
            }
        }
        for (const auto& conflict : findings.conflicts) {
            conflicts.push_back(line + conflict);
        }
        for (const auto& warning : findings.warnings) {
            warnings.push_back(line + warning);
        }
        if (c.command.kind == CommandKind::SetClient) {
            MoveFound(found, c.command.mac, c.command.address);
        }
    }
    if (!skipped.empty()) {
        std::cerr << options.prefix << "warning: the check for hosts that are no terminal holding a new address "
                  << "was skipped: " << skipped << "\n";
    }
    for (const auto& warning : warnings) {
        std::cerr << options.prefix << "warning: " << warning << "\n";
    }
    for (const auto& conflict : conflicts) {
        std::cerr << options.prefix << conflict << (options.force ? "; sent all the same (--force)" : kForceHint)
                  << "\n";
    }
    if (!conflicts.empty() && !options.force) {
        std::cerr << options.prefix << "nothing was sent\n";
        return false;
    }
    return true;
}

}  // namespace ostrabel::cli
