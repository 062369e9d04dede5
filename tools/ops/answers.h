// What came back for a command, sorted out by who sent it and what it
// answers.  Only an answer from the terminal's own address that carries the
// command's own command byte counts; a frame from the terminal with another
// command byte answers another command (a late reply to an earlier one, or a
// faulty terminal) and is shown, never counted; every frame from another host
// is a stray, summed up per sender.  The sorters take the frames one by one
// as they arrive and keep a bounded summary, so that a flood costs them no
// more than a count.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ops/address_text.h"
#include "ops/discovery.h"

namespace ostrabel::ops {

// What is known of a status byte in a terminal's answer, such as "0x01, no
// reason given".  The protocol fixes one value, 8 for "accepted"; every other
// is a refusal that says no more.
std::string StatusMeaning(std::uint8_t status);

// A reply frame's status byte, the byte after its command byte, or nothing
// for a frame without data.
std::optional<std::uint8_t> ReplyStatus(const std::vector<std::uint8_t>& frame);

// A frame's command byte.
std::uint8_t FrameCommand(const HeardFrame& frame);

// Whether `frame` is a reply (any frame but a discovery answer or request).
bool IsReply(const HeardFrame& frame);

// Which replies answer a command: those that carry its command byte, or with
// `anyReplyByte` every reply (for terminals that answer with another byte).
struct ReplyRule {
    std::uint8_t command = 0;
    bool anyReplyByte = false;

    bool Answers(const HeardFrame& frame) const {
        return IsReply(frame) && (anyReplyByte || FrameCommand(frame) == command);
    }
};

enum class Outcome {
    Accepted,
    Refused,
    NoAnswer,
    NotFound,
    SeveralAddresses,
    Stray,         // a reply from a host that the command did not address
    OtherCommand,  // a reply from the terminal with another command byte
    Late,          // the terminal's answer, after the wait time had ended
    MoreStrays,    // the strays of the senders beyond the first few, summed up
    Missed,        // set-mode: an answer from a terminal that the search missed
    // After an accepted set-client, once the tool has looked for the
    // terminal at its new address (verify_move.h):
    Moved,    // it answers the search from there
    NotSeen,  // it did not, within the wait
    Stayed,   // the address was the one it had, and it answers the search from there
    // Its MAC answered from its old and its new address in one round of the
    // check, or accepted from the new address while it still answered at the
    // old: two hosts answer as one, and nothing tells which is the terminal
    // (`heardAt` names the addresses).
    Ambiguous,
    // A second answer from the terminal's address to the same command that
    // says otherwise than the first (`status` first, `otherStatus` then):
    // one of them is not the terminal's, and neither counts.
    Contradicting,
    // The run was interrupted after the command went out and before its
    // answer came: sent, result unknown (`movedTo`: accepted, and the check
    // at the new address was cut short).
    Interrupted,
};

// One line of a command's result: a terminal, or a stray reply.
struct ResultRow {
    std::string ip;          // where the terminal was found, or the stray's sender
    std::uint16_t port = 0;  // strays: the sender's port
    std::optional<Mac> mac;  // the terminal's; strays have none
    bool sharedMac = false;  // the search found this MAC at more than one address
    Outcome outcome = Outcome::NoAnswer;
    std::optional<std::uint8_t> status;  // of the answer, when one came (strays: their first)
    std::uint8_t command = 0;            // OtherCommand: the command byte of the reply
    std::size_t frames = 1;              // strays: the frames of this sender; MoreStrays: of all of them
    std::size_t senders = 0;             // MoreStrays: how many senders
    // Moved, Stayed: the new address that the terminal answers the search
    // from; NotSeen: the new address, and where the terminal answered last.
    std::string movedTo;
    std::optional<std::string> lastSeenAt;
    // Ambiguous: the addresses that the MAC answered from, in the order heard.
    std::vector<std::string> heardAt;
    // Contradicting: the status of the second answer.
    std::optional<std::uint8_t> otherStatus;
};

// "accepted", "refused with status 9", "no answer", ...
std::string OutcomeText(const ResultRow& row, std::int32_t waitMs);

// Whether a row is a terminal's own (not a stray, not a summary of strays).
bool IsTerminalRow(const ResultRow& row);

// Strays summed up per sender (address and port): the first senders in the
// order in which they were heard, each with its count, and one summary of
// every further one.  Holds at most kMaxTracked senders, whatever a flood
// with forged addresses sends.
class StrayTally {
public:
    static constexpr std::size_t kShown = 5;
    static constexpr std::size_t kMaxTracked = 4096;

    // Rows of `outcome`; at most `shown` of them are listed.
    explicit StrayTally(Outcome outcome = Outcome::Stray, std::size_t shown = kShown)
        : outcome_(outcome), shown_(shown) {}
    void Add(const HeardFrame& frame);
    // `shown` rows at most, then one MoreStrays row for the rest.
    std::vector<ResultRow> Rows() const;
    std::size_t frames() const { return frames_; }

private:
    Outcome outcome_;
    std::size_t shown_;
    std::vector<ResultRow> rows_;  // in order of the first frame, at most kMaxTracked
    std::unordered_map<std::string, std::size_t> index_;
    std::size_t frames_ = 0;
    std::size_t untracked_ = 0;  // frames of senders beyond kMaxTracked
};

// The answer to an address command sent to the terminal at `addresses` (its
// current address, and for set-client perhaps its new one): the first reply
// from one of them that the rule takes decides, unless another from there
// says otherwise, which makes the answers contradicting.
class CommandAnswers {
public:
    CommandAnswers(std::vector<std::string> addresses, const Mac& mac, ReplyRule rule);
    void Add(const HeardFrame& frame);
    bool answered() const { return answered_; }
    // Without an answer yet, the terminal's row becomes Interrupted.
    void MarkInterrupted();
    // The terminal's row first, then its replies to other commands, then the
    // strays.
    std::vector<ResultRow> Rows() const;
    // After the wait: a later answer is reported as late, never counted.
    void MarkLate(const HeardFrame& frame);
    const std::vector<std::string>& addresses() const { return addresses_; }

private:
    std::vector<std::string> addresses_;
    ReplyRule rule_;
    ResultRow terminal_;
    bool answered_ = false;
    StrayTally otherCommands_{Outcome::OtherCommand};
    StrayTally strays_;
};

// The answers to a set-mode: one row per terminal that the search found
// (each decided by its first reply that the rule takes, unless a later one
// from there says otherwise), then the answers of terminals that the search
// missed, then the strays.
class ModeAnswers {
public:
    ModeAnswers(const std::vector<FoundTerminal>& terminals, ReplyRule rule);
    void Add(const HeardFrame& frame);
    void MarkLate(const HeardFrame& frame);
    std::size_t unanswered() const { return unanswered_; }
    bool Unanswered(const std::string& ip) const;
    // Every row still without an answer becomes Interrupted.
    void MarkInterrupted();
    std::vector<ResultRow> Rows() const;

private:
    ReplyRule rule_;
    std::vector<ResultRow> rows_;
    // The rows at each address: thousands of terminals answer a set-mode,
    // and one host may answer for two MACs.
    std::unordered_map<std::string, std::vector<std::size_t>> rowsAt_;
    std::size_t unanswered_ = 0;
    // Replies that the rule takes from hosts that the search did not find:
    // each of them named, since a refusal among them fails the command.
    StrayTally missed_{Outcome::Missed, StrayTally::kMaxTracked};
    StrayTally otherCommands_{Outcome::OtherCommand};
    StrayTally strays_;
};

// The frames fed one by one: for tests and for callers that hold them all.
std::vector<ResultRow> SortCommandAnswers(const std::vector<HeardFrame>& frames,
                                          const std::vector<std::string>& addresses, const Mac& mac, ReplyRule rule);
std::vector<ResultRow> SortModeAnswers(const std::vector<HeardFrame>& frames,
                                       const std::vector<FoundTerminal>& terminals, ReplyRule rule);

}  // namespace ostrabel::ops
