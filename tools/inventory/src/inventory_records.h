// What the inventory takes in and gives out: plain values, with nothing of
// the link, the tool or SQLite in them, so that every front end (the tool,
// the site page) records and reads the same way.
//
// Times are milliseconds since 1970-01-01 UTC.  A MAC is its six bytes in the
// order the terminal's discovery answer carried them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrabel::inventory {

using Mac = std::array<std::uint8_t, 6>;

// Twelve upper-case hexadecimal digits, as the search prints a MAC.
std::string MacText(const Mac& mac);
// Twelve hexadecimal digits, in any case, optionally in pairs joined by ':'
// or '-'; nullopt for anything else.
std::optional<Mac> ParseMacText(std::string_view text);

// The network that a terminal answered on: the PC's interface whose IPv4
// network holds the terminal's address, and that network as
// "198.18.0.0/15".  Both are empty for a terminal outside every network of
// the PC.
struct Network {
    std::string interfaceName;
    std::string subnet;
    friend bool operator==(const Network&, const Network&) = default;
};

// One run of a program that records: `ostrabel search`, a command, a job of
// the site page.
struct RunRecord {
    std::int64_t timeMs = 0;
    std::string subcommand;              // "search", "set-client", ...
    std::vector<std::string> arguments;  // as given, after the subcommand
    std::string user;
    std::string host;
};

// One terminal that a search heard: one line of its list.
struct SeenTerminal {
    Mac mac{};
    std::string address;  // dotted IPv4, where its answer came from
    Network network;
};

struct SearchRecord {
    std::int64_t timeMs = 0;
    // The networks that the search asked (every interface it broadcast on);
    // the networks of the terminals heard count as searched too.  A known
    // terminal of a searched network that did not answer is missing.
    std::vector<Network> searched;
    std::vector<SeenTerminal> terminals;
};

// How a terminal of a search stands against what the inventory knew before
// that search.
enum class TerminalState {
    New,    // its MAC was never seen
    Known,  // seen before, at the same address
    Moved,  // seen before at another address (previousAddress)
};
const char* StateName(TerminalState state);  // "new", "known", "moved"

struct TerminalVerdict {
    TerminalState state = TerminalState::New;
    std::string previousAddress;  // for Moved only
};

struct SearchOutcome {
    // One for each terminal of the record, in its order; terminals beyond
    // kMaxTerminalsPerSearch are not recorded and stay New.
    std::vector<TerminalVerdict> verdicts;
    // Known terminals of the searched networks whose MAC did not answer.
    std::size_t missing = 0;
    // Terminals of the record beyond kMaxTerminalsPerSearch.
    std::size_t notRecorded = 0;
};

// The values that a change sent; what its command does not send stays empty.
struct ChangeValues {
    std::optional<std::string> address;
    std::optional<int> port;
    std::optional<std::string> gateway;
    std::optional<std::string> mask;
    std::optional<std::string> mode;  // "client" or "server"
    friend bool operator==(const ChangeValues&, const ChangeValues&) = default;
};

// One command sent to one terminal (a set-mode, which reaches every
// terminal, gives one change for each terminal that answered, and one
// without a MAC when none did).
struct ChangeRecord {
    std::int64_t timeMs = 0;
    std::string command;  // "set-server", "set-client" or "set-mode"
    std::optional<Mac> mac;
    ChangeValues values;
    std::string result;         // "accepted", "refused", "no answer", "ambiguous", ...
    std::optional<int> status;  // the status byte of the terminal's answer, when one came
    std::string verify;         // what the search after the change saw; empty when none ran
    // Where that search saw the terminal afterwards: the inventory follows
    // it there, so that the next search finds it known.
    std::optional<SeenTerminal> seenAfter;
};

// The status byte with which a terminal accepts a command.  Only a change
// whose result is "accepted" with this status becomes the settings last
// accepted: contradicting or ambiguous answers with it prove nothing.
inline constexpr int kStatusAccepted = 8;

// One terminal of the inventory, on one network.
struct LastChange {
    std::int64_t timeMs = 0;
    std::string command;
    std::string result;
};

struct TerminalRow {
    Mac mac{};
    std::string address;
    Network network;
    std::int64_t firstSeenMs = 0;
    std::int64_t lastSeenMs = 0;
    std::int64_t searches = 0;  // how many searches heard it
    // Whether the last search of its network heard it ("present"), or not
    // ("missing").
    bool present = false;
    std::optional<LastChange> lastChange;
};

// One change with the run that made it.
struct HistoryRow {
    std::int64_t timeMs = 0;
    std::string command;
    std::optional<Mac> mac;
    ChangeValues values;
    std::string result;
    std::optional<int> status;
    std::string verify;
    std::string subcommand;
    std::string arguments;  // a JSON array of the run's arguments
    std::string user;
    std::string host;
    std::optional<int> exitCode;  // none while the run goes on, or when it was killed
};

// One run, newest first in Store::runs(): what the site page's history
// shows, searches too, with the terminals that its changes named.
struct RunRow {
    std::int64_t timeMs = 0;
    std::string subcommand;
    std::string arguments;  // a JSON array of the run's arguments
    std::string user;
    std::string host;
    std::optional<int> exitCode;     // none while the run goes on, or when it was killed
    std::vector<Mac> terminals;      // the MACs of its changes, each once, at most the first `terminalsPerRun`
    std::int64_t terminalCount = 0;  // all of them
};

// The settings that a terminal last accepted from us, by command.  The
// terminals cannot be asked for their settings, so these are only what our
// own changes set: a change made by another tool is not among them.
struct AcceptedSetting {
    std::int64_t timeMs = 0;
    ChangeValues values;
};

struct AcceptedSettings {
    Mac mac{};
    std::optional<AcceptedSetting> server;  // address, port
    std::optional<AcceptedSetting> client;  // address, port, gateway, mask
    std::optional<AcceptedSetting> mode;    // mode
};

struct CheckReport {
    int schemaVersion = 0;
    bool sound = false;
    // SQLite's integrity check, line by line ("ok" when sound), at most
    // kMaxCheckFindings of them.
    std::vector<std::string> findings;
    std::int64_t terminals = 0;
    std::int64_t changes = 0;
    std::int64_t runs = 0;
    std::int64_t searches = 0;
};

}  // namespace ostrabel::inventory
