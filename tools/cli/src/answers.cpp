#include "answers.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "failure_reasons.h"
#include "frame.h"
#include "ostrabel/ostrabel.h"

namespace ostrabel::cli {
namespace {

bool Contains(const std::vector<std::string>& addresses, const std::string& ip) {
    return std::find(addresses.begin(), addresses.end(), ip) != addresses.end();
}

// An empty status compares unequal to StatusSuccess, so a reply too short to hold a status is
// refused, not left unanswered.
Outcome Judge(std::optional<std::uint8_t> status) {
    return status == StatusSuccess ? Outcome::Accepted : Outcome::Refused;
}

ResultRow StrayRow(const HeardFrame& frame) {
    ResultRow row;
    row.ip = frame.ip;
    row.port = frame.port;
    row.outcome = Outcome::Stray;
    row.status = ReplyStatus(frame.bytes);
    return row;
}

}  // namespace

std::optional<std::uint8_t> ReplyStatus(const std::vector<std::uint8_t>& frame) {
    // With only one byte from kDataOffset on, that byte is the check byte, and reading it as a
    // status would invent a result.
    if (frame.size() < frame::kDataOffset + 2) {  // the status and the check byte
        return std::nullopt;
    }
    return frame[frame::kDataOffset];
}

bool IsReply(const HeardFrame& frame) {
    return frame.bytes.size() > frame::kCommandOffset && frame.bytes[frame::kCommandOffset] != CmdDiscover;
}

std::string OutcomeText(const ResultRow& row, std::int32_t waitMs) {
    const std::string status =
        row.status ? "status " + std::to_string(*row.status) : std::string("no status byte");
    switch (row.outcome) {
        case Outcome::Accepted: return "accepted";
        case Outcome::Refused:
            return "refused with " + status + (row.status ? " (" + StatusMeaning(*row.status) + ")" : "");
        case Outcome::NoAnswer: return "no answer within " + std::to_string(waitMs) + " ms";
        case Outcome::NotFound: return "not found by the search; nothing sent";
        case Outcome::SeveralAddresses: return "its MAC answered from several addresses; nothing sent";
        case Outcome::Stray: return "stray answer with " + status + ", not counted";
    }
    return {};
}

std::vector<ResultRow> SortCommandAnswers(const std::vector<HeardFrame>& frames,
                                          const std::vector<std::string>& addresses, const Mac& mac) {
    std::vector<ResultRow> rows(1);
    ResultRow& terminal = rows.front();
    terminal.ip = addresses.empty() ? std::string() : addresses.front();
    terminal.mac = mac;
    bool answered = false;
    for (const HeardFrame& frame : frames) {
        if (!IsReply(frame)) {
            continue;
        }
        if (!answered && Contains(addresses, frame.ip)) {
            answered = true;
            rows.front().ip = frame.ip;
            rows.front().status = ReplyStatus(frame.bytes);
            rows.front().outcome = Judge(rows.front().status);
        } else if (!Contains(addresses, frame.ip)) {
            rows.push_back(StrayRow(frame));
        }
    }
    return rows;
}

std::vector<ResultRow> SortModeAnswers(const std::vector<HeardFrame>& frames,
                                       const std::vector<FoundTerminal>& terminals) {
    std::vector<ResultRow> rows;
    rows.reserve(terminals.size());
    // The rows at each address, looked up for every answer: thousands of
    // terminals answer a set-mode.  One host may answer for two MACs.
    std::unordered_map<std::string, std::vector<std::size_t>> rowsAt;
    for (const FoundTerminal& t : terminals) {
        rowsAt[t.ip].push_back(rows.size());
        ResultRow row;
        row.ip = t.ip;
        row.mac = t.mac;
        row.sharedMac = t.sharedMac;
        rows.push_back(row);
    }
    std::unordered_set<std::string> answered;
    for (const HeardFrame& frame : frames) {
        if (!IsReply(frame)) {
            continue;
        }
        const auto at = rowsAt.find(frame.ip);
        if (at == rowsAt.end()) {
            rows.push_back(StrayRow(frame));
            continue;
        }
        if (!answered.insert(frame.ip).second) {
            continue;  // a second answer of the same terminal changes nothing
        }
        const auto status = ReplyStatus(frame.bytes);
        for (const std::size_t i : at->second) {
            rows[i].status = status;
            rows[i].outcome = Judge(status);
        }
    }
    return rows;
}

bool AnsweredByAny(const std::vector<HeardFrame>& frames, const std::vector<std::string>& addresses) {
    return std::any_of(frames.begin(), frames.end(),
                       [&](const HeardFrame& f) { return IsReply(f) && Contains(addresses, f.ip); });
}

}  // namespace ostrabel::cli
