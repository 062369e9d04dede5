#include "event_log.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "protocol.h"

namespace ostrabel::terminal {

std::string JsonQuote(const std::string& text) {
    std::string out = "\"";
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20) {
                    static const char* digits = "0123456789abcdef";
                    out += "\\u00";
                    out += digits[c >> 4];
                    out += digits[c & 0x0F];
                } else {
                    out += ch;
                }
        }
    }
    return out + "\"";
}

void JsonLine::Key(const std::string& k) {
    if (!body_.empty()) {
        body_ += ",";
    }
    body_ += JsonQuote(k);
    body_ += ":";
}

JsonLine& JsonLine::Add(const std::string& k, const std::string& value) {
    Key(k);
    body_ += JsonQuote(value);
    return *this;
}

JsonLine& JsonLine::Add(const std::string& k, long long value) {
    Key(k);
    body_ += std::to_string(value);
    return *this;
}

JsonLine& JsonLine::Add(const std::string& k, double value) {
    Key(k);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f", std::isfinite(value) ? value : 0.0);
    body_ += buffer;
    return *this;
}

JsonLine& JsonLine::AddBytes(const std::string& k, std::span<const std::uint8_t> bytes) {
    return Add(k, HexText(bytes));
}

JsonLine& JsonLine::AddObject(const std::string& k, const JsonLine& object) {
    Key(k);
    body_ += object.text();
    return *this;
}

JsonLine& JsonLine::Append(const JsonLine& fields) {
    if (!body_.empty() && !fields.body_.empty()) {
        body_ += ",";
    }
    body_ += fields.body_;
    return *this;
}

EventLog::EventLog(const std::string& path) : out_(stdout), own_(false), start_(std::chrono::steady_clock::now()) {
    if (!path.empty()) {
        out_ = std::fopen(path.c_str(), "a");
        if (out_ == nullptr) {
            throw std::runtime_error("cannot open the events file " + path + ": " + std::strerror(errno));
        }
        own_ = true;
    }
    // Full buffering up to a size that holds a crowd's lines of one search
    // in a few writes; flush() empties it.
    std::setvbuf(out_, nullptr, _IOFBF, 1 << 20);
}

EventLog::~EventLog() {
    if (own_) {
        std::fclose(out_);
    }
}

JsonLine EventLog::Begin(const std::string& event) const {
    const std::chrono::duration<double, std::milli> since = std::chrono::steady_clock::now() - start_;
    JsonLine line;
    line.Add("t_ms", since.count()).Add("event", event);
    return line;
}

void EventLog::Write(const JsonLine& line) {
    const std::string text = line.text() + "\n";
    std::fwrite(text.data(), 1, text.size(), out_);
}

void EventLog::Flush() { std::fflush(out_); }

}  // namespace ostrabel::terminal
