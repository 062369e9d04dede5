#include "run_commands.h"

#include <iostream>
#include <optional>

#include "answers.h"
#include "change_gate.h"
#include "echo_text.h"
#include "exit_codes.h"
#include "failure_reasons.h"
#include "link_session.h"
#include "plan.h"
#include "plan_file.h"
#include "receive_buffer.h"
#include "search_rounds.h"
#include "tool_system.h"
#include "wire.h"

namespace ostrabel::cli {
namespace {

using Clock = LinkSession::Clock;
using Milliseconds = std::chrono::milliseconds;

constexpr std::int32_t kDefaultWaitTimeMs = 5000;

std::unique_ptr<LinkSession> StartLink(const Invocation& invocation, int& exitCode) {
    // A name that this machine does not have is a bad argument, told before
    // the link starts, with the names that it does have.
    if (!invocation.interfaceName.empty() && !HasNetworkInterface(invocation.interfaceName)) {
        std::cerr << "ostrabel: " << UnknownInterfaceText(invocation.interfaceName, InterfaceNetworks())
                  << "; nothing was sent\n";
        exitCode = kExitUsage;
        return nullptr;
    }
    std::string error;
    auto link = LinkSession::Start(error, invocation.interfaceName);
    if (!link) {
        std::cerr << "ostrabel: " << error << "\n";
        exitCode = kExitLinkFailed;
    }
    return link;
}

void TellNetworkFailure(const std::string& what, const std::string& why) {
    std::cerr << "ostrabel: the " << what << " could not be sent: " << why
              << " (no route to the LAN, or no network interface up?); nothing went out\n";
}

// One search: broadcasts the request and tallies the answers of `waitMs`.
// Nothing when the request could not be sent (already told).
std::optional<DiscoveryTally> Search(LinkSession& link, std::int32_t waitMs) {
    link.Forget();
    const auto request = wire::DiscoveryRequest();
    if (const auto why = link.Broadcast(request)) {
        TellNetworkFailure("search request", *why);
        return std::nullopt;
    }
    DiscoveryTally tally;
    for (const HeardFrame& frame : link.Collect(Clock::now() + Milliseconds(waitMs))) {
        if (const auto answer = ReadDiscoveryAnswer(frame)) {
            tally.Add(*answer);
        }
    }
    for (const std::string& warning : SharedMacWarnings(tally.Sorted())) {
        std::cerr << "ostrabel: warning: " << warning << "\n";
    }
    return tally;
}

// Where a terminal's answers may come from: its current address, and after a
// set-client its new one (it answers from there once it has moved).
std::vector<std::string> AnswerAddresses(const ConfigCommand& command, std::vector<std::string> addresses) {
    if (command.kind == CommandKind::SetClient) {
        addresses.push_back(command.address);
    }
    return addresses;
}

struct Sent {
    std::vector<ResultRow> rows;  // the terminal's rows first, then strays
    bool networkFailed = false;
};

// Sends an address command to the terminal found at `addresses` and waits for
// its answer; answers from elsewhere are kept as strays.
Sent SendAddressCommand(LinkSession& link, const ConfigCommand& command, const std::vector<std::string>& addresses,
                        std::int32_t waitMs) {
    link.Forget();
    if (const auto why = link.Broadcast(CommandFrame(command))) {
        TellNetworkFailure("command", *why);
        return {{}, true};
    }
    const auto from = AnswerAddresses(command, addresses);
    const auto frames = link.Collect(Clock::now() + Milliseconds(waitMs), [&](const std::vector<HeardFrame>& f) {
        return AnsweredByAny(f, from);
    });
    return {SortCommandAnswers(frames, from, command.mac), false};
}

// Sends a set-mode and collects the answers of its whole wait, one row for
// each terminal of the search.
Sent SendMode(LinkSession& link, const ConfigCommand& command, const std::vector<FoundTerminal>& terminals,
              std::int32_t waitMs) {
    link.Forget();
    if (const auto why = link.Broadcast(CommandFrame(command))) {
        TellNetworkFailure("command", *why);
        return {{}, true};
    }
    // Every terminal answers; a late one must not be taken for the next
    // command's answer, so the whole wait runs out.
    const auto frames = link.Collect(Clock::now() + Milliseconds(waitMs));
    return {SortModeAnswers(frames, terminals), false};
}

// The exit code of a command's rows: 0 only when every terminal accepted.
int ExitCodeOf(const std::vector<ResultRow>& rows) {
    bool refused = false, silent = false;
    for (const ResultRow& r : rows) {
        if (r.outcome == Outcome::Refused || r.outcome == Outcome::SeveralAddresses) refused = true;
        if (r.outcome == Outcome::NoAnswer || r.outcome == Outcome::NotFound) silent = true;
    }
    return refused ? kExitRefused : silent ? kExitNoAnswer : kExitOk;
}

// The terminal row of an address command that could not be sent because the
// search did not find its MAC, or found it at more than one address.
std::optional<ResultRow> Unaddressable(const ConfigCommand& command, const std::vector<std::string>& addresses,
                                       bool force) {
    if (addresses.size() == 1 || (addresses.empty() && force)) {
        return std::nullopt;
    }
    ResultRow row;
    row.mac = command.mac;
    row.outcome = addresses.empty() ? Outcome::NotFound : Outcome::SeveralAddresses;
    row.sharedMac = addresses.size() > 1;
    for (const auto& a : addresses) row.ip += (row.ip.empty() ? "" : " ") + a;
    return row;
}

void PrintRows(const std::string& title, const std::vector<ResultRow>& rows, OutputFormat format,
               std::int32_t waitMs) {
    std::cout << FormatResults(title, rows, format, waitMs) << std::flush;
}

// One indented line under a row of the plan: a terminal that did not accept,
// or a stray answer with its sender.
void PrintDetail(const ResultRow& row, std::int32_t waitMs) {
    if (row.outcome == Outcome::Stray) {
        std::cout << "  " << row.ip << ":" << row.port;
    } else {
        std::cout << "  " << row.ip << (row.mac ? " " + FormatMac(*row.mac) : std::string());
    }
    std::cout << ": " << OutcomeText(row, waitMs) << "\n";
}

}  // namespace

int RunSearch(const Invocation& invocation) {
    int exitCode = kExitOk;
    auto link = StartLink(invocation, exitCode);
    if (!link) {
        return exitCode;
    }
    if (const std::string warning = ReceiveBufferWarning(kLinkReceiveBufferAsked, link->ReceiveBufferGranted());
        !warning.empty()) {
        std::cerr << "ostrabel: " << warning;
    }
    RoundsResult found =
        SearchInRounds(*link, {invocation.searchRounds, invocation.searchWaitMs, invocation.roundGapMs});
    if (found.notSent) {
        TellNetworkFailure("search request", *found.notSent);
        return kExitNetwork;
    }
    if (found.laterNotSent) {
        std::cerr << "ostrabel: warning: the search request of round " << found.rounds + 1
                  << " could not be sent: " << *found.laterNotSent << "; the list holds what "
                  << found.rounds << " round(s) found\n";
    }
    auto terminals = found.tally.Sorted();
    const auto networks = InterfaceNetworks();
    for (FoundTerminal& t : terminals) {
        // An interface's name may hold anything but a slash and white space:
        // shown escaped, like every other text from outside.
        t.interfaceName = Escaped(InterfaceHolding(t.ip, networks));
    }
    for (const std::string& warning : SharedMacWarnings(terminals)) {
        std::cerr << "ostrabel: warning: " << warning << "\n";
    }
    std::cout << FormatTerminals(terminals, invocation.format, found.rounds) << std::flush;
    if (terminals.empty()) {
        std::cerr << "ostrabel: no terminal answered within " << invocation.searchWaitMs << " ms\n"
                  << NoAnswerHint(networks, invocation.interfaceName);
        return kExitNoAnswer;
    }
    return kExitOk;
}

int RunSet(const Invocation& invocation) {
    int exitCode = kExitOk;
    auto link = StartLink(invocation, exitCode);
    if (!link) {
        return exitCode;
    }
    const ConfigCommand& command = invocation.command;
    const std::int32_t waitMs = invocation.waitTimeMs.value_or(kDefaultWaitTimeMs);
    const std::string title = Describe(command);
    std::optional<DiscoveryTally> tally;
    if (command.kind == CommandKind::SetMode || !invocation.ip) {
        tally = Search(*link, invocation.searchWaitMs);
        if (!tally) {
            return kExitNetwork;
        }
    }

    Sent sent;
    if (command.kind == CommandKind::SetMode) {
        const auto terminals = tally->Sorted();
        if (terminals.empty()) {
            std::cerr << "ostrabel: no terminal answered the search within " << invocation.searchWaitMs
                      << " ms; nothing was sent\n"
                      << NoAnswerHint(InterfaceNetworks(), invocation.interfaceName);
            return kExitNoAnswer;
        }
        sent = SendMode(*link, command, terminals, waitMs);
    } else {
        const std::vector<std::string> addresses =
            invocation.ip ? std::vector<std::string>{*invocation.ip} : tally->AddressesOf(command.mac);
        if (const auto row = Unaddressable(command, addresses, invocation.force)) {
            PrintRows(title, {*row}, invocation.format, waitMs);
            std::cerr << "ostrabel: " << title << ": " << OutcomeText(*row, waitMs)
                      << (row->outcome == Outcome::NotFound ? " (--force sends it all the same, --ip names the address)"
                                                            : " (--ip names the one to use)")
                      << "\n";
            if (row->outcome == Outcome::NotFound && tally && tally->size() == 0) {
                std::cerr << NoAnswerHint(InterfaceNetworks(), invocation.interfaceName);
            }
            return ExitCodeOf({*row});
        }
        // With --ip the terminal is where the user says.
        std::vector<FoundTerminal> found;
        if (tally) {
            found = tally->Sorted();
        } else {
            FoundTerminal given;
            given.ip = *invocation.ip;
            given.mac = command.mac;
            found.push_back(given);
        }
        if (!ChangesMayGoOut({{0, command}}, found,
                             {invocation.force, invocation.interfaceName,
                              "ostrabel " + std::string(KindName(command.kind)) + ": "})) {
            return kExitUsage;
        }
        sent = SendAddressCommand(*link, command, addresses, waitMs);
    }
    if (sent.networkFailed) {
        return kExitNetwork;
    }
    PrintRows(title, sent.rows, invocation.format, waitMs);
    return ExitCodeOf(sent.rows);
}

int RunApply(const Invocation& invocation) {
    std::string error;
    const std::optional<std::string> text = ReadPlanText(invocation.planPath, error);
    if (!text) {
        std::cerr << "ostrabel apply: " << error << "\nostrabel apply: nothing was sent\n";
        return kExitUsage;
    }
    const Plan plan = ParsePlan(*text, invocation.force);
    const std::string where = invocation.planPath == "-" ? "standard input" : Escaped(invocation.planPath);
    if (!plan.problems.empty()) {
        for (const auto& problem : plan.problems) {
            std::cerr << "ostrabel apply: " << where << ": " << problem << "\n";
        }
        std::cerr << "ostrabel apply: nothing was sent\n";
        return kExitUsage;
    }
    for (const auto& warning : plan.warnings) {
        std::cerr << "ostrabel apply: " << where << ": warning: " << warning << "\n";
    }

    if (invocation.dryRun) {
        for (const auto& row : plan.rows) {
            std::cout << "line " << row.line << ": " << Describe(row.command) << "\n"
                      << "  " << HexBytes(CommandFrame(row.command)) << "\n";
        }
        std::cout << "dry run: " << plan.rows.size() << " datagram(s), nothing sent" << std::endl;
        return kExitOk;
    }

    int exitCode = kExitOk;
    auto link = StartLink(invocation, exitCode);
    if (!link) {
        return exitCode;
    }
    const std::int32_t waitMs = invocation.waitTimeMs.value_or(kDefaultWaitTimeMs);
    // One search tells every row where its terminal is.
    auto tally = Search(*link, invocation.searchWaitMs);
    if (!tally) {
        return kExitNetwork;
    }
    if (tally->size() == 0) {
        std::cerr << "ostrabel apply: no terminal answered the search within " << invocation.searchWaitMs
                  << " ms\n"
                  << NoAnswerHint(InterfaceNetworks(), invocation.interfaceName);
    }
    std::vector<NumberedCommand> commands;
    for (const PlanRow& row : plan.rows) commands.push_back({row.line, row.command});
    if (!ChangesMayGoOut(commands, tally->Sorted(),
                         {invocation.force, invocation.interfaceName, "ostrabel apply: " + where + ": "})) {
        return kExitUsage;
    }
    std::size_t failed = 0;
    for (const PlanRow& row : plan.rows) {
        const ConfigCommand& command = row.command;
        const std::vector<std::string> addresses = tally->AddressesOf(command.mac);
        Sent sent;
        if (command.kind == CommandKind::SetMode) {
            sent = SendMode(*link, command, tally->Sorted(), waitMs);
        } else if (const auto unaddressable = Unaddressable(command, addresses, invocation.force)) {
            sent.rows = {*unaddressable};
        } else {
            sent = SendAddressCommand(*link, command, addresses, waitMs);
        }
        if (sent.networkFailed) {
            std::cout << "line " << row.line << ": " << Describe(command) << ": FAILED, not sent" << std::endl;
            return kExitNetwork;
        }
        const bool done = ExitCodeOf(sent.rows) == kExitOk && !sent.rows.empty() &&
                          sent.rows.front().outcome != Outcome::Stray;
        failed += done ? 0 : 1;
        std::cout << "line " << row.line << ": " << Describe(command) << ": " << (done ? "done, " : "FAILED, ");
        if (command.kind == CommandKind::SetMode) {
            std::size_t terminals = 0, accepted = 0;
            for (const ResultRow& r : sent.rows) {
                if (r.outcome == Outcome::Stray) continue;
                ++terminals;
                if (r.outcome == Outcome::Accepted) ++accepted;
            }
            std::cout << accepted << " of " << terminals << " terminal(s) accepted\n";
            for (const ResultRow& r : sent.rows) {
                if (r.outcome != Outcome::Accepted) PrintDetail(r, waitMs);
            }
        } else {
            std::cout << OutcomeText(sent.rows.front(), waitMs) << "\n";
            for (std::size_t i = 1; i < sent.rows.size(); ++i) PrintDetail(sent.rows[i], waitMs);
        }
        std::cout << std::flush;
        // A terminal that took a new address answers there from now on.
        if (command.kind == CommandKind::SetClient && done) {
            tally->Move(command.mac, command.address);
        }
    }
    std::cout << plan.rows.size() << " row(s): " << plan.rows.size() - failed << " done, " << failed << " failed"
              << std::endl;
    return failed == 0 ? kExitOk : kExitRefused;
}

int RunVersion() {
    std::cout << LinkVersion() << std::endl;
    return kExitOk;
}

}  // namespace ostrabel::cli
