#include "ops/change_checks.h"

#include <algorithm>
#include <map>

#include "ops/address_text.h"
#include "ops/echo_text.h"

namespace ostrabel::ops {
namespace {

std::string DottedText(std::uint32_t address) {
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
           std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

bool IsLoopback(std::uint32_t address) { return (address >> 24) == 127; }

}  // namespace

ChangeFindings CheckChange(const ConfigCommand& command, const std::vector<FoundTerminal>& found,
                           const std::vector<InterfaceNetwork>& networks, const std::vector<Mac>& movedByPlan) {
    ChangeFindings findings;
    if (command.kind == CommandKind::SetServer) {
        // A terminal told to reach its server at its own address talks to
        // itself.  This PC's address is the usual server, and another
        // terminal's may be one that works in server mode: both go out.
        for (const FoundTerminal& t : found) {
            if (t.mac == command.mac && t.ip == command.address) {
                findings.conflicts.push_back("the server address " + command.address +
                                             " is the terminal's own address");
            }
        }
        return findings;
    }
    if (command.kind != CommandKind::SetClient) {
        return findings;
    }
    const std::uint32_t address = Ipv4Value(command.address);
    const std::uint32_t mask = Ipv4Value(command.mask);
    const std::uint32_t gateway = Ipv4Value(command.gateway);
    for (const FoundTerminal& t : found) {
        const bool moved = std::find(movedByPlan.begin(), movedByPlan.end(), t.mac) != movedByPlan.end();
        if (t.mac != command.mac && t.ip == command.address && !moved) {
            findings.conflicts.push_back(command.address + " is in use on this LAN: terminal " + FormatMac(t.mac) +
                                         " answered the search from it");
            break;
        }
    }
    bool inNetwork = false;
    for (const InterfaceNetwork& n : networks) {
        if (n.address == address) {
            findings.conflicts.push_back(command.address + " is an address of this PC (" + Escaped(n.name) + ")");
        }
        if (!IsLoopback(n.address) && (address & n.mask) == (n.address & n.mask)) {
            inNetwork = true;
        }
    }
    if (gateway == address) {
        findings.conflicts.push_back("the gateway " + command.gateway + " is the new address itself");
    } else if ((gateway & mask) != (address & mask)) {
        findings.conflicts.push_back("the gateway " + command.gateway + " lies outside the new subnet " +
                                     DottedText(address & mask) + " mask " + command.mask +
                                     ", where the terminal cannot reach it");
    }
    if (!inNetwork) {
        findings.warnings.push_back(command.address +
                                    " lies outside every IPv4 network of this PC: the terminal will answer "
                                    "searches, but only broadcasts reach it from here, no program of this PC by "
                                    "its address");
    }
    return findings;
}

std::vector<std::string> SameAddressTwice(const std::vector<NumberedCommand>& commands) {
    std::vector<std::string> problems;
    std::map<std::string, const NumberedCommand*> given;  // address -> the first row that gives it
    for (const NumberedCommand& c : commands) {
        if (c.command.kind != CommandKind::SetClient) {
            continue;
        }
        const auto [it, first] = given.emplace(c.command.address, &c);
        if (!first && it->second->command.mac != c.command.mac) {
            problems.push_back("line " + std::to_string(c.line) + ": " + c.command.address + " is given to " +
                               FormatMac(c.command.mac) + " here and to " + FormatMac(it->second->command.mac) +
                               " on line " + std::to_string(it->second->line) + ": two terminals with one address");
        }
    }
    return problems;
}

void MoveFound(std::vector<FoundTerminal>& found, const Mac& mac, const std::string& address) {
    for (FoundTerminal& t : found) {
        if (t.mac == mac) {
            t.ip = address;
        }
    }
}

std::optional<std::string> FoundAt(const std::vector<FoundTerminal>& found, const Mac& mac) {
    std::optional<std::string> at;
    for (const FoundTerminal& t : found) {
        if (t.mac != mac) {
            continue;
        }
        if (at && *at != t.ip) {
            return std::nullopt;
        }
        at = t.ip;
    }
    return at;
}

}  // namespace ostrabel::ops
