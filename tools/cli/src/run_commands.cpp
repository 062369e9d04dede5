#include "run_commands.h"

#include <iostream>
#include <optional>

#include "echo_text.h"
#include "exit_codes.h"
#include "link_session.h"
#include "ostrabel/ostrabel.h"
#include "plan.h"
#include "plan_file.h"
#include "receive_buffer.h"

namespace ostrabel::cli {
namespace {

// After a command the tool lets late answers come in before the next one, so
// that the second answer to a set-mode is not taken for the next row's.
constexpr std::int32_t kSettleMs = 150;

std::unique_ptr<LinkSession> StartLink(const Invocation& invocation, int& exitCode) {
    std::string error;
    auto link = LinkSession::Start(error, invocation.interfaceName);
    if (!link) {
        std::cerr << "ostrabel: " << error << "\n";
        exitCode = kExitLinkFailed;
        return nullptr;
    }
    if (invocation.waitTimeMs && !link->SetWaitTime(*invocation.waitTimeMs)) {
        std::cerr << "ostrabel: warning: the link could not apply the wait time to its socket\n";
    }
    return link;
}

struct Outcome {
    std::string text;
    int exitCode;
};

Outcome Judge(std::int32_t status, std::int32_t waitMs) {
    if (status == StatusSuccess) {
        return {"accepted", kExitOk};
    }
    if (status == StatusNoReply) {
        return {"no answer within " + std::to_string(waitMs) + " ms", kExitNoAnswer};
    }
    return {"refused with status " + std::to_string(status), kExitRefused};
}

}  // namespace

int RunSearch(const Invocation& invocation) {
    int exitCode = kExitOk;
    auto link = StartLink(invocation, exitCode);
    if (!link) {
        return exitCode;
    }
    if (const std::string warning =
            ReceiveBufferWarning(kLinkReceiveBufferAsked, link->ReceiveBufferGranted(kLinkReceiveBufferAsked));
        !warning.empty()) {
        std::cerr << "ostrabel: " << warning;
    }
    const auto answers = link->Search(invocation.searchWaitMs);
    if (!answers) {
        std::cerr << "ostrabel: the link did not take the search request; nothing was sent\n";
        return kExitLinkFailed;
    }
    DiscoveryTally tally;
    for (const auto& answer : *answers) {
        tally.Add(answer);
    }
    const auto terminals = tally.Sorted();
    std::cout << FormatTerminals(terminals, invocation.format) << std::flush;
    if (terminals.empty()) {
        std::cerr << "ostrabel: no terminal answered within " << invocation.searchWaitMs << " ms\n";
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
    const std::int32_t status = link->Send(invocation.command, invocation.target);
    const Outcome outcome = Judge(status, link->waitTimeMs());
    std::cout << Describe(invocation.command) << ": " << outcome.text << std::endl;
    return outcome.exitCode;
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
    std::size_t failed = 0;
    for (std::size_t i = 0; i < plan.rows.size(); ++i) {
        const PlanRow& row = plan.rows[i];
        if (i > 0) {
            link->Settle(kSettleMs);
        }
        const Outcome outcome = Judge(link->Send(row.command, kDefaultTarget), link->waitTimeMs());
        if (outcome.exitCode != kExitOk) {
            ++failed;
        }
        std::cout << "line " << row.line << ": " << Describe(row.command) << ": "
                  << (outcome.exitCode == kExitOk ? "done, " : "FAILED, ") << outcome.text << std::endl;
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
