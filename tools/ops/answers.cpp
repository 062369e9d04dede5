#include "ops/answers.h"

#include <algorithm>
#include <cstdio>

#include "wire/frame.h"
#include "ostrabel/ostrabel.h"

namespace ostrabel::ops {
namespace {

bool Contains(const std::vector<std::string>& addresses, const std::string& ip) {
    return std::find(addresses.begin(), addresses.end(), ip) != addresses.end();
}

Outcome Judge(std::optional<std::uint8_t> status) {
    return status == StatusSuccess ? Outcome::Accepted : Outcome::Refused;
}

std::string CommandByteText(std::uint8_t command) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    return std::string("0x") + kDigits[command >> 4] + kDigits[command & 0x0F];
}

std::string HexByte(std::uint8_t value) {
    char text[5];
    std::snprintf(text, sizeof text, "0x%02X", value);
    return text;
}

std::string StatusText(std::optional<std::uint8_t> status) {
    return status ? "status " + std::to_string(*status) + " (" + StatusMeaning(*status) + ")"
                  : std::string("no status byte");
}

// A decided row that a later answer from the terminal's address contradicts:
// a status other than the first.
void Contradict(ResultRow& row, std::optional<std::uint8_t> status) {
    if ((row.outcome == Outcome::Accepted || row.outcome == Outcome::Refused) && status != row.status) {
        row.outcome = Outcome::Contradicting;
        row.otherStatus = status;
    }
}

std::string Joined(const std::vector<std::string>& texts, const std::string& last) {
    std::string joined;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        joined += (i == 0 ? "" : i + 1 == texts.size() ? last : ", ") + texts[i];
    }
    return joined;
}

}  // namespace

std::string StatusMeaning(std::uint8_t status) {
    if (status == 8) {
        return HexByte(status) + ": accepted";
    }
    if (status == 80) {
        // The library's SendCommand returns 80 when no reply came; a terminal
        // that sends it means something else by it, and says no more.
        return HexByte(status) + ", no reason given; the link library's code for no reply, sent by the terminal";
    }
    return HexByte(status) + ", no reason given";
}

std::optional<std::uint8_t> ReplyStatus(const std::vector<std::uint8_t>& frame) {
    if (frame.size() < frame::kDataOffset + 2) {  // the status and the check byte
        return std::nullopt;
    }
    return frame[frame::kDataOffset];
}

std::uint8_t FrameCommand(const HeardFrame& frame) {
    return frame.bytes.size() > frame::kCommandOffset ? frame.bytes[frame::kCommandOffset] : 0;
}

bool IsReply(const HeardFrame& frame) {
    return frame.bytes.size() > frame::kCommandOffset && frame.bytes[frame::kCommandOffset] != CmdDiscover;
}

std::string OutcomeText(const ResultRow& row, std::int32_t waitMs) {
    const std::string status = row.status ? "status " + std::to_string(*row.status) : std::string("no status byte");
    const std::string times = row.frames > 1 ? " (" + std::to_string(row.frames) + " frames)" : std::string();
    switch (row.outcome) {
        case Outcome::Accepted: return "accepted";
        case Outcome::Refused:
            return "refused with " + status + (row.status ? " (" + StatusMeaning(*row.status) + ")" : "");
        case Outcome::NoAnswer: return "no answer within " + std::to_string(waitMs) + " ms";
        case Outcome::NotFound: return "not found by the search; nothing sent";
        case Outcome::SeveralAddresses: return "its MAC answered from several addresses; nothing sent";
        case Outcome::Stray: return "stray answer with " + status + ", not counted" + times;
        case Outcome::OtherCommand:
            return "answer to another command (" + CommandByteText(row.command) + ") with " + status + ", not counted" +
                   times;
        case Outcome::Late:
            return "late answer with " + status + ", after the wait time of " + std::to_string(waitMs) +
                   " ms; not counted";
        case Outcome::MoreStrays:
            return std::to_string(row.frames) + " more stray frame(s) from " + std::to_string(row.senders) +
                   " more sender(s), not counted";
        case Outcome::Missed:
            return "answer from a terminal that the search missed: " +
                   std::string(row.status == StatusSuccess ? "accepted" : "refused with " + status) + times;
        case Outcome::Moved: return "moved, answers from " + row.movedTo;
        case Outcome::Stayed: return "accepted, answers from " + row.movedTo + " (the address it had)";
        case Outcome::NotSeen:
            return "accepted, not seen at " + row.movedTo +
                   (row.lastSeenAt ? "; last seen at " + *row.lastSeenAt : std::string("; not seen since"));
        case Outcome::Ambiguous:
            return "ambiguous: its MAC answered from " + Joined(row.heardAt, " and ") +
                   " at once; two hosts answer as one, so whether it moved is not known";
        case Outcome::Contradicting:
            return "contradicting answers: " + StatusText(row.status) + ", then " + StatusText(row.otherStatus) +
                   "; neither counts";
        case Outcome::Interrupted:
            return row.movedTo.empty() ? "interrupted: sent, result unknown"
                                       : "interrupted: accepted, not yet seen at " + row.movedTo;
    }
    return {};
}

bool IsTerminalRow(const ResultRow& row) {
    return row.outcome != Outcome::Stray && row.outcome != Outcome::MoreStrays &&
           row.outcome != Outcome::OtherCommand && row.outcome != Outcome::Missed;
}

void StrayTally::Add(const HeardFrame& frame) {
    ++frames_;
    std::string key = frame.ip + ":" + std::to_string(frame.port);
    if (const auto at = index_.find(key); at != index_.end()) {
        ++rows_[at->second].frames;
        return;
    }
    if (rows_.size() >= kMaxTracked) {
        ++untracked_;
        return;
    }
    ResultRow row;
    row.ip = frame.ip;
    row.port = frame.port;
    row.outcome = outcome_;
    row.status = ReplyStatus(frame.bytes);
    row.command = FrameCommand(frame);
    index_.emplace(std::move(key), rows_.size());
    rows_.push_back(std::move(row));
}

std::vector<ResultRow> StrayTally::Rows() const {
    const std::size_t shown = std::min(shown_, rows_.size());
    std::vector<ResultRow> rows(rows_.begin(), rows_.begin() + static_cast<std::ptrdiff_t>(shown));
    if (shown < rows_.size() || untracked_ > 0) {
        ResultRow more;
        more.outcome = Outcome::MoreStrays;
        more.frames = untracked_;
        more.senders = rows_.size() - shown;
        for (std::size_t i = shown; i < rows_.size(); ++i) {
            more.frames += rows_[i].frames;
        }
        rows.push_back(std::move(more));
    }
    return rows;
}

CommandAnswers::CommandAnswers(std::vector<std::string> addresses, const Mac& mac, ReplyRule rule)
    : addresses_(std::move(addresses)), rule_(rule) {
    terminal_.ip = addresses_.empty() ? std::string() : addresses_.front();
    terminal_.mac = mac;
}

void CommandAnswers::Add(const HeardFrame& frame) {
    if (!IsReply(frame)) {
        return;
    }
    if (!Contains(addresses_, frame.ip)) {
        strays_.Add(frame);
    } else if (!rule_.Answers(frame)) {
        otherCommands_.Add(frame);
    } else if (!answered_) {
        answered_ = true;
        terminal_.ip = frame.ip;
        terminal_.status = ReplyStatus(frame.bytes);
        terminal_.outcome = Judge(terminal_.status);
    } else {
        // A second answer that says the same changes nothing; one that says
        // otherwise is not the same terminal's.
        Contradict(terminal_, ReplyStatus(frame.bytes));
    }
}

void CommandAnswers::MarkInterrupted() {
    if (!answered_) {
        terminal_.outcome = Outcome::Interrupted;
    }
}

void CommandAnswers::MarkLate(const HeardFrame& frame) {
    if (!answered_ && Contains(addresses_, frame.ip) && rule_.Answers(frame)) {
        answered_ = true;
        terminal_.ip = frame.ip;
        terminal_.status = ReplyStatus(frame.bytes);
        terminal_.outcome = Outcome::Late;
    }
}

std::vector<ResultRow> CommandAnswers::Rows() const {
    std::vector<ResultRow> rows = {terminal_};
    for (auto* tally : {&otherCommands_, &strays_}) {
        for (ResultRow& row : tally->Rows()) {
            rows.push_back(std::move(row));
        }
    }
    return rows;
}

ModeAnswers::ModeAnswers(const std::vector<FoundTerminal>& terminals, ReplyRule rule) : rule_(rule) {
    rows_.reserve(terminals.size());
    for (const FoundTerminal& t : terminals) {
        const auto [at, isNew] = rowsAt_.try_emplace(t.ip);
        unanswered_ += isNew ? 1 : 0;
        at->second.push_back(rows_.size());
        ResultRow row;
        row.ip = t.ip;
        row.mac = t.mac;
        row.sharedMac = t.sharedMac;
        rows_.push_back(std::move(row));
    }
}

bool ModeAnswers::Unanswered(const std::string& ip) const {
    const auto at = rowsAt_.find(ip);
    return at != rowsAt_.end() && rows_[at->second.front()].outcome == Outcome::NoAnswer;
}

void ModeAnswers::Add(const HeardFrame& frame) {
    if (!IsReply(frame)) {
        return;
    }
    const auto at = rowsAt_.find(frame.ip);
    if (at == rowsAt_.end()) {
        (rule_.Answers(frame) ? missed_ : strays_).Add(frame);
        return;
    }
    if (!rule_.Answers(frame)) {
        otherCommands_.Add(frame);
        return;
    }
    if (rows_[at->second.front()].outcome != Outcome::NoAnswer) {
        // A second answer of the same terminal changes nothing, unless it
        // says otherwise.
        for (const std::size_t i : at->second) {
            Contradict(rows_[i], ReplyStatus(frame.bytes));
        }
        return;
    }
    --unanswered_;
    const auto status = ReplyStatus(frame.bytes);
    for (const std::size_t i : at->second) {
        rows_[i].status = status;
        rows_[i].outcome = Judge(status);
    }
}

void ModeAnswers::MarkLate(const HeardFrame& frame) {
    const auto at = rowsAt_.find(frame.ip);
    if (at == rowsAt_.end() || !rule_.Answers(frame) || rows_[at->second.front()].outcome != Outcome::NoAnswer) {
        return;
    }
    --unanswered_;
    for (const std::size_t i : at->second) {
        rows_[i].status = ReplyStatus(frame.bytes);
        rows_[i].outcome = Outcome::Late;
    }
}

void ModeAnswers::MarkInterrupted() {
    for (ResultRow& row : rows_) {
        if (row.outcome == Outcome::NoAnswer) {
            row.outcome = Outcome::Interrupted;
        }
    }
}

std::vector<ResultRow> ModeAnswers::Rows() const {
    std::vector<ResultRow> rows = rows_;
    for (auto* tally : {&missed_, &otherCommands_, &strays_}) {
        for (ResultRow& row : tally->Rows()) {
            rows.push_back(std::move(row));
        }
    }
    return rows;
}

std::vector<ResultRow> SortCommandAnswers(const std::vector<HeardFrame>& frames,
                                          const std::vector<std::string>& addresses, const Mac& mac, ReplyRule rule) {
    CommandAnswers answers(addresses, mac, rule);
    for (const HeardFrame& frame : frames) {
        answers.Add(frame);
    }
    return answers.Rows();
}

std::vector<ResultRow> SortModeAnswers(const std::vector<HeardFrame>& frames,
                                       const std::vector<FoundTerminal>& terminals, ReplyRule rule) {
    ModeAnswers answers(terminals, rule);
    for (const HeardFrame& frame : frames) {
        answers.Add(frame);
    }
    return answers.Rows();
}

}  // namespace ostrabel::ops
