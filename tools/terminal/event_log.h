// The events file: one JSON object per line, so that a test can follow what
// the terminals see and do while they run.  Lines are gathered in memory and
// written by flush(), which the event loop calls before it waits again: a
// crowd of thousands of terminals writes thousands of lines per search, and a
// system call for each would hold up their answers.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

namespace ostrabel::terminal {

// Builds one JSON object, field by field, in the order given.
class JsonLine {
public:
    JsonLine& Add(const std::string& key, const std::string& value);
    JsonLine& Add(const std::string& key, const char* value) { return Add(key, std::string(value)); }
    JsonLine& Add(const std::string& key, long long value);
    JsonLine& Add(const std::string& key, int value) { return Add(key, static_cast<long long>(value)); }
    JsonLine& Add(const std::string& key, double value);
    JsonLine& AddBytes(const std::string& key, std::span<const std::uint8_t> bytes);
    // A nested object, already rendered by another JsonLine.
    JsonLine& AddObject(const std::string& key, const JsonLine& object);
    // Every field of `fields`, in their order.
    JsonLine& Append(const JsonLine& fields);
    std::string text() const { return "{" + body_ + "}"; }

private:
    void Key(const std::string& k);
    std::string body_;
};

std::string JsonQuote(const std::string& text);

class EventLog {
public:
    // Writes to `path`, or to standard output when it is empty; throws
    // std::runtime_error when the file cannot be opened.
    explicit EventLog(const std::string& path);
    ~EventLog();
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;

    // Starts a line with the time since start and the event's name.
    JsonLine Begin(const std::string& event) const;
    void Write(const JsonLine& line);
    // Writes out every line so far.
    void Flush();

private:
    std::FILE* out_;
    bool own_;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace ostrabel::terminal
