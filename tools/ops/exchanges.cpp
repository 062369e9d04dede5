#include "ops/exchanges.h"

#include <algorithm>

#include "ops/listen.h"

namespace ostrabel::ops {
namespace {

// No command goes out once the run is interrupted.
Sent NotSentForInterruption() {
    Sent sent;
    sent.interrupted = true;
    return sent;
}

// The rows of an exchange that an interruption cut short: what came back,
// and every terminal still without an answer Interrupted.
template <typename Answers>
Sent CutShort(Session& session, Events& events, Answers& answers) {
    answers.MarkInterrupted();
    TellDropped(session, events);
    Sent sent{answers.Rows(), std::nullopt};
    sent.interrupted = true;
    return sent;
}

}  // namespace

Sent SendAddressCommand(Session& session, Events& events, const ConfigCommand& command,
                        const std::vector<std::string>& from, ReplyRule rule, std::int32_t waitMs, std::int32_t gapMs,
                        LateAnswers* late) {
    const auto lateOrNot = [&](const HeardFrame& frame) { return late && late->Take(frame); };
    for (const HeardFrame& frame : TakeHeard(session, events)) {
        lateOrNot(frame);  // none of them answers what is sent next
    }
    if (session.Interrupted()) {
        return NotSentForInterruption();
    }
    if (auto why = Send(session, events, CommandFrame(command))) {
        return {{}, std::move(why)};
    }
    session.Watch(from);
    CommandAnswers answers(from, command.mac, rule);
    const auto waitEnds = session.Now() + std::chrono::milliseconds(waitMs);
    Progress progress;
    progress.stage = Progress::Stage::AwaitingAnswer;
    progress.mac = command.mac;
    progress.ip = from.empty() ? std::string() : from.front();
    // After the answer that counts, the gap: a second one from there that
    // says otherwise (a host that answers in the terminal's name, first or
    // second) comes within it.
    std::optional<Clock::time_point> answeredAt;
    Listening listening;
    listening.deadline = [&] { return answeredAt ? *answeredAt + std::chrono::milliseconds(gapMs) : waitEnds; };
    listening.onFrame = [&](const HeardFrame& frame) { lateOrNot(frame) || (answers.Add(frame), true); };
    listening.onLook = [&] {
        if (answers.answered() && !answeredAt) {
            answeredAt = session.Now();
        }
        events.OnProgress(progress);
    };
    Listen(session, events, listening);
    if (session.Interrupted()) {
        return CutShort(session, events, answers);
    }
    if (!answers.answered() && !late) {
        progress.late = true;
        ListenUntil(
            session, events, waitEnds + std::chrono::milliseconds(waitMs),
            [&](const HeardFrame& frame) { answers.MarkLate(frame); }, [&] { return answers.answered(); },
            [&] { events.OnProgress(progress); });
    }
    TellDropped(session, events);
    return {answers.Rows(), std::nullopt};
}

Sent SendMode(Session& session, Events& events, const ConfigCommand& command,
              const std::vector<FoundTerminal>& terminals, ReplyRule rule, std::int32_t waitMs, std::int32_t gapMs,
              LateAnswers* late) {
    const auto lateOrNot = [&](const HeardFrame& frame) { return late && late->Take(frame); };
    for (const HeardFrame& frame : TakeHeard(session, events)) {
        lateOrNot(frame);
    }
    if (session.Interrupted()) {
        return NotSentForInterruption();
    }
    if (auto why = Send(session, events, CommandFrame(command))) {
        return {{}, std::move(why)};
    }
    std::vector<std::string> watched;
    watched.reserve(terminals.size());
    for (const FoundTerminal& t : terminals) {
        watched.push_back(t.ip);
    }
    session.Watch(watched);
    ModeAnswers answers(terminals, rule);
    const auto waitEnds = session.Now() + std::chrono::milliseconds(waitMs);
    const auto gap = std::chrono::milliseconds(gapMs);
    std::optional<Clock::time_point> lastReply;
    bool replied = false;
    Progress progress;
    progress.stage = Progress::Stage::AwaitingAnswers;
    progress.expected = terminals.size();
    const auto look = [&] {
        if (replied) {
            lastReply = session.Now();
            replied = false;
        }
        progress.count = terminals.size() - answers.unanswered();
        events.OnProgress(progress);
    };
    Listening listening;
    // Once every terminal has answered, the gap after the last reply ends
    // the wait.
    listening.deadline = [&] {
        return answers.unanswered() == 0 && lastReply ? std::min(waitEnds, *lastReply + gap) : waitEnds;
    };
    listening.onFrame = [&](const HeardFrame& frame) {
        if (lateOrNot(frame)) {
            return;
        }
        answers.Add(frame);
        if (IsReply(frame)) {
            replied = true;
        }
    };
    listening.onLook = look;
    listening.done = [&] { return answers.unanswered() == 0 && lastReply && session.Now() >= *lastReply + gap; };
    Listen(session, events, listening);
    if (session.Interrupted()) {
        return CutShort(session, events, answers);
    }
    if (answers.unanswered() > 0 && !late) {
        progress.late = true;
        ListenUntil(
            session, events, waitEnds + std::chrono::milliseconds(waitMs),
            [&](const HeardFrame& frame) { answers.MarkLate(frame); }, [&] { return answers.unanswered() == 0; }, look);
    }
    TellDropped(session, events);
    return {answers.Rows(), std::nullopt};
}

std::vector<std::string> AnswerAddresses(const ConfigCommand& command, std::vector<std::string> addresses,
                                         const DiscoveryTally* tally) {
    if (command.kind == CommandKind::SetClient &&
        std::find(addresses.begin(), addresses.end(), command.address) == addresses.end() &&
        !(tally && tally->Knows(command.address))) {
        addresses.push_back(command.address);
    }
    return addresses;
}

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

}  // namespace ostrabel::ops
