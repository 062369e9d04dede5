// What the server asks of the tool's operations: commands in, events out.
// The HTTP side never touches the link; it hands each command to an
// Operations on the one thread that holds the link, and turns what the
// command tells as it runs into the page's events.  The tool gives the
// real operations; the tests give a fake.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace ostrabel::serve {

// One terminal of the list, as the tool's search shows it.
struct TerminalRow {
    std::string ip;
    std::string mac;            // twelve upper-case hex digits, "024F53000001"
    std::string interfaceName;  // empty: none of the PC's networks holds its address
    int answers = 0;
    bool sharedMac = false;
    std::optional<std::string> state;       // from the inventory, once there is one
    std::optional<std::string> previousIp;  // likewise
};

struct SearchCommand {};
struct SetServerCommand {
    std::vector<std::string> macs;  // one command each, by MAC
    std::string address;
    std::uint16_t port = 0;
    bool force = false;  // a doubtful value or a conflict goes out all the same
};
struct SetClientCommand {
    std::string mac;
    std::string address;
    std::uint16_t port = 0;
    std::string gateway;
    std::string mask;
    bool force = false;  // the page's "Send anyway": the tool's --force
};
struct SetModeCommand {
    bool server = false;
};
struct ApplyCommand {
    std::string plan;  // CSV, as the tool's apply reads it
    bool force = false;
};
using Command = std::variant<SearchCommand, SetServerCommand, SetClientCommand, SetModeCommand, ApplyCommand>;

// "search", "set-client 024F53000003 198.18.2.3:5020 gateway ... mask ...":
// the words of the tool's own result lines.
std::string Describe(const Command& command);
// The MACs that a command names; empty for those that reach every terminal.
std::vector<std::string> NamedTerminals(const Command& command);

// One terminal's answer to a command, in the tool's words.
struct Answer {
    std::string ip;
    std::string mac;
    std::string result;  // "accepted", "refused", "no answer", "late", "moved", ...
    std::optional<int> status;
    std::string reason;  // the status's meaning, or what was seen
    int line = 0;        // apply: the plan's line; 0 otherwise
};

// What a command tells while it runs.  Called on the thread that runs it.
class CommandEvents {
public:
    virtual ~CommandEvents() = default;
    // What the command waits for now ("round 2: 250 terminals").
    virtual void OnProgress(const std::string& text, int round, int count) = 0;
    // The list of terminals as the search now knows it.
    virtual void OnTerminals(const std::vector<TerminalRow>& rows, int round) = 0;
    virtual void OnAnswer(const Answer& answer) = 0;
};

// How a command ended.
struct Outcome {
    std::string result;                // "done", "accepted", "refused", "no answer", ... as the tool says it
    int exitCode = 0;                  // the tool's exit code for the same command
    std::vector<std::string> reasons;  // why it was refused before anything was sent, or what failed
};

// A plan as the tool reads it, row by row with each row's checks.
struct PlanRow {
    int line = 0;
    std::string command;  // "set-client", "set-server", "set-mode"
    std::string mac;
    std::vector<std::pair<std::string, std::string>> values;  // column, value
    std::vector<std::string> problems;
};
struct PlanPreview {
    std::vector<PlanRow> rows;
    std::vector<std::string> problems;  // the plan's as a whole (a bad header, a row beyond the limit)
    bool IsOk() const;
};

// Who asked for a command: the session's tag and the client's address,
// never a secret.
struct RunBy {
    std::string session;
    std::string client;
};

// One entry of the history: a command of this server, or any run that the
// inventory recorded.
struct HistoryEntry {
    std::string time;  // ISO 8601 UTC, when the command started
    std::string session;
    std::string client;
    std::string command;
    std::vector<std::string> terminals;  // the MACs it named or that answered, the first kMaxHistoryTerminals
    std::size_t terminalCount = 0;       // all of them
    std::string result;
    std::optional<int> exitCode;  // none while it runs, or when it was killed
};

class Operations {
public:
    virtual ~Operations() = default;
    // Runs one command to its end on the calling thread, the one that holds
    // the link, telling `events` as it goes.  Runs the tool's checks first:
    // a command that they refuse sends nothing and ends "refused" with its
    // reasons.
    virtual Outcome Run(const Command& command, const RunBy& by, CommandEvents& events) = 0;
    // The tool's checks of a change against `known` (the list as the last
    // search left it) and this PC's networks, before anything is sent.
    // Quick, sends nothing, callable from any thread.  Each entry refuses
    // the change (unless forced).
    virtual std::vector<std::string> Check(const Command& command, const std::vector<TerminalRow>& known) = 0;
    // A plan read and checked against `known`, sending nothing.
    virtual PlanPreview Preview(std::string_view plan, const std::vector<TerminalRow>& known) = 0;
    // The history as a store keeps it, newest first, at most `limit`
    // entries of at most `terminalsPerEntry` MACs; nullopt when there is no
    // store, and the server's own history stands in.  Callable from any
    // thread.
    virtual std::optional<std::vector<HistoryEntry>> StoredHistory(std::size_t limit, std::size_t terminalsPerEntry) {
        (void)limit;
        (void)terminalsPerEntry;
        return std::nullopt;
    }
};

}  // namespace ostrabel::serve
