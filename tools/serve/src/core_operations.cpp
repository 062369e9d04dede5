#include "core_operations.h"

#include <algorithm>
#include <iterator>

#include <boost/json.hpp>

#include "inventory_text.h"
#include "ops/change_checks.h"
#include "ops/platform/network_system.h"
#include "ops/value_checks.h"

namespace ostrabel::serve {
namespace {

// The tool's exit codes, which the page shows beside each result so that a
// script sees the same as from the command line.
constexpr int kExitOk = 0, kExitRefused = 1, kExitChecks = 2, kExitNoAnswer = 3, kExitNotSent = 5, kExitNotSeen = 6,
              kExitAmbiguous = 8;

std::string MacText(const std::optional<ops::Mac>& mac) { return mac ? ops::FormatMac(*mac) : std::string(); }

// One word for each outcome, as the page's table shows it; the whole text
// of the tool goes beside it as the reason.
std::string OutcomeWord(const ops::ResultRow& row) {
    using O = ops::Outcome;
    switch (row.outcome) {
        case O::Accepted: return "accepted";
        case O::Refused: return "refused";
        case O::NoAnswer: return "no answer";
        case O::NotFound: return "not found";
        case O::SeveralAddresses: return "several addresses";
        case O::Stray: return "stray";
        case O::OtherCommand: return "other command";
        case O::Late: return "late";
        case O::MoreStrays: return "strays";
        case O::Missed: return "missed";
        case O::Moved: return "moved";
        case O::Stayed: return "accepted";
        case O::NotSeen: return "accepted, not seen at " + row.movedTo;
        case O::Ambiguous: return "ambiguous";
        case O::Contradicting: return "contradicting answers";
        case O::Interrupted: return "interrupted";
    }
    return {};
}

Answer AnswerOf(const ops::ResultRow& row, std::int32_t waitMs, int line) {
    Answer answer;
    answer.ip = row.outcome == ops::Outcome::Moved || row.outcome == ops::Outcome::Stayed ? row.movedTo : row.ip;
    answer.mac = MacText(row.mac);
    answer.result = OutcomeWord(row);
    if (row.status) {
        answer.status = *row.status;
    }
    answer.reason = ops::OutcomeText(row, waitMs);
    answer.line = line;
    return answer;
}

TerminalRow RowOf(const ops::FoundTerminal& found) {
    return TerminalRow{found.ip,      ops::FormatMac(found.mac), found.interfaceName,
                       found.answers, found.sharedMac,           std::nullopt,
                       std::nullopt};
}

std::vector<ops::FoundTerminal> FoundOf(const std::vector<TerminalRow>& rows) {
    std::vector<ops::FoundTerminal> found;
    for (const TerminalRow& row : rows) {
        if (const auto mac = ops::ParseMac(row.mac)) {
            found.push_back({row.ip, *mac, row.answers, row.sharedMac, row.interfaceName});
        }
    }
    return found;
}

std::string ProgressText(const ops::Progress& p) {
    using S = ops::Progress::Stage;
    const std::string late = p.late ? " (the wait time has passed: late answers)" : "";
    switch (p.stage) {
        case S::SearchRound:
            return "search round " + std::to_string(p.round) + ": " + std::to_string(p.count) + " terminal(s) found";
        case S::Search:
            return (p.mac ? "searching for " + ops::FormatMac(*p.mac) + ": " : std::string("searching: ")) +
                   std::to_string(p.count) + " terminal(s) answered";
        case S::AwaitingAnswer: return "waiting for the answer of " + MacText(p.mac) + " at " + p.ip + late;
        case S::AwaitingAnswers:
            return std::to_string(p.count) + " of " + std::to_string(p.expected) + " terminal(s) answered" + late;
        case S::LookingForMove:
            return "looking for " + MacText(p.mac) + " at " + p.ip + ": round " + std::to_string(p.round) +
                   (p.lastSeenAt.empty() ? std::string() : ", last heard at " + p.lastSeenAt);
    }
    return {};
}

// What the core tells, relayed to the page as it comes.
class Relay final : public ops::Events {
public:
    Relay(CommandEvents& events, std::int32_t waitMs) : events_(events), waitMs_(waitMs) {}

    void OnProgress(const ops::Progress& p) override {
        events_.OnProgress(ProgressText(p), p.round, static_cast<int>(p.count));
    }
    void OnWarning(const ops::Warning& w) override { events_.OnProgress(ops::WarningText(w), 0, 0); }
    void OnChecked(const ops::CheckReport& report) override {
        if (report.probeSkipped) {
            events_.OnProgress("the ARP probe of the checks was skipped: " + *report.probeSkipped, 0, 0);
        }
        for (const std::string& warning : report.warnings) {
            events_.OnProgress(warning, 0, 0);
        }
        conflicts_ = report.mayGoOut() ? std::vector<std::string>() : report.conflicts;
        if (report.forced) {
            for (const std::string& conflict : report.conflicts) {
                events_.OnProgress("sent all the same: " + conflict, 0, 0);
            }
        }
    }
    void OnVerifying(const ops::VerifyStarted& v) override {
        events_.OnProgress("accepted; searching for " + ops::FormatMac(v.mac) + " at " + v.address + " for up to " +
                               std::to_string(v.waitMs) + " ms",
                           0, 0);
    }
    void OnLateAnswer(const ops::LateAnswer& late) override {
        events_.OnAnswer(AnswerOf(late.row, waitMs_, late.line));
    }
    void OnRowDone(const ops::RowResult& row) override {
        for (const ops::ResultRow& r : row.rows) {
            events_.OnAnswer(AnswerOf(r, waitMs_, row.line));
        }
    }

    const std::vector<std::string>& conflicts() const { return conflicts_; }

private:
    CommandEvents& events_;
    std::int32_t waitMs_;
    std::vector<std::string> conflicts_;
};

int ExitOf(ops::Verdict verdict) {
    switch (verdict) {
        case ops::Verdict::Done: return kExitOk;
        case ops::Verdict::Refused: return kExitRefused;
        case ops::Verdict::NoAnswer: return kExitNoAnswer;
        case ops::Verdict::NotSeen: return kExitNotSeen;
        case ops::Verdict::Ambiguous: return kExitAmbiguous;
        case ops::Verdict::Interrupted: return kExitNoAnswer;
    }
    return kExitRefused;
}

std::string WordOf(ops::Verdict verdict) {
    switch (verdict) {
        case ops::Verdict::Done: return "done";
        case ops::Verdict::Refused: return "refused";
        case ops::Verdict::NoAnswer: return "no answer";
        case ops::Verdict::NotSeen: return "not seen";
        case ops::Verdict::Ambiguous: return "ambiguous";
        case ops::Verdict::Interrupted: return "interrupted";
    }
    return {};
}

ops::ConfigCommand ServerCommand(const std::string& mac, const SetServerCommand& c) {
    ops::ConfigCommand command;
    command.kind = ops::CommandKind::SetServer;
    command.mac = *ops::ParseMac(mac);
    command.address = c.address;
    command.port = c.port;
    return command;
}

ops::ConfigCommand ClientCommand(const SetClientCommand& c) {
    ops::ConfigCommand command;
    command.kind = ops::CommandKind::SetClient;
    command.mac = *ops::ParseMac(c.mac);
    command.address = c.address;
    command.port = c.port;
    command.gateway = c.gateway;
    command.mask = c.mask;
    return command;
}

// The checks of one command against the list, as the command line runs
// them before it sends: the doubtful values, then the LAN's conflicts.
std::vector<std::string> Refusals(const ops::ConfigCommand& command, const std::vector<ops::FoundTerminal>& found,
                                  const std::vector<ops::InterfaceNetwork>& networks) {
    std::vector<std::string> refusals;
    for (const ops::DoubtfulValue& doubtful : ops::DoubtfulValues(command)) {
        refusals.push_back(doubtful.field + ": " + doubtful.message);
    }
    for (std::string& conflict : ops::CheckChange(command, found, networks).conflicts) {
        refusals.push_back(std::move(conflict));
    }
    return refusals;
}

// The subcommand of the tool that does what `command` does: the run's name
// in the inventory.
std::string SubcommandOf(const Command& command) {
    static const char* const kNames[] = {"search", "set-server", "set-client", "set-mode", "apply"};
    static_assert(std::variant_size_v<Command> == std::size(kNames));
    return kNames[command.index()];
}

// The word of a run's result, from its exit code: the store keeps the code,
// which the tool's results map to one by one.
std::string ResultOfExit(const std::optional<int>& exitCode) {
    if (!exitCode) {
        return "not finished";
    }
    switch (*exitCode) {
        case kExitOk: return "done";
        case kExitRefused:
        case kExitChecks: return "refused";
        case kExitNoAnswer: return "no answer";
        case kExitNotSent: return "not sent";
        case kExitNotSeen: return "not seen";
        case kExitAmbiguous: return "ambiguous";
        default: return "failed";
    }
}

// A run of the store as an entry of the history: a run of this server
// names its command as the page showed it, one of the command line its
// subcommand and arguments; the user and host stand for the session and
// client of a command line's run.
HistoryEntry EntryOf(const inventory::RunRow& run) {
    HistoryEntry entry;
    entry.time = inventory::UtcText(run.timeMs);
    entry.session = run.user;
    entry.client = run.host;
    entry.command = run.subcommand;
    boost::system::error_code failed;
    const boost::json::value arguments = boost::json::parse(run.arguments, failed);
    if (!failed && arguments.is_array()) {
        const auto& list = arguments.as_array();
        // A run of this server has one argument: its command's own words.
        if (list.size() == 1 && list[0].is_string() && list[0].as_string().starts_with(run.subcommand)) {
            entry.command = list[0].as_string();
        } else {
            for (const auto& argument : list) {
                if (argument.is_string()) {
                    entry.command += " " + std::string(argument.as_string());
                }
            }
        }
    }
    for (const inventory::Mac& mac : run.terminals) {
        entry.terminals.push_back(inventory::MacText(mac));
    }
    entry.terminalCount = static_cast<std::size_t>(run.terminalCount);
    entry.result = ResultOfExit(run.exitCode);
    entry.exitCode = run.exitCode;
    return entry;
}

}  // namespace

Outcome CoreOperations::Run(const Command& command, const RunBy& by, CommandEvents& events) {
    recorder_.beginRun(SubcommandOf(command), {Describe(command)}, by.session, by.client);
    Outcome outcome = Perform(command, events);
    recorder_.endRun(outcome.exitCode);
    recording_ = recorder_.recording();
    return outcome;
}

std::optional<std::vector<HistoryEntry>> CoreOperations::StoredHistory(std::size_t limit,
                                                                       std::size_t terminalsPerEntry) {
    if (!recording_) {
        return std::nullopt;
    }
    std::vector<HistoryEntry> entries;
    try {
        for (const inventory::RunRow& run :
             inventory::Store::OpenForReading(storePath_)->runs(limit, terminalsPerEntry)) {
            entries.push_back(EntryOf(run));
        }
    } catch (const inventory::StoreError& error) {
        // Nothing recorded yet is an empty history; any other fault is the
        // command thread's to tell once, as it will meet it too.
        if (error.kind() != inventory::FaultKind::Missing) {
            return std::nullopt;
        }
    }
    return entries;
}

Outcome CoreOperations::Perform(const Command& command, CommandEvents& events) {
    if (std::holds_alternative<SearchCommand>(command)) {
        return RunSearch(events);
    }
    if (const auto* server = std::get_if<SetServerCommand>(&command)) {
        // One command each, by MAC; the worst result is the job's.
        Outcome worst{"done", kExitOk, {}};
        for (const std::string& mac : server->macs) {
            Outcome one = RunOne(ServerCommand(mac, *server), server->force, events);
            if (one.exitCode != kExitOk && (worst.exitCode == kExitOk || one.exitCode > worst.exitCode)) {
                worst = std::move(one);
            }
        }
        return worst;
    }
    if (const auto* client = std::get_if<SetClientCommand>(&command)) {
        return RunOne(ClientCommand(*client), client->force, events);
    }
    if (const auto* mode = std::get_if<SetModeCommand>(&command)) {
        ops::ConfigCommand c;
        c.kind = ops::CommandKind::SetMode;
        c.mode = mode->server ? ops::TerminalMode::Server : ops::TerminalMode::Client;
        return RunOne(c, false, events);
    }
    return RunPlan(std::get<ApplyCommand>(command), events);
}

Outcome CoreOperations::RunSearch(CommandEvents& events) {
    Relay relay(events, settings_.command.waitMs);
    const ops::SearchResult result = ops::Search(session_, settings_.search, relay);
    if (result.notSent) {
        return {"not sent", kExitNotSent, {"the search could not be sent: " + *result.notSent}};
    }
    // A search whose receiving failed heard only some of the terminals: it
    // proves none of the others missing, and is not recorded.
    const inventory::SearchStanding standing =
        result.receiveFailed
            ? inventory::SearchStanding{}
            : recorder_.recordSearch(result, session_.LocalNetworks(), settings_.command.onlyInterface, true);
    std::vector<TerminalRow> rows;
    rows.reserve(result.terminals.size() + standing.missingTerminals.size());
    for (std::size_t i = 0; i < result.terminals.size(); ++i) {
        TerminalRow row = RowOf(result.terminals[i]);
        if (i < standing.verdicts.size()) {
            const inventory::TerminalVerdict& verdict = standing.verdicts[i];
            row.state = inventory::StateName(verdict.state);
            if (verdict.state == inventory::TerminalState::Moved) {
                row.previousIp = verdict.previousAddress;
            }
        }
        rows.push_back(std::move(row));
    }
    // The known terminals of the searched networks that did not answer
    // stand in the list too, where they were last seen.
    for (const inventory::TerminalRow& missing : standing.missingTerminals) {
        rows.push_back(TerminalRow{missing.address, inventory::MacText(missing.mac), missing.network.interfaceName, 0,
                                   false, std::string("missing"), std::nullopt});
    }
    events.OnTerminals(rows, result.rounds);
    if (standing.missing > 0) {
        events.OnProgress(std::to_string(standing.missing) + " known terminal(s) did not answer", result.rounds,
                          static_cast<int>(result.terminals.size()));
    }
    if (result.receiveFailed) {
        return {"failed", kExitRefused, {"receiving failed: " + result.receiveFailed->reason}};
    }
    if (result.terminals.empty()) {
        return {"no answer", kExitNoAnswer, {"no terminal answered"}};
    }
    return {"done",
            kExitOk,
            {std::to_string(result.terminals.size()) + " terminal(s) found in " + std::to_string(result.rounds) +
             " round(s)"}};
}

Outcome CoreOperations::RunOne(const ops::ConfigCommand& command, bool force, CommandEvents& events) {
    ops::CommandRequest request;
    request.command = command;
    request.searchRounds = settings_.search.rounds;
    request.settings = settings_.command;
    request.settings.force = force;
    Relay relay(events, request.settings.waitMs);
    const ops::CommandResult result = ops::RunCommand(session_, request, relay);
    for (const ops::ResultRow& row : result.rows) {
        events.OnAnswer(AnswerOf(row, request.settings.waitMs, 0));
    }
    using Stop = ops::CommandResult::Stop;
    // What went out is recorded, as the command line records it; a command
    // that sent nothing changed nothing.
    if (result.stop == Stop::Answered || result.stop == Stop::VerifyNotSent || result.stop == Stop::ReceiveFailed ||
        (result.stop == Stop::Interrupted && !result.rows.empty())) {
        recorder_.recordResult(command, result.rows, request.settings.waitMs, session_.LocalNetworks());
    }
    switch (result.stop) {
        case Stop::Answered: return {WordOf(result.verdict()), ExitOf(result.verdict()), {}};
        case Stop::Unaddressable: {
            const bool several = !result.rows.empty() && result.rows[0].outcome == ops::Outcome::SeveralAddresses;
            return {several ? "refused" : "no answer",
                    several ? kExitRefused : kExitNoAnswer,
                    {result.rows.empty() ? std::string("not found")
                                         : ops::OutcomeText(result.rows[0], request.settings.waitMs)}};
        }
        case Stop::Conflicts: return {"refused", kExitChecks, relay.conflicts()};
        case Stop::NoTerminal:
            return {"no answer", kExitNoAnswer, {"no terminal answered the search; nothing was sent"}};
        case Stop::SearchNotSent:
        case Stop::CommandNotSent: return {"not sent", kExitNotSent, {result.reason}};
        case Stop::VerifyNotSent: return {"not seen", kExitNotSeen, {result.reason}};
        case Stop::ReceiveFailed: return {"failed", kExitRefused, {result.reason}};
        case Stop::Interrupted: return {"interrupted", kExitNoAnswer, {"interrupted: sent, result unknown"}};
    }
    return {"failed", kExitRefused, {}};
}

Outcome CoreOperations::RunPlan(const ApplyCommand& command, CommandEvents& events) {
    const ops::Plan plan = ops::ParsePlan(command.plan, command.force);
    if (!plan.problems.empty()) {
        return {"refused", kExitChecks, plan.problems};
    }
    for (const std::string& warning : plan.warnings) {
        events.OnProgress(warning, 0, 0);
    }
    ops::PlanRequest request{plan.rows, settings_.command};
    request.settings.force = command.force;
    Relay relay(events, request.settings.waitMs);
    inventory::RecordingEvents recording(relay, recorder_, request.settings.waitMs, session_.LocalNetworks());
    const ops::PlanResult result = ops::ApplyPlan(session_, request, recording);
    using Stop = ops::PlanResult::Stop;
    const std::string rows = std::to_string(result.rows) + " row(s): " + std::to_string(result.rows - result.failed) +
                             " done, " + std::to_string(result.failed) + " failed";
    switch (result.stop) {
        case Stop::Finished: return {WordOf(result.verdict()), ExitOf(result.verdict()), {rows}};
        case Stop::Conflicts: return {"refused", kExitChecks, relay.conflicts()};
        case Stop::SearchNotSent:
        case Stop::CommandNotSent:
            return {"not sent",
                    kExitNotSent,
                    {(result.line > 0 ? "line " + std::to_string(result.line) + ": " : std::string()) + result.reason}};
        case Stop::VerifyNotSent:
        case Stop::ReceiveFailed:
            return {"failed", kExitRefused, {"line " + std::to_string(result.line) + ": " + result.reason, rows}};
        case Stop::Interrupted: return {"interrupted", kExitNoAnswer, {rows}};
    }
    return {"failed", kExitRefused, {}};
}

std::vector<std::string> CoreOperations::Check(const Command& command, const std::vector<TerminalRow>& known) {
    const auto found = FoundOf(known);
    const auto networks = ops::InterfaceNetworks();
    if (const auto* client = std::get_if<SetClientCommand>(&command)) {
        return Refusals(ClientCommand(*client), found, networks);
    }
    std::vector<std::string> refusals;
    if (const auto* server = std::get_if<SetServerCommand>(&command)) {
        for (const std::string& mac : server->macs) {
            for (std::string& refusal : Refusals(ServerCommand(mac, *server), found, networks)) {
                refusals.push_back(server->macs.size() > 1 ? mac + ": " + refusal : std::move(refusal));
            }
        }
    }
    return refusals;
}

PlanPreview CoreOperations::Preview(std::string_view text, const std::vector<TerminalRow>& known) {
    const ops::Plan plan = ops::ParsePlan(text, false);
    PlanPreview preview;
    // The rows are checked as the plan will run them: each against the LAN
    // as the rows before it leave it.
    auto found = FoundOf(known);
    const auto networks = ops::InterfaceNetworks();
    std::vector<ops::NumberedCommand> numbered;
    for (const ops::PlanRow& row : plan.rows) {
        const ops::ConfigCommand& c = row.command;
        PlanRow shown;
        shown.line = row.line;
        shown.command = ops::KindName(c.kind);
        if (c.kind == ops::CommandKind::SetMode) {
            shown.values.emplace_back("mode", c.mode == ops::TerminalMode::Server ? "server" : "client");
        } else {
            shown.mac = ops::FormatMac(c.mac);
            shown.values.emplace_back("address", c.address);
            shown.values.emplace_back("port", std::to_string(c.port));
            if (c.kind == ops::CommandKind::SetClient) {
                shown.values.emplace_back("gateway", c.gateway);
                shown.values.emplace_back("mask", c.mask);
            }
            shown.problems = ops::CheckChange(c, found, networks).conflicts;
            if (c.kind == ops::CommandKind::SetClient) {
                ops::MoveFound(found, c.mac, c.address);
            }
        }
        numbered.push_back({row.line, c});
        preview.rows.push_back(std::move(shown));
    }
    // A problem that names its line goes to that row; the others (a bad
    // header, a count of more) to the plan.
    const auto place = [&](const std::string& problem) {
        int line = 0;
        if (problem.rfind("line ", 0) == 0) {
            const auto colon = problem.find(':');
            const std::string digits = problem.substr(5, colon == std::string::npos ? 0 : colon - 5);
            if (!digits.empty() && digits.size() < 9 && digits.find_first_not_of("0123456789") == std::string::npos) {
                line = std::stoi(digits);
            }
        }
        if (line == 0) {
            preview.problems.push_back(problem);
            return;
        }
        const auto row =
            std::find_if(preview.rows.begin(), preview.rows.end(), [&](const PlanRow& r) { return r.line == line; });
        if (row != preview.rows.end()) {
            row->problems.push_back(problem);
            return;
        }
        // A row that could not be read at all is shown by its line alone.
        PlanRow unread;
        unread.line = line;
        unread.problems.push_back(problem);
        preview.rows.insert(std::upper_bound(preview.rows.begin(), preview.rows.end(), unread,
                                             [](const PlanRow& a, const PlanRow& b) { return a.line < b.line; }),
                            std::move(unread));
    };
    for (const std::string& problem : plan.problems) {
        place(problem);
    }
    for (const std::string& twice : ops::SameAddressTwice(numbered)) {
        place(twice);
    }
    return preview;
}

}  // namespace ostrabel::serve
