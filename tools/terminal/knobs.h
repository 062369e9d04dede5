// The knobs of a simulated terminal and the command line that sets them.
//
// Every knob has a default for all terminals (--key value) and may be set per
// terminal (--terminal NS,key=value,...).  Parsing is pure: it reads strings
// and throws UsageError with a message fit for the user.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "wire/wire.h"

namespace ostrabel::terminal {

using wire::Mac;

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Which requests a terminal pretends not to hear.
enum class Silence { None, Commands, Searches, All };

// Where answers go: back to the sender's address, or to everyone.
enum class ReplyTo { Unicast, Broadcast };

struct Knobs {
    std::optional<Mac> mac;   // default: derived from the index
    std::uint8_t status = 8;  // status byte of command replies
    // When not empty, the status of the k-th command reply, the last one
    // repeating: a terminal that accepts once and then refuses.
    std::vector<std::uint8_t> statuses;
    // When set, the command byte of every command reply instead of the
    // command's own: a terminal that answers with another byte.
    std::optional<std::uint8_t> replyCommand;
    int delayMs = 0;   // before every answer
    int jitterMs = 0;  // plus a random 0..jitter ms
    Silence silent = Silence::None;
    int missSearches = 0;  // the first K searches go unheard
    int answers = 1;       // copies of each answer
    ReplyTo replyTo = ReplyTo::Unicast;
    int unaskedMs = 0;                       // period of unasked frames; 0 = off
    bool badCheck = false;                   // answers carry a wrong check byte
    bool doubleFrame = false;                // the answer twice in one datagram
    std::vector<std::uint8_t> replyData;     // result bytes after the status
    std::optional<std::size_t> replyLength;  // pad or cut the result to this
    bool moveAddress = true;                 // 0x6E moves eth0 to the new address
};

// Sets one knob from its text form; throws UsageError for an unknown key or a
// bad value.  `index` is accepted only per terminal and lands in `*index`.
void ApplyKnob(Knobs& knobs, const std::string& key, const std::string& value, std::optional<int>* index = nullptr);

// The MAC address that terminal `index` (1-based) has unless told otherwise:
// 02:4F:53:00:HH:LL, a locally administered address.
Mac DefaultMac(int index);

// Parsers for knob values, exposed for reuse.
Mac ParseMac(const std::string& text);                        // 12 hex digits, ':' or '-' allowed
std::vector<std::uint8_t> ParseHex(const std::string& text);  // even number of hex digits

struct TerminalSetup {
    std::string ns;  // network namespace name, as under /run/netns
    int index = 0;   // 1-based; names the terminal in events and its MAC
    Knobs knobs;
    // A crowd terminal's own address on the crowd's shared eth0; none for a
    // terminal that has a namespace of its own.
    std::optional<std::uint32_t> address;
};

using KnobList = std::vector<std::pair<std::string, std::string>>;

// A namespace whose eth0 carries many terminal addresses: every IPv4 address
// there is one terminal, numbered in ascending address order.  The addresses
// are read when the program starts, so the crowd's terminals are made then
// (ExpandCrowds).
struct CrowdSetup {
    std::string ns;
    std::optional<int> firstIndex;  // index=K on --crowd; default: after all others
    KnobList knobs;                 // for every terminal of the crowd, checked
};

// Knobs for the one crowd terminal that holds `address`, checked.
struct CrowdTerminalKnobs {
    std::uint32_t address = 0;
    KnobList knobs;
};

struct Config {
    std::string eventsPath;  // empty: standard output
    bool untilStdinCloses = false;
    int sendThreads = 4;                   // threads that send crowds' answers
    bool datagramEvents = true;            // "received" and "sent" lines
    Knobs defaults;                        // the --key value knobs
    std::vector<TerminalSetup> terminals;  // one namespace each
    std::vector<CrowdSetup> crowds;
    std::vector<CrowdTerminalKnobs> crowdTerminals;
    bool versionOnly = false;  // --version: print the version and run nothing
};

// The terminals of every crowd, given the addresses read from each crowd's
// eth0 (`addresses[c]` for `config.crowds[c]`, in any order): the crowd's
// knobs over the defaults, each terminal's own over those.  A crowd without
// index=K numbers its terminals after every terminal before it.  Throws
// UsageError when a --terminal ADDRESS names an address of no crowd or of
// two, or when an index is taken twice or passes 65535.
std::vector<TerminalSetup> ExpandCrowds(const Config& config, const std::vector<std::vector<std::uint32_t>>& addresses);

// Parses the whole command line (without the program name).  Returns nullopt
// when help was asked for, and a Config with versionOnly set for --version.
std::optional<Config> ParseCommandLine(const std::vector<std::string>& args);

// The usage text shown for --help and after a usage error.
const char* UsageText();

}  // namespace ostrabel::terminal
