// `ostrabel apply PLAN`: a plan's rows, one result line each, or with
// --dry-run their datagrams.
#include <iostream>

#include "defaults.h"
#include "failure_reasons.h"
#include "front_end.h"
#include "interruption.h"
#include "ops/apply.h"
#include "ops/echo_text.h"
#include "ops/plan.h"
#include "plan_file.h"
#include "platform/tool_system.h"
#include "run_inventory.h"
#include "run_log.h"
#include "subcommands.h"

namespace ostrabel::cli {
namespace {

// One indented line under a row of the plan: a terminal that did not accept,
// or a stray answer with its sender.
void PrintDetail(const ResultRow& row, std::int32_t waitMs) {
    if (row.outcome == Outcome::MoreStrays) {
        std::cout << "  -";
    } else if (!IsTerminalRow(row)) {
        std::cout << "  " << row.ip << ":" << row.port;
    } else {
        std::cout << "  " << row.ip << (row.mac ? " " + FormatMac(*row.mac) : std::string());
    }
    std::cout << ": " << OutcomeText(row, waitMs) << "\n";
}

class PlanEvents final : public PrintedEvents {
public:
    PlanEvents(const Invocation& invocation, std::int32_t waitMs, const std::string& where)
        : PrintedEvents(invocation, "ostrabel apply: "), invocation_(invocation), waitMs_(waitMs) {
        SetChecksPrefix("ostrabel apply: " + where + ": ");
    }

    void OnSearched(std::size_t terminals) override {
        if (terminals == 0) {
            progress_.Clear();
            std::cerr << "ostrabel: no terminal answered the search within " << invocation_.searchWaitMs << " ms\n"
                      << NoAnswerHint(InterfaceNetworks(), invocation_.interfaceName);
        }
    }

    void OnLateAnswer(const LateAnswer& late) override {
        progress_.Clear();
        std::cout << "line " << late.line << ": " << Describe(late.command) << ": " << late.row.ip << ": "
                  << OutcomeText(late.row, waitMs_) << "\n";
        FlushOutput();
    }

    void OnRowDone(const RowResult& row) override {
        progress_.Clear();
        const ConfigCommand& command = row.command;
        LogResults(Describe(command), row.rows, waitMs_);
        std::cout << "line " << row.line << ": " << Describe(command) << ": " << (row.done ? "done, " : "FAILED, ");
        if (command.kind == CommandKind::SetMode) {
            std::size_t terminals = 0, accepted = 0;
            for (const ResultRow& r : row.rows) {
                if (!IsTerminalRow(r)) {
                    continue;
                }
                ++terminals;
                if (r.outcome == Outcome::Accepted) {
                    ++accepted;
                }
            }
            std::cout << accepted << " of " << terminals << " terminal(s) accepted\n";
            for (const ResultRow& r : row.rows) {
                if (r.outcome != Outcome::Accepted) {
                    PrintDetail(r, waitMs_);
                }
            }
        } else {
            std::cout << OutcomeText(row.rows.front(), waitMs_) << "\n";
            for (std::size_t i = 1; i < row.rows.size(); ++i) {
                PrintDetail(row.rows[i], waitMs_);
            }
        }
        // Standard output that nobody reads any more stops the plan here.
        FlushOutput();
    }

private:
    const Invocation& invocation_;
    std::int32_t waitMs_;
};

// The row of `line`, for the message of a plan that ended there.
const PlanRow* RowAt(const Plan& plan, int line) {
    for (const PlanRow& row : plan.rows) {
        if (row.line == line) {
            return &row;
        }
    }
    return nullptr;
}

}  // namespace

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
    PlanEvents events(invocation, waitMs, where);
    PlanRequest request;
    request.rows = plan.rows;
    request.settings = SettingsOf(invocation, waitMs);
    // Each row is remembered as it finishes.
    inventory::RecordingEvents recording(events, RunInventory(), waitMs, link->LocalNetworks());
    const PlanResult result = ApplyPlan(*link, request, recording);
    events.ClearProgress();

    const PlanRow* row = RowAt(plan, result.line);
    const std::string line = "line " + std::to_string(result.line) + ": ";
    using Stop = PlanResult::Stop;
    switch (result.stop) {
        case Stop::SearchNotSent: TellNetworkFailure("search request", result.reason); return kExitNetwork;
        case Stop::Conflicts: return kExitUsage;
        case Stop::CommandNotSent:
            TellNetworkFailure("command", result.reason);
            std::cout << line << (row ? Describe(row->command) : std::string()) << ": FAILED, not sent" << std::endl;
            return kExitNetwork;
        case Stop::VerifyNotSent:
            std::cerr << "ostrabel apply: " << line
                      << "the search for the terminal at its new address could not be sent: " << result.reason << "\n";
            std::cout << line << (row ? Describe(row->command) : std::string()) << ": FAILED, accepted, not looked for"
                      << std::endl;
            return kExitNetwork;
        case Stop::ReceiveFailed:
            std::cerr << "ostrabel: receiving failed: " << result.reason << "\n";
            return kExitLinkFailed;
        case Stop::Interrupted:
            if (result.ran == 0 && result.line == 0) {
                return EndInterrupted("ostrabel apply: ", "nothing was sent");
            }
            std::cout << result.rows << " row(s): " << result.ran - result.failed << " done, " << result.failed
                      << " failed, " << result.rows - result.ran << " not sent (" << InterruptText() << ")\n";
            FlushOutput();
            return EndInterrupted("ostrabel apply: ", "no further row was sent");
        case Stop::Finished: break;
    }
    std::cout << result.rows << " row(s): " << result.rows - result.failed << " done, " << result.failed << " failed\n";
    FlushOutput();
    if (result.unreadable) {
        std::cerr << "ostrabel apply: this protocol gives no way to read a server address or a mode back; \"done\" "
                     "is the terminals' acceptance\n";
    }
    if (InterruptSignal()) {
        return EndInterrupted("ostrabel apply: ", "every row had been sent");
    }
    // Rows whose terminal accepted but was not seen at its new address alone
    // have their own exit code: the change may simply need longer.
    return ExitCodeOf(result.verdict());
}

}  // namespace ostrabel::cli
