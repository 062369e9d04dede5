// ostrabel: the command-line tool that finds and configures terminals.
// Each subcommand is a file of its own (subcommands.h) over the operations
// core (tools/ops/).
#include <cstdlib>
#include <iostream>
#include <new>
#include <string_view>
#include <vector>

#include "arguments.h"
#include "completion_script.h"
#include "exit_codes.h"
#include "interruption.h"
#include "run_inventory.h"
#include "run_log.h"
#include "platform/tool_system.h"
#include "subcommands.h"

int main(int argc, char** argv) {
    using namespace ostrabel::cli;
    PrepareConsole();
    std::vector<std::string_view> args;
    for (int i = 1; i < argc; ++i) {
        args.emplace_back(argv[i]);
    }
    const ParsedArguments parsed = ParseArguments(args);
    if (!parsed.invocation) {
        for (const auto& error : parsed.errors) {
            std::cerr << error << "\n";
        }
        return kExitUsage;
    }
    for (const auto& warning : parsed.warnings) {
        std::cerr << warning << "\n";
    }
    Invocation invocation = *parsed.invocation;
    // Before any thread starts: the threads of the link inherit it.  The
    // site page takes its stop requests itself.
    if (invocation.action != Action::Serve) {
        StartInterruptWatch();
    }
    // The window's library takes its interface from OSTRABEL_INTERFACE; the
    // tool takes it too, when --interface names none.
    if (const char* only = std::getenv("OSTRABEL_INTERFACE");
        invocation.interfaceName.empty() && only != nullptr && *only != '\0') {
        invocation.interfaceName = only;
    }
    // Every run that sends is remembered, with what it found and changed.
    const bool sends = invocation.action == Action::Search || invocation.action == Action::Set ||
                       (invocation.action == Action::Apply && !invocation.dryRun);
    if (sends) {
        OpenRunInventory(invocation, {args.begin() + 1, args.end()});
    }
    // Everything the tool holds is bounded (a search's terminals, what a
    // flood leaves in the link's inbox, a plan); should the system still
    // refuse memory, the user is told so instead of an abort.
    const auto run = [&]() -> int {
        try {
            switch (invocation.action) {
                case Action::Help: return RunHelp(invocation);
                case Action::Version: return RunVersion(invocation);
                case Action::Search: return RunSearch(invocation);
                case Action::Set: return RunSet(invocation);
                case Action::Apply: return RunApply(invocation);
                case Action::Serve: return RunServe(invocation);
                case Action::Inventory: return RunInventoryCommand(invocation);
                case Action::Complete: return RunComplete(invocation.completeWords, std::cout, std::cerr);
            }
        } catch (const std::bad_alloc&) {
            std::cout << std::flush;
            std::cerr << "ostrabel: out of memory; what was sent is shown above\n";
            return kExitRefused;
        }
        return kExitUsage;
    };
    // An interrupted run ends with the code of its signal, a log that could
    // not be written with one of its own.
    int code = run();
    if (InterruptSignal()) {
        code = InterruptedExitCode();
    } else if (code == kExitOk && OutputFailed()) {
        code = kExitLogFailed;
    }
    // The inventory keeps the run's code; its own faults change none.
    return EndRunInventory(EndRunLog(code));
}
