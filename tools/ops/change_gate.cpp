#include "ops/change_gate.h"

#include <algorithm>
#include <chrono>

#include "ops/address_text.h"
#include "ops/echo_text.h"

namespace ostrabel::ops {
namespace {

// Long enough for the three probes and an answer to the last.
constexpr std::chrono::milliseconds kProbeWait(700);

// The interface by which the terminal's LAN is reached: the one named by
// --interface, else the one that holds the terminal's current address (the
// new one will live on the same wire), else the one that holds the new one.
std::string ProbeInterface(const std::string& onlyInterface, const std::vector<FoundTerminal>& found,
                           const ConfigCommand& command, const std::vector<InterfaceNetwork>& networks) {
    if (!onlyInterface.empty()) {
        return onlyInterface;
    }
    if (const auto at = FoundAt(found, command.mac)) {
        if (std::string name = InterfaceHolding(*at, networks); !name.empty()) {
            return name;
        }
    }
    return InterfaceHolding(command.address, networks);
}

}  // namespace

CheckReport CheckChanges(Session& session, const std::vector<NumberedCommand>& commands,
                         std::vector<FoundTerminal> found, bool force, const std::string& onlyInterface) {
    const std::vector<InterfaceNetwork> networks = session.LocalNetworks();
    // The probes go out before any row, so an address that a terminal of
    // the search had, and an earlier row moves it away from, still answers
    // them: the search has already told who holds such an address.
    const std::vector<FoundTerminal> searched = found;
    const auto searchedAt = [&](const std::string& ip) {
        return std::any_of(searched.begin(), searched.end(), [&](const FoundTerminal& t) { return t.ip == ip; });
    };
    CheckReport report;
    report.forced = force;
    report.conflicts = SameAddressTwice(commands);
    std::string skipped;
    std::vector<Mac> moved;  // by the rows before
    for (const NumberedCommand& c : commands) {
        const std::string line = c.line > 0 ? "line " + std::to_string(c.line) + ": " : "";
        ChangeFindings findings = CheckChange(c.command, found, networks, moved);
        const bool pcAddress = std::any_of(networks.begin(), networks.end(), [&](const InterfaceNetwork& n) {
            return IsDottedIpv4(c.command.address) && n.address == Ipv4Value(c.command.address);
        });
        if (c.command.kind == CommandKind::SetClient && !pcAddress && !searchedAt(c.command.address)) {
            const std::string via = ProbeInterface(onlyInterface, found, c.command, networks);
            const ProbeAnswer answer =
                via.empty() ? ProbeAnswer{ProbeAnswer::Kind::Skipped,
                                          {},
                                          "no interface of this PC leads to " + c.command.address + "'s LAN"}
                            : session.ProbeAddress(c.command.address, via, kProbeWait);
            if (answer.kind == ProbeAnswer::Kind::Held) {
                findings.conflicts.push_back(c.command.address + " is in use on this LAN: a host that is no " +
                                             "terminal (MAC " + answer.holder + ") answered an ARP probe for it on " +
                                             Escaped(via));
            } else if (answer.kind == ProbeAnswer::Kind::Skipped && skipped.empty()) {
                skipped = answer.why;
            }
        }
        for (const auto& conflict : findings.conflicts) {
            report.conflicts.push_back(line + conflict);
        }
        for (const auto& warning : findings.warnings) {
            report.warnings.push_back(line + warning);
        }
        if (c.command.kind == CommandKind::SetClient) {
            MoveFound(found, c.command.mac, c.command.address);
            moved.push_back(c.command.mac);
        }
    }
    if (!skipped.empty()) {
        report.probeSkipped = skipped;
    }
    return report;
}

}  // namespace ostrabel::ops
