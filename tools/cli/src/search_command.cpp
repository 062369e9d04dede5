// `ostrabel search`: the search in rounds, its terminals as a table, JSON
// or CSV.
#include <iostream>

#include "failure_reasons.h"
#include "front_end.h"
#include "interruption.h"
#include "ops/echo_text.h"
#include "ops/search.h"
#include "output_format.h"
#include "platform/tool_system.h"
#include "run_inventory.h"
#include "run_log.h"
#include "subcommands.h"

namespace ostrabel::cli {

int RunSearch(const Invocation& invocation) {
    int exitCode = kExitOk;
    auto link = StartLink(invocation, exitCode);
    if (!link) {
        return exitCode;
    }
    PrintedEvents events(invocation, "ostrabel: ");
    SearchRequest request;
    request.rounds = invocation.searchRounds;
    request.waitMs = invocation.searchWaitMs;
    request.gapMs = invocation.roundGapMs;
    SearchResult found = Search(*link, request, events);
    events.ClearProgress();
    if (found.notSent) {
        TellNetworkFailure("search request", *found.notSent);
        return kExitNetwork;
    }
    if (found.receiveFailed) {
        std::cerr << "ostrabel: receiving failed: " << found.receiveFailed->reason << "\n";
        return kExitLinkFailed;
    }
    // A search cut short by an interruption heard only some of the terminals:
    // it is no evidence that the others went missing, and is not recorded.
    const inventory::SearchStanding standing =
        InterruptSignal() ? inventory::SearchStanding{}
                          : RunInventory().recordSearch(found, link->LocalNetworks(), invocation.interfaceName);
    for (FoundTerminal& t : found.terminals) {
        // An interface's name may hold anything but a slash and white space:
        // shown escaped, like every other text from outside.
        t.interfaceName = Escaped(t.interfaceName);
    }
    std::cout << FormatTerminals(found.terminals, invocation.format, found.rounds, standing);
    FlushOutput();
    // The table says it in its last line; JSON and CSV stay what scripts read.
    if (invocation.format != OutputFormat::Table && standing.missing > 0) {
        std::cerr << "ostrabel: " << MissingLine(standing.missing) << "\n";
    }
    LogFound(found.terminals);
    // The terminals found until then are listed.
    if (InterruptSignal()) {
        return EndInterrupted("ostrabel search: ", "the list holds what the search had found");
    }
    if (found.terminals.empty()) {
        std::cerr << "ostrabel: no terminal answered within " << invocation.searchWaitMs << " ms\n"
                  << NoAnswerHint(InterfaceNetworks(), invocation.interfaceName);
        return kExitNoAnswer;
    }
    return kExitOk;
}

}  // namespace ostrabel::cli
