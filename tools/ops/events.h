// What the operations core tells its front end while it works: typed events,
// each a virtual function with an empty default, so that a front end
// overrides what it shows and ignores the rest.  The core never prints; the
// words of a warning or a result are in WarningText (below) and OutcomeText
// (answers.h), which every front end may use so that all say the same.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "ops/answers.h"
#include "ops/config_command.h"
#include "ops/discovery.h"
#include "ops/session.h"

namespace ostrabel::ops {

// What the core is waiting for, now and then while it waits.
struct Progress {
    enum class Stage {
        SearchRound,      // a search in rounds: `round`, `count` terminals found so far
        Search,           // one search request: `count` terminals answered; `mac` when it looks for one
        AwaitingAnswer,   // an address command: the answer of `mac` at `ip`
        AwaitingAnswers,  // a set-mode: `count` of `expected` terminals answered
        LookingForMove,   // after an accepted set-client: `round` of the search for `mac` at `ip`
    };
    Stage stage = Stage::Search;
    int round = 0;
    std::size_t count = 0;
    std::size_t expected = 0;
    std::optional<Mac> mac;
    std::string ip;
    // The wait time has passed; what still comes is a late answer.
    bool late = false;
    // LookingForMove: where the MAC answered last, if anywhere.
    std::string lastSeenAt;
};

// Frames that a flood made the session drop, unread.
struct DroppedWarning {
    DroppedFrames dropped;
};
// Answers of further terminals that a full search could not keep.
struct NotKeptWarning {
    std::size_t answers = 0;
};
// A MAC that answered from several addresses (discovery.h).
struct SharedMacWarning {
    SharedMac shared;
};
// Shared MACs beyond the first kMaxSharedMacWarnings, counted.
struct MoreSharedMacsWarning {
    std::size_t macs = 0;
};
// The system granted the session less receive buffer than it asked for:
// answers may be lost when many come at once.
struct SmallReceiveBufferWarning {
    int asked = 0;
    int granted = 0;
};
// A later round's request of a search could not be sent; the search ended
// with what the earlier rounds found.
struct RoundNotSentWarning {
    int round = 0;  // the round whose request did not go out
    std::string reason;
};
using Warning = std::variant<DroppedWarning, NotKeptWarning, SharedMacWarning, MoreSharedMacsWarning,
                             SmallReceiveBufferWarning, RoundNotSentWarning>;

// One line of a warning, without any prefix: "12000 frame(s) dropped in a
// flood, not read: 9000 from 198.18.1.4, ..."; a receive buffer's warning
// may take several lines.
std::string WarningText(const Warning& warning);

// What the checks before a change found (change_gate.h); every text is
// complete, with the plan's line where there is one.
struct CheckReport {
    // The ARP probe was not allowed by the system: why (told once).
    std::optional<std::string> probeSkipped;
    std::vector<std::string> warnings;   // the change goes out all the same
    std::vector<std::string> conflicts;  // each refuses the change unless forced
    bool forced = false;                 // --force: the conflicts go out
    bool mayGoOut() const { return conflicts.empty() || forced; }
};

// After an accepted set-client: the core looks for the terminal at its new
// address for at most `waitMs`.
struct VerifyStarted {
    int line = 0;  // the plan's line; 0 for a single command
    Mac mac{};
    std::string address;
    std::int32_t waitMs = 0;
};

// An answer that came after its command's wait time, to an earlier row of a
// plan: reported, never counted.
struct LateAnswer {
    int line = 0;
    ConfigCommand command;
    ResultRow row;  // Outcome::Late, with the sender and its status
};

// What became of one row of a plan.
struct RowResult {
    int line = 0;
    ConfigCommand command;
    // The terminal's row first (set-mode: every terminal of the search),
    // then answers to other commands and strays.
    std::vector<ResultRow> rows;
    bool done = false;
};

class Events {
public:
    virtual ~Events() = default;

    virtual void OnProgress(const Progress&) {}
    // Every frame the core sends, and every frame it takes from the session.
    virtual void OnFrameSent(std::span<const std::uint8_t>) {}
    virtual void OnFrameHeard(const HeardFrame&) {}
    virtual void OnWarning(const Warning&) {}
    // A search before a command or a plan ended, with this many terminals.
    virtual void OnSearched(std::size_t /*terminals*/) {}
    virtual void OnChecked(const CheckReport&) {}
    virtual void OnVerifying(const VerifyStarted&) {}
    virtual void OnLateAnswer(const LateAnswer&) {}
    virtual void OnRowDone(const RowResult&) {}
};

}  // namespace ostrabel::ops
