#include "ops/change_gate.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <random>

#include "ops/address_text.h"
#include "ops/echo_text.h"
#include "ops/probe_schedule.h"

namespace ostrabel::ops {
namespace {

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

// The address that `command` asks the LAN about, and by which interface; none
// for a row that asks nothing: no set-client, a new address of this PC, or
// one that the search found a host at, which has told who holds it.
struct Probe {
    ProbeRequest request;
    std::optional<ProbeAnswer> answer;  // known without asking: no interface leads there
};
std::optional<Probe> ProbeOf(const ConfigCommand& command, const std::vector<FoundTerminal>& found,
                             const std::vector<FoundTerminal>& searched, const std::vector<InterfaceNetwork>& networks,
                             const std::string& onlyInterface) {
    const bool pcAddress = std::any_of(networks.begin(), networks.end(), [&](const InterfaceNetwork& n) {
        return IsDottedIpv4(command.address) && n.address == Ipv4Value(command.address);
    });
    const bool searchedAt =
        std::any_of(searched.begin(), searched.end(), [&](const FoundTerminal& t) { return t.ip == command.address; });
    if (command.kind != CommandKind::SetClient || pcAddress || searchedAt) {
        return std::nullopt;
    }
    Probe probe;
    probe.request = {command.address, ProbeInterface(onlyInterface, found, command, networks)};
    if (probe.request.interfaceName.empty()) {
        probe.answer = ProbeAnswer{
            ProbeAnswer::Kind::Skipped, {}, "no interface of this PC leads to " + command.address + "'s LAN"};
    }
    return probe;
}

}  // namespace

CheckReport CheckChanges(Session& session, const std::vector<NumberedCommand>& commands,
                         std::vector<FoundTerminal> found, bool force, const std::string& onlyInterface,
                         std::optional<std::int32_t> probeWaitMs) {
    const std::vector<InterfaceNetwork> networks = session.LocalNetworks();
    // The probes go out before any row, so an address that a terminal of
    // the search had, and an earlier row moves it away from, still answers
    // them: the search has already told who holds such an address.
    const std::vector<FoundTerminal> searched = found;
    // Every row's probe first, as the rows before it leave the terminals
    // (the interface follows the terminal), and all of them at once: a plan
    // waits for the probes once.
    std::vector<std::optional<Probe>> probes;
    {
        std::vector<FoundTerminal> moving = found;
        std::vector<ProbeRequest> asked;
        std::vector<std::size_t> askedFor;
        for (const NumberedCommand& c : commands) {
            probes.push_back(ProbeOf(c.command, moving, searched, networks, onlyInterface));
            if (probes.back() && !probes.back()->answer) {
                asked.push_back(probes.back()->request);
                askedFor.push_back(probes.size() - 1);
            }
            if (c.command.kind == CommandKind::SetClient) {
                MoveFound(moving, c.command.mac, c.command.address);
            }
        }
        if (!asked.empty()) {
            static std::mt19937 random(std::random_device{}());
            const std::vector<ProbeAnswer> answers =
                session.ProbeAddresses(asked, ScheduleOfProbes(probeWaitMs, random));
            for (std::size_t k = 0; k < askedFor.size() && k < answers.size(); ++k) {
                probes[askedFor[k]]->answer = answers[k];
            }
        }
    }
    CheckReport report;
    report.forced = force;
    report.conflicts = SameAddressTwice(commands);
    std::string skipped;
    std::vector<Mac> moved;  // by the rows before
    for (std::size_t row = 0; row < commands.size(); ++row) {
        const NumberedCommand& c = commands[row];
        const std::string line = c.line > 0 ? "line " + std::to_string(c.line) + ": " : "";
        ChangeFindings findings = CheckChange(c.command, found, networks, moved);
        if (const auto& probe = probes[row]; probe && probe->answer) {
            const ProbeAnswer& answer = *probe->answer;
            if (answer.kind == ProbeAnswer::Kind::Held) {
                findings.conflicts.push_back(c.command.address + " is in use on this LAN: a host that is no " +
                                             "terminal (MAC " + answer.holder + ") answered an ARP probe for it on " +
                                             Escaped(probe->request.interfaceName));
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
