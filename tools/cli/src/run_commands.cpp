#include "run_commands.h"

#include <algorithm>
#include <functional>
#include <iostream>
#include <optional>
#include <thread>
#include <unordered_map>

#include "answers.h"
#include "change_gate.h"
#include "echo_text.h"
#include "exit_codes.h"
#include "failure_reasons.h"
#include "link_session.h"
#include "plan.h"
#include "plan_file.h"
#include "progress_line.h"
#include "receive_buffer.h"
#include "search_rounds.h"
#include "run_log.h"
#include "platform/tool_system.h"
#include "verify_move.h"
#include "wire/wire.h"

namespace ostrabel::cli {
namespace {

using Clock = LinkSession::Clock;
using Milliseconds = std::chrono::milliseconds;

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
    if (!OpenRunLog(invocation.logPath, error)) {
        std::cerr << "ostrabel: " << error << "; nothing was sent\n";
        exitCode = kExitUsage;
        return nullptr;
    }
    auto link = LinkSession::Start(error, invocation.interfaceName);
    if (!link) {
        std::cerr << "ostrabel: " << error << "\n";
        exitCode = kExitLinkFailed;
    } else {
        link->SetLog(RunLog());
    }
    return link;
}

void TellNetworkFailure(const std::string& what, const std::string& why) {
    std::cerr << "ostrabel: the " << what << " could not be sent: " << why
              << " (no route to the LAN, or no network interface up?); nothing went out\n";
}

constexpr Milliseconds kLookEvery{5};

// Hands every frame that arrives until `until` to `onFrame`, looking every few
// milliseconds rather than being woken for each frame, so that a flood costs
// the receive thread no wake-ups; ends early once `done` holds.
void Listen(LinkSession& link, Clock::time_point until, const std::function<void(const HeardFrame&)>& onFrame,
            const std::function<bool()>& done = {}) {
    for (;;) {
        for (const HeardFrame& frame : link.Take()) {
            onFrame(frame);
        }
        const auto now = Clock::now();
        if ((done && done()) || now >= until) {
            return;
        }
        std::this_thread::sleep_until(std::min(until, now + kLookEvery));
    }
}

// The progress line of a run: on a terminal that a person watches, unless
// --quiet.
bool ShowsProgress(const Invocation& invocation) { return StandardErrorIsTerminal() && !invocation.quiet; }

// What a flood made the link drop, in one line.
void TellDropped(LinkSession& link) {
    if (const std::string dropped = link.TakeDropped(); !dropped.empty()) {
        std::cerr << "ostrabel: warning: " << dropped << "\n";
    }
}

// What a search could not keep, in one line.
void TellNotKept(const DiscoveryTally& tally) {
    if (tally.notKept() > 0) {
        std::cerr << "ostrabel: warning: a search keeps at most " << DiscoveryTally::kMaxTerminals << " terminals; "
                  << tally.notKept()
                  << " answer(s) of further addresses and MACs were not kept (a flood of answers?)\n";
    }
}

// One search: broadcasts the request and tallies the answers of `waitMs`.
// For a command by MAC (`untilMac`) it ends sooner, once that MAC has
// answered and the gap has passed since its last answer: long enough for a
// second host with the same MAC to be heard as well.  Nothing when the
// request could not be sent (already told).
std::optional<DiscoveryTally> Search(LinkSession& link, std::int32_t waitMs, ProgressLine& progress,
                                     std::optional<Mac> untilMac = std::nullopt, std::int32_t gapMs = 0) {
    link.Forget();
    const auto request = wire::DiscoveryRequest();
    if (const auto why = link.Broadcast(request)) {
        TellNetworkFailure("search request", *why);
        return std::nullopt;
    }
    const std::string searching = untilMac ? "searching for " + FormatMac(*untilMac) + ": " : "searching: ";
    DiscoveryTally tally;
    link.Watch({});
    std::optional<Clock::time_point> lastOfMac;
    Listen(
        link, Clock::now() + Milliseconds(waitMs),
        [&](const HeardFrame& frame) {
            if (const auto answer = ReadDiscoveryAnswer(frame)) {
                if (tally.Add(*answer) == DiscoveryTally::Heard::NewTerminal) {
                    link.Watch({answer->ip}, true);
                }
                if (untilMac && answer->mac == *untilMac) {
                    lastOfMac = Clock::now();
                }
            }
        },
        [&] {
            progress.Show(searching + std::to_string(tally.size()) + " terminal(s) answered");
            return lastOfMac && Clock::now() >= *lastOfMac + Milliseconds(gapMs);
        });
    progress.Clear();
    TellDropped(link);
    TellNotKept(tally);
    for (const std::string& warning : SharedMacWarnings(tally.Sorted())) {
        std::cerr << "ostrabel: warning: " << warning << "\n";
    }
    return tally;
}

// Where a terminal's answers may come from: its current address, and after a
// set-client its new one (it answers from there once it has moved), but only
// when no host was known there before: otherwise that host's answer would
// prove nothing.
std::vector<std::string> AnswerAddresses(const ConfigCommand& command, std::vector<std::string> addresses,
                                         const DiscoveryTally* tally) {
    if (command.kind == CommandKind::SetClient &&
        std::find(addresses.begin(), addresses.end(), command.address) == addresses.end() &&
        !(tally && tally->Knows(command.address))) {
        addresses.push_back(command.address);
    }
    return addresses;
}

ReplyRule RuleOf(const ConfigCommand& command, const Invocation& invocation) {
    return {CommandCode(command), invocation.anyReplyByte};
}

// A terminal that did not answer a command in time may still answer it.  Such
// a late answer is reported for that command and never counted for a later
// one: before the next command to the same terminal, the tool listens once
// more for as long as the wait time (a terminal slow to answer once is as
// slow again), so that an answer with the same command byte cannot be taken
// for the next command's.  One that comes later still cannot be told apart.
struct Unanswered {
    std::string ip;
    ReplyRule rule;
    std::string what;  // "line 4: set-server ..." in a plan
    Clock::time_point until;
};

class LateAnswers {
public:
    void Add(Unanswered unanswered) { byIp_[unanswered.ip].push_back(unanswered); }
    // Reports `frame` when it answers an earlier command late; true then.
    bool Take(const HeardFrame& frame, std::int32_t waitMs) {
        const auto at = byIp_.find(frame.ip);
        if (at == byIp_.end()) {
            return false;
        }
        auto& list = at->second;
        for (auto it = list.begin(); it != list.end(); ++it) {
            if (it->rule.Answers(frame)) {
                ResultRow row;
                row.ip = frame.ip;
                row.status = ReplyStatus(frame.bytes);
                row.outcome = Outcome::Late;
                std::cout << it->what << ": " << frame.ip << ": " << OutcomeText(row, waitMs) << "\n" << std::flush;
                list.erase(it);
                if (list.empty()) {
                    byIp_.erase(at);
                }
                return true;
            }
        }
        return false;
    }
    // Waits for the late answers of `ips` (every terminal when empty) for as
    // long as each may still come; the rest are forgotten.
    void Settle(LinkSession& link, const std::vector<std::string>& ips, std::int32_t waitMs) {
        Clock::time_point until = Clock::now();
        const auto waitsFor = [&](const std::string& ip) {
            return ips.empty() || std::find(ips.begin(), ips.end(), ip) != ips.end();
        };
        for (const auto& [ip, list] : byIp_) {
            if (!waitsFor(ip)) {
                continue;
            }
            for (const Unanswered& u : list) {
                until = std::max(until, u.until);
            }
        }
        const auto pending = [&] {
            return std::any_of(byIp_.begin(), byIp_.end(), [&](const auto& entry) { return waitsFor(entry.first); });
        };
        if (pending()) {
            Listen(
                link, until, [&](const HeardFrame& frame) { Take(frame, waitMs); }, [&] { return !pending(); });
        }
        for (auto it = byIp_.begin(); it != byIp_.end();) {
            it = waitsFor(it->first) ? byIp_.erase(it) : std::next(it);
        }
    }

private:
    std::unordered_map<std::string, std::vector<Unanswered>> byIp_;
};

struct Sent {
    std::vector<ResultRow> rows;  // the terminal's rows first, then strays
    bool networkFailed = false;
};

// Sends an address command to the terminal found at `from` and waits for its
// answer; answers from elsewhere are kept as strays.  Frames that answer an
// earlier command late go to `late`.  Without `late` (a single command), the
// tool listens on after the wait for a late answer, to report it as such.
Sent SendAddressCommand(LinkSession& link, const ConfigCommand& command, const std::vector<std::string>& from,
                        ReplyRule rule, std::int32_t waitMs, LateAnswers* late, ProgressLine& progress) {
    const auto lateOrNot = [&](const HeardFrame& frame) { return late && late->Take(frame, waitMs); };
    for (const HeardFrame& frame : link.Take()) {
        lateOrNot(frame);  // none of them answers what is sent next
    }
    if (const auto why = link.Broadcast(CommandFrame(command))) {
        TellNetworkFailure("command", *why);
        return {{}, true};
    }
    link.Watch(from);
    CommandAnswers answers(from, command.mac, rule);
    const auto waitEnds = Clock::now() + Milliseconds(waitMs);
    const std::string waiting = "waiting for the answer of " + FormatMac(command.mac) + " at " + from.front();
    Listen(
        link, waitEnds, [&](const HeardFrame& frame) { lateOrNot(frame) || (answers.Add(frame), true); },
        [&] {
            progress.Show(waiting);
            return answers.answered();
        });
    if (!answers.answered() && !late) {
        Listen(
            link, waitEnds + Milliseconds(waitMs), [&](const HeardFrame& frame) { answers.MarkLate(frame); },
            [&] {
                progress.Show(waiting + ", late");
                return answers.answered();
            });
    }
    progress.Clear();
    TellDropped(link);
    return {answers.Rows(), false};
}

// Sends a set-mode and collects the answers, one row for each terminal of the
// search.  The wait ends once every terminal found has answered and the gap
// has passed without a further reply (a second answer of a terminal, or one
// of a host that the search missed, comes within it and is shown), and at the
// wait time however many have answered: a terminal that has not answered by
// then is reported as silent, and its late answer as late.
Sent SendMode(LinkSession& link, const ConfigCommand& command, const std::vector<FoundTerminal>& terminals,
              ReplyRule rule, std::int32_t waitMs, std::int32_t gapMs, LateAnswers* late, ProgressLine& progress) {
    const auto lateOrNot = [&](const HeardFrame& frame) { return late && late->Take(frame, waitMs); };
    for (const HeardFrame& frame : link.Take()) {
        lateOrNot(frame);
    }
    if (const auto why = link.Broadcast(CommandFrame(command))) {
        TellNetworkFailure("command", *why);
        return {{}, true};
    }
    std::vector<std::string> watched;
    watched.reserve(terminals.size());
    for (const FoundTerminal& t : terminals) {
        watched.push_back(t.ip);
    }
    link.Watch(watched);
    ModeAnswers answers(terminals, rule);
    const auto waitEnds = Clock::now() + Milliseconds(waitMs);
    std::optional<Clock::time_point> lastReply;
    const auto showWaiting = [&](const char* how) {
        const std::size_t in = terminals.size() - answers.unanswered();
        progress.Show(std::string("waiting for answers") + how + ": " + std::to_string(in) + " of " +
                      std::to_string(terminals.size()) + " in, " + std::to_string(answers.unanswered()) +
                      " still expected");
    };
    Listen(
        link, waitEnds,
        [&](const HeardFrame& frame) {
            if (lateOrNot(frame)) {
                return;
            }
            answers.Add(frame);
            if (IsReply(frame)) {
                lastReply = Clock::now();
            }
        },
        [&] {
            showWaiting("");
            return answers.unanswered() == 0 && lastReply && Clock::now() >= *lastReply + Milliseconds(gapMs);
        });
    if (answers.unanswered() > 0 && !late) {
        Listen(
            link, waitEnds + Milliseconds(waitMs), [&](const HeardFrame& frame) { answers.MarkLate(frame); },
            [&] {
                showWaiting(", late");
                return answers.unanswered() == 0;
            });
    }
    progress.Clear();
    TellDropped(link);
    return {answers.Rows(), false};
}

// The exit code of a command's rows: 0 only when every terminal accepted.
int ExitCodeOf(const std::vector<ResultRow>& rows) {
    bool refused = false, silent = false, notSeen = false;
    for (const ResultRow& r : rows) {
        // A terminal that the search missed and that refused is a terminal
        // that did not take the command.
        const bool missedRefusal = r.outcome == Outcome::Missed && r.status != StatusSuccess;
        if (r.outcome == Outcome::Refused || r.outcome == Outcome::SeveralAddresses || missedRefusal) {
            refused = true;
        }
        if (r.outcome == Outcome::NoAnswer || r.outcome == Outcome::NotFound || r.outcome == Outcome::Late) {
            silent = true;
        }
        if (r.outcome == Outcome::NotSeen) {
            notSeen = true;
        }
    }
    return refused ? kExitRefused : silent ? kExitNoAnswer : notSeen ? kExitNotSeen : kExitOk;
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
    for (const auto& a : addresses) {
        row.ip += (row.ip.empty() ? "" : " ") + a;
    }
    return row;
}

void PrintRows(const std::string& title, const std::vector<ResultRow>& rows, OutputFormat format, std::int32_t waitMs,
               const std::string& note = {}) {
    std::cout << FormatResults(title, rows, format, waitMs, note) << std::flush;
    LogResults(title, rows, waitMs);
}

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

// The rounds of a search as the command line has them, with the progress
// line told of each.
RoundsSettings RoundsOf(const Invocation& invocation, ProgressLine& progress) {
    RoundsSettings settings;
    settings.maxRounds = invocation.searchRounds;
    settings.waitMs = invocation.searchWaitMs;
    settings.gapMs = invocation.roundGapMs;
    settings.progress = [&progress](int round, std::size_t known) {
        progress.Show("searching: round " + std::to_string(round) + ", " + std::to_string(known) +
                      " terminal(s) found");
    };
    return settings;
}

}  // namespace

int RunSearch(const Invocation& invocation) {
    int exitCode = kExitOk;
    auto link = StartLink(invocation, exitCode);
    if (!link) {
        return exitCode;
    }
    if (const std::string warning = ReceiveBufferWarning(link->ReceiveBufferAsked(), link->ReceiveBufferGranted());
        !warning.empty()) {
        std::cerr << "ostrabel: " << warning;
    }
    ProgressLine progress(std::cerr, ShowsProgress(invocation));
    RoundsResult found = SearchInRounds(*link, RoundsOf(invocation, progress));
    progress.Clear();
    if (found.notSent) {
        TellNetworkFailure("search request", *found.notSent);
        return kExitNetwork;
    }
    if (found.laterNotSent) {
        std::cerr << "ostrabel: warning: the search request of round " << found.rounds + 1
                  << " could not be sent: " << *found.laterNotSent << "; the list holds what " << found.rounds
                  << " round(s) found\n";
    }
    TellDropped(*link);
    TellNotKept(found.tally);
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
    LogFound(terminals);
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
    ProgressLine progress(std::cerr, ShowsProgress(invocation));
    std::optional<DiscoveryTally> tally;
    if (command.kind == CommandKind::SetMode) {
        // Every terminal that the search misses gets the command all the
        // same but cannot be reported: the search goes in rounds.
        RoundsResult found = SearchInRounds(*link, RoundsOf(invocation, progress));
        progress.Clear();
        if (found.notSent) {
            TellNetworkFailure("search request", *found.notSent);
            return kExitNetwork;
        }
        tally = std::move(found.tally);
        TellDropped(*link);
        TellNotKept(*tally);
        for (const std::string& warning : SharedMacWarnings(tally->Sorted())) {
            std::cerr << "ostrabel: warning: " << warning << "\n";
        }
    } else if (!invocation.ip) {
        tally = Search(*link, invocation.searchWaitMs, progress, command.mac, invocation.roundGapMs);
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
        sent = SendMode(*link, command, terminals, RuleOf(command, invocation), waitMs, invocation.roundGapMs, nullptr,
                        progress);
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
        sent = SendAddressCommand(*link, command, AnswerAddresses(command, addresses, tally ? &*tally : nullptr),
                                  RuleOf(command, invocation), waitMs, nullptr, progress);
    }
    if (sent.networkFailed) {
        return kExitNetwork;
    }
    if (command.kind == CommandKind::SetClient && invocation.verify && !sent.rows.empty() &&
        sent.rows.front().outcome == Outcome::Accepted &&
        !LookForMove(*link, command, sent.rows.front(), invocation.verifyWaitMs, "ostrabel set-client: ")) {
        return kExitNetwork;
    }
    PrintRows(title, sent.rows, invocation.format, waitMs, ReadBackNote(command.kind));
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
    ProgressLine progress(std::cerr, ShowsProgress(invocation));
    auto tally = Search(*link, invocation.searchWaitMs, progress);
    if (!tally) {
        return kExitNetwork;
    }
    if (tally->size() == 0) {
        std::cerr << "ostrabel apply: no terminal answered the search within " << invocation.searchWaitMs << " ms\n"
                  << NoAnswerHint(InterfaceNetworks(), invocation.interfaceName);
    }
    std::vector<NumberedCommand> commands;
    for (const PlanRow& row : plan.rows) {
        commands.push_back({row.line, row.command});
    }
    if (!ChangesMayGoOut(commands, tally->Sorted(),
                         {invocation.force, invocation.interfaceName, "ostrabel apply: " + where + ": "})) {
        return kExitUsage;
    }
    std::size_t failed = 0;
    LateAnswers late;
    std::size_t notSeen = 0;
    bool unreadable = false;
    for (const PlanRow& row : plan.rows) {
        const ConfigCommand& command = row.command;
        const std::vector<std::string> addresses = tally->AddressesOf(command.mac);
        const std::string what = "line " + std::to_string(row.line) + ": " + Describe(command);
        const ReplyRule rule = RuleOf(command, invocation);
        Sent sent;
        if (command.kind == CommandKind::SetMode) {
            late.Settle(*link, {}, waitMs);  // every terminal takes it
            const auto terminals = tally->Sorted();
            sent = SendMode(*link, command, terminals, rule, waitMs, invocation.roundGapMs, &late, progress);
            const auto until = Clock::now() + Milliseconds(waitMs);
            for (const ResultRow& r : sent.rows) {
                if (r.outcome == Outcome::NoAnswer) {
                    late.Add({r.ip, rule, what, until});
                }
            }
        } else if (const auto unaddressable = Unaddressable(command, addresses, invocation.force)) {
            sent.rows = {*unaddressable};
        } else {
            const auto from = AnswerAddresses(command, addresses, &*tally);
            late.Settle(*link, from, waitMs);
            sent = SendAddressCommand(*link, command, from, rule, waitMs, &late, progress);
            if (!sent.rows.empty() && sent.rows.front().outcome == Outcome::NoAnswer) {
                const auto until = Clock::now() + Milliseconds(waitMs);
                for (const std::string& ip : from) {
                    late.Add({ip, rule, what, until});
                }
            }
        }
        if (sent.networkFailed) {
            std::cout << "line " << row.line << ": " << Describe(command) << ": FAILED, not sent" << std::endl;
            return kExitNetwork;
        }
        const std::string line = "line " + std::to_string(row.line) + ": ";
        if (command.kind == CommandKind::SetClient && invocation.verify && !sent.rows.empty() &&
            sent.rows.front().outcome == Outcome::Accepted &&
            !LookForMove(*link, command, sent.rows.front(), invocation.verifyWaitMs, "ostrabel apply: " + line)) {
            std::cout << line << Describe(command) << ": FAILED, accepted, not looked for" << std::endl;
            return kExitNetwork;
        }
        LogResults(Describe(command), sent.rows, waitMs);
        const bool done = ExitCodeOf(sent.rows) == kExitOk && !sent.rows.empty() && IsTerminalRow(sent.rows.front());
        failed += done ? 0 : 1;
        notSeen += ExitCodeOf(sent.rows) == kExitNotSeen ? 1u : 0u;
        unreadable = unreadable || command.kind != CommandKind::SetClient;
        std::cout << "line " << row.line << ": " << Describe(command) << ": " << (done ? "done, " : "FAILED, ");
        if (command.kind == CommandKind::SetMode) {
            std::size_t terminals = 0, accepted = 0;
            for (const ResultRow& r : sent.rows) {
                if (!IsTerminalRow(r)) {
                    continue;
                }
                ++terminals;
                if (r.outcome == Outcome::Accepted) {
                    ++accepted;
                }
            }
            std::cout << accepted << " of " << terminals << " terminal(s) accepted\n";
            for (const ResultRow& r : sent.rows) {
                if (r.outcome != Outcome::Accepted) {
                    PrintDetail(r, waitMs);
                }
            }
        } else {
            std::cout << OutcomeText(sent.rows.front(), waitMs) << "\n";
            for (std::size_t i = 1; i < sent.rows.size(); ++i) {
                PrintDetail(sent.rows[i], waitMs);
            }
        }
        std::cout << std::flush;
        // A terminal that took a new address answers there from now on.
        if (command.kind == CommandKind::SetClient && done) {
            tally->Move(command.mac, command.address);
        }
    }
    // Late answers to the last rows are reported too, and do not reach the
    // next run of the tool as answers to its command.
    late.Settle(*link, {}, waitMs);
    std::cout << plan.rows.size() << " row(s): " << plan.rows.size() - failed << " done, " << failed << " failed"
              << std::endl;
    if (unreadable) {
        std::cerr << "ostrabel apply: this protocol gives no way to read a server address or a mode back; \"done\" "
                     "is the terminals' acceptance\n";
    }
    // Rows whose terminal accepted but was not seen at its new address alone
    // have their own exit code: the change may simply need longer.
    return failed == 0 ? kExitOk : failed == notSeen ? kExitNotSeen : kExitRefused;
}

int RunVersion(const Invocation& invocation) {
    if (invocation.toolVersion) {
        std::cout << "ostrabel " << OSTRABEL_TOOL_VERSION << "\nlink library ";
    }
    std::cout << LinkVersion() << std::endl;
    return kExitOk;
}

}  // namespace ostrabel::cli
