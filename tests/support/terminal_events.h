// The terminal program's events file as tests read it, on both platforms: a
// line of JSON per event, parsed by the small JSON reader below, which also
// reads the other JSON that our tools write (the tool's --log lines).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace ostrabel::test {

// A JSON value as the terminal writes them: objects, strings, numbers and the
// rest of the small grammar, enough for our own event lines.
struct JsonValue {
    enum class Kind { Null, Bool, Number, String, Array, Object };
    Kind kind = Kind::Null;
    bool boolean = false;
    double number = 0;
    std::string string;
    std::vector<JsonValue> array;
    std::map<std::string, JsonValue> object;

    // The member `key` of an object, or nullptr.
    const JsonValue* Find(const std::string& key) const;
    // The string member `key`, or "" when there is none.
    std::string text(const std::string& key) const;
    // The number member `key`, or `otherwise`.
    double numberOr(const std::string& key, double otherwise) const;
};

// Parses one JSON text; throws std::runtime_error on malformed input.
JsonValue ParseJson(std::string_view text);

struct TerminalEvent {
    std::string event;                 // "ready", "received", "sent", "applied", "ignored", ...
    int terminal = 0;                  // the terminal's index, 0 for process-wide events
    std::string ns, from, to, reason;  // "from"/"to" as "a.b.c.d:port"
    std::string ip;                    // a crowd terminal's own address, else ""
    std::vector<std::uint8_t> bytes;   // the datagram of "received" and "sent"
    std::string json;                  // the whole line
    JsonValue fields;                  // the whole line, parsed
    double tMs = 0;                    // milliseconds since the terminal program started
};

// One line of the events file; throws std::runtime_error when it is no JSON
// and std::invalid_argument when its bytes are not in the byte notation.
TerminalEvent ParseTerminalEvent(const std::string& line);

}  // namespace ostrabel::test
