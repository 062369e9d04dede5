#include "ops/apply.h"

#include <algorithm>

#include "ops/change_gate.h"
#include "ops/exchanges.h"
#include "ops/late_answers.h"
#include "ops/listen.h"
#include "ops/search.h"
#include "ops/verify_move.h"

namespace ostrabel::ops {
namespace {

PlanResult Run(Session& session, const PlanRequest& request, Events& events, LateAnswers& late) {
    PlanResult result;
    result.rows = request.rows.size();
    // One search tells every row where its terminal is.
    std::string notSent;
    auto tally = SearchOnce(session, events, request.settings.searchWaitMs, std::nullopt, 0, notSent);
    if (!tally) {
        result.stop = PlanResult::Stop::SearchNotSent;
        result.reason = notSent;
        return result;
    }
    events.OnSearched(tally->size());
    if (session.Interrupted()) {
        result.stop = PlanResult::Stop::Interrupted;
        return result;
    }
    std::vector<NumberedCommand> commands;
    for (const PlanRow& row : request.rows) {
        commands.push_back({row.line, row.command});
    }
    const CheckReport report = CheckChanges(session, commands, tally->Sorted(), request.settings.force,
                                            request.settings.onlyInterface, request.settings.probeWaitMs);
    events.OnChecked(report);
    if (!report.mayGoOut()) {
        result.stop = PlanResult::Stop::Conflicts;
        return result;
    }
    for (const PlanRow& row : request.rows) {
        // No row goes out after an interruption.
        if (session.Interrupted()) {
            result.stop = PlanResult::Stop::Interrupted;
            return result;
        }
        const ConfigCommand& command = row.command;
        const std::vector<std::string> addresses = tally->AddressesOf(command.mac);
        const ReplyRule rule{CommandCode(command), request.settings.anyReplyByte};
        Sent sent;
        if (command.kind == CommandKind::SetMode) {
            late.Settle(session, {});  // every terminal takes it
            const auto terminals = tally->Sorted();
            sent = SendMode(session, events, command, terminals, rule, request.settings.waitMs, request.settings.gapMs,
                            &late);
            const auto until = session.Now() + std::chrono::milliseconds(request.settings.waitMs);
            for (const ResultRow& r : sent.rows) {
                if (r.outcome == Outcome::NoAnswer) {
                    late.Add({r.ip, rule, row.line, command, until});
                }
            }
        } else if (const auto unaddressable = Unaddressable(command, addresses, request.settings.force)) {
            sent.rows = {*unaddressable};
        } else {
            const auto from = AnswerAddresses(command, addresses, &*tally);
            late.Settle(session, from);
            sent = SendAddressCommand(session, events, command, from, rule, request.settings.waitMs,
                                      request.settings.gapMs, &late);
            if (!sent.rows.empty() && sent.rows.front().outcome == Outcome::NoAnswer) {
                const auto until = session.Now() + std::chrono::milliseconds(request.settings.waitMs);
                for (const std::string& ip : from) {
                    late.Add({ip, rule, row.line, command, until});
                }
            }
        }
        if (sent.notSent) {
            result.stop = PlanResult::Stop::CommandNotSent;
            result.reason = *sent.notSent;
            result.line = row.line;
            return result;
        }
        if (sent.interrupted && sent.rows.empty()) {
            result.stop = PlanResult::Stop::Interrupted;
            return result;
        }
        if (!sent.interrupted) {
            if (auto why =
                    LookAfterAcceptance(session, events, command, addresses, request.settings, sent.rows, row.line)) {
                result.stop = PlanResult::Stop::VerifyNotSent;
                result.reason = std::move(*why);
                result.line = row.line;
                return result;
            }
        }
        const Verdict verdict = VerdictOf(sent.rows);
        RowResult done{row.line, command, std::move(sent.rows), false};
        done.done = verdict == Verdict::Done && !done.rows.empty() && IsTerminalRow(done.rows.front());
        ++result.ran;
        result.failed += done.done ? 0 : 1;
        result.notSeen += verdict == Verdict::NotSeen ? 1u : 0u;
        result.ambiguous += verdict == Verdict::Ambiguous ? 1u : 0u;
        result.unreadable = result.unreadable || command.kind != CommandKind::SetClient;
        events.OnRowDone(done);
        if (verdict == Verdict::Interrupted) {
            result.stop = PlanResult::Stop::Interrupted;
            result.line = row.line;
            return result;
        }
        // A terminal that took a new address answers there from now on.
        if (command.kind == CommandKind::SetClient && done.done) {
            tally->Move(command.mac, command.address);
        }
    }
    // Late answers to the last rows are reported too, and do not reach the
    // next run as answers to its command.
    late.Settle(session, {});
    return result;
}

}  // namespace

PlanResult ApplyPlan(Session& session, const PlanRequest& request, Events& events) {
    LateAnswers late(events);
    try {
        return Run(session, request, events, late);
    } catch (ReceiveStopped& stopped) {
        PlanResult result;
        result.stop = PlanResult::Stop::ReceiveFailed;
        result.reason = std::move(stopped.failure.reason);
        result.rows = request.rows.size();
        return result;
    }
}

}  // namespace ostrabel::ops
