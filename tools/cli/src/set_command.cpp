// `ostrabel set-server`, `set-client` and `set-mode`: one command, its
// result rows as a table, JSON or CSV.
#include <algorithm>
#include <iostream>

#include "defaults.h"
#include "failure_reasons.h"
#include "front_end.h"
#include "interruption.h"
#include "ops/command.h"
#include "output_format.h"
#include "platform/tool_system.h"
#include "run_inventory.h"
#include "subcommands.h"

namespace ostrabel::cli {

int RunSet(const Invocation& invocation) {
    int exitCode = kExitOk;
    auto link = StartLink(invocation, exitCode);
    if (!link) {
        return exitCode;
    }
    const ConfigCommand& command = invocation.command;
    const std::int32_t waitMs = invocation.waitTimeMs.value_or(kDefaultWaitTimeMs);
    const std::string title = Describe(command);
    PrintedEvents events(invocation, "ostrabel " + std::string(KindName(command.kind)) + ": ");

    CommandRequest request;
    request.command = command;
    request.ip = invocation.ip;
    request.searchRounds = invocation.searchRounds;
    request.settings = SettingsOf(invocation, waitMs);
    const CommandResult result = RunCommand(*link, request, events);
    events.ClearProgress();

    // Acceptance is all that a set-server or set-mode shows; after a refusal
    // or silence the note does not say so.
    const bool accepted = std::any_of(result.rows.begin(), result.rows.end(),
                                      [](const ResultRow& r) { return r.outcome == Outcome::Accepted; });
    // What went out is remembered; a command that sent nothing changed nothing.
    using Stop = CommandResult::Stop;
    if (result.stop == Stop::Answered || result.stop == Stop::VerifyNotSent || result.stop == Stop::ReceiveFailed ||
        (result.stop == Stop::Interrupted && !result.rows.empty())) {
        RunInventory().recordResult(command, result.rows, waitMs, link->LocalNetworks());
    }

    switch (result.stop) {
        case Stop::SearchNotSent: TellNetworkFailure("search request", result.reason); return kExitNetwork;
        case Stop::CommandNotSent: TellNetworkFailure("command", result.reason); return kExitNetwork;
        case Stop::VerifyNotSent:
            std::cerr << events.prefix()
                      << "the search for the terminal at its new address could not be sent: " << result.reason << "\n";
            return kExitNetwork;
        case Stop::ReceiveFailed:
            std::cerr << "ostrabel: receiving failed: " << result.reason << "\n";
            return kExitLinkFailed;
        case Stop::Conflicts: return kExitUsage;
        case Stop::NoTerminal:
            std::cerr << events.prefix() << "no terminal answered the search within " << invocation.searchWaitMs
                      << " ms; nothing was sent\n"
                      << NoAnswerHint(InterfaceNetworks(), invocation.interfaceName);
            return kExitNoAnswer;
        case Stop::Unaddressable: {
            const ResultRow& row = result.rows.front();
            PrintRows(title, result.rows, invocation.format, waitMs);
            std::cerr << events.prefix() << FormatMac(command.mac) << ": " << OutcomeText(row, waitMs)
                      << (row.outcome == Outcome::NotFound ? " (--force sends it all the same, --ip names the address)"
                                                           : " (--ip names the one to use)")
                      << "\n";
            if (row.outcome == Outcome::NotFound && result.searched && result.found == 0) {
                std::cerr << NoAnswerHint(InterfaceNetworks(), invocation.interfaceName);
            }
            return ExitCodeOf(result.verdict());
        }
        case Stop::Interrupted:
            if (result.rows.empty()) {
                return EndInterrupted(events.prefix(), "nothing was sent");
            }
            PrintRows(title, result.rows, invocation.format, waitMs, ReadBackNote(command.kind, accepted));
            return EndInterrupted(events.prefix(),
                                  result.verdict() == Verdict::Interrupted
                                      ? "the command went out; where no answer came, what became of it is unknown"
                                      : "nothing more was sent");
        case Stop::Answered: break;
    }
    PrintRows(title, result.rows, invocation.format, waitMs, ReadBackNote(command.kind, accepted));
    // Standard output that nobody reads any more, or a signal after the end.
    if (InterruptSignal()) {
        return EndInterrupted(events.prefix(), "nothing more was sent");
    }
    return ExitCodeOf(result.verdict());
}

}  // namespace ostrabel::cli
