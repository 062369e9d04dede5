#include "ops/command.h"

#include <algorithm>

#include "ops/change_gate.h"
#include "ops/exchanges.h"
#include "ops/listen.h"
#include "ops/search.h"
#include "ops/search_rounds.h"
#include "ops/verify_move.h"

namespace ostrabel::ops {
namespace {

CommandResult Stopped(CommandResult::Stop stop, std::string reason = {}) {
    CommandResult result;
    result.stop = stop;
    result.reason = std::move(reason);
    return result;
}

CommandResult SetMode(Session& session, const CommandRequest& request, Events& events) {
    const ConfigCommand& command = request.command;
    RoundsResult found =
        SearchInRounds(session, {request.searchRounds, request.settings.searchWaitMs, request.settings.gapMs}, events);
    if (found.notSent) {
        return Stopped(CommandResult::Stop::SearchNotSent, *found.notSent);
    }
    if (found.laterNotSent) {
        events.OnWarning(RoundNotSentWarning{found.rounds + 1, *found.laterNotSent});
    }
    TellSearchWarnings(session, events, found.tally);
    const auto terminals = found.tally.Sorted();
    events.OnSearched(terminals.size());
    if (session.Interrupted()) {
        return Stopped(CommandResult::Stop::Interrupted);
    }
    if (terminals.empty()) {
        CommandResult result = Stopped(CommandResult::Stop::NoTerminal);
        result.searched = true;
        return result;
    }
    Sent sent = SendMode(session, events, command, terminals, {CommandCode(command), request.settings.anyReplyByte},
                         request.settings.waitMs, request.settings.gapMs, nullptr);
    if (sent.notSent) {
        return Stopped(CommandResult::Stop::CommandNotSent, *sent.notSent);
    }
    CommandResult result;
    result.rows = std::move(sent.rows);
    result.searched = true;
    result.found = terminals.size();
    if (sent.interrupted) {
        result.stop = CommandResult::Stop::Interrupted;
    }
    return result;
}

CommandResult AddressCommand(Session& session, const CommandRequest& request, Events& events) {
    const ConfigCommand& command = request.command;
    std::optional<DiscoveryTally> tally;
    if (!request.ip) {
        std::string notSent;
        tally =
            SearchOnce(session, events, request.settings.searchWaitMs, command.mac, request.settings.gapMs, notSent);
        if (!tally) {
            return Stopped(CommandResult::Stop::SearchNotSent, notSent);
        }
        events.OnSearched(tally->size());
    }
    if (session.Interrupted()) {
        return Stopped(CommandResult::Stop::Interrupted);
    }
    const std::vector<std::string> addresses =
        request.ip ? std::vector<std::string>{*request.ip} : tally->AddressesOf(command.mac);
    if (const auto row = Unaddressable(command, addresses, request.settings.force)) {
        CommandResult result = Stopped(CommandResult::Stop::Unaddressable);
        result.rows = {*row};
        result.searched = tally.has_value();
        result.found = tally ? tally->size() : 0;
        return result;
    }
    // With an address given, the terminal is where the user says.
    std::vector<FoundTerminal> found;
    if (tally) {
        found = tally->Sorted();
    } else {
        FoundTerminal given;
        given.ip = *request.ip;
        given.mac = command.mac;
        found.push_back(given);
    }
    const CheckReport report = CheckChanges(session, {{0, command}}, found, request.settings.force,
                                            request.settings.onlyInterface, request.settings.probeWaitMs);
    events.OnChecked(report);
    if (!report.mayGoOut()) {
        return Stopped(CommandResult::Stop::Conflicts);
    }
    if (session.Interrupted()) {
        return Stopped(CommandResult::Stop::Interrupted);
    }
    const CommandSettings& settings = request.settings;
    Sent sent =
        SendAddressCommand(session, events, command, AnswerAddresses(command, addresses, tally ? &*tally : nullptr),
                           {CommandCode(command), settings.anyReplyByte}, settings.waitMs, settings.gapMs, nullptr);
    if (sent.notSent) {
        return Stopped(CommandResult::Stop::CommandNotSent, *sent.notSent);
    }
    CommandResult result;
    result.rows = std::move(sent.rows);
    result.searched = tally.has_value();
    result.found = tally ? tally->size() : 0;
    if (!sent.interrupted) {
        if (auto why = LookAfterAcceptance(session, events, command, addresses, settings, result.rows, 0)) {
            result.stop = CommandResult::Stop::VerifyNotSent;
            result.reason = std::move(*why);
        }
    }
    if (session.Interrupted()) {
        result.stop = CommandResult::Stop::Interrupted;
    }
    return result;
}

}  // namespace

CommandResult RunCommand(Session& session, const CommandRequest& request, Events& events) {
    try {
        return request.command.kind == CommandKind::SetMode ? SetMode(session, request, events)
                                                            : AddressCommand(session, request, events);
    } catch (ReceiveStopped& stopped) {
        return Stopped(CommandResult::Stop::ReceiveFailed, std::move(stopped.failure.reason));
    }
}

}  // namespace ostrabel::ops
