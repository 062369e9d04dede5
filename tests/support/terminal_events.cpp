#include "terminal_events.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "bytes.h"

namespace ostrabel::test {
namespace {

// A recursive-descent reader for the JSON that our tools write.
class JsonReader {
public:
    explicit JsonReader(std::string_view text) : text_(text) {}

    JsonValue Document() {
        JsonValue v = Value();
        SkipSpace();
        if (pos_ != text_.size()) {
            Fail("text after the value");
        }
        return v;
    }

private:
    [[noreturn]] void Fail(const std::string& what) const {
        throw std::runtime_error("bad JSON at byte " + std::to_string(pos_) + " (" + what + "): " + std::string(text_));
    }
    void SkipSpace() {
        while (pos_ < text_.size() &&
               (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r')) {
            ++pos_;
        }
    }
    bool Eat(char c) {
        SkipSpace();
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    void Expect(char c) {
        if (!Eat(c)) {
            Fail(std::string("expected '") + c + "'");
        }
    }
    bool Literal(std::string_view word) {
        if (text_.substr(pos_, word.size()) == word) {
            pos_ += word.size();
            return true;
        }
        return false;
    }

    JsonValue Value() {
        SkipSpace();
        if (pos_ >= text_.size()) {
            Fail("unexpected end");
        }
        JsonValue v;
        const char c = text_[pos_];
        if (c == '{') {
            ++pos_;
            v.kind = JsonValue::Kind::Object;
            if (Eat('}')) {
                return v;
            }
            do {
                SkipSpace();
                std::string key = String();
                Expect(':');
                v.object[key] = Value();
            } while (Eat(','));
            Expect('}');
        } else if (c == '[') {
            ++pos_;
            v.kind = JsonValue::Kind::Array;
            if (Eat(']')) {
                return v;
            }
            do {
                v.array.push_back(Value());
            } while (Eat(','));
            Expect(']');
        } else if (c == '"') {
            v.kind = JsonValue::Kind::String;
            v.string = String();
        } else if (Literal("true")) {
            v.kind = JsonValue::Kind::Bool;
            v.boolean = true;
        } else if (Literal("false")) {
            v.kind = JsonValue::Kind::Bool;
        } else if (Literal("null")) {
            v.kind = JsonValue::Kind::Null;
        } else {
            const std::size_t start = pos_;
            while (pos_ < text_.size() && std::strchr("+-0123456789.eE", text_[pos_]) != nullptr) {
                ++pos_;
            }
            if (start == pos_) {
                Fail("unexpected character");
            }
            v.kind = JsonValue::Kind::Number;
            const std::string number(text_.substr(start, pos_ - start));
            char* end = nullptr;
            v.number = std::strtod(number.c_str(), &end);
            if (end != number.c_str() + number.size()) {
                Fail("bad number");
            }
        }
        return v;
    }

    std::string String() {
        if (pos_ >= text_.size() || text_[pos_] != '"') {
            Fail("expected a string");
        }
        ++pos_;
        std::string out;
        while (pos_ < text_.size() && text_[pos_] != '"') {
            char c = text_[pos_++];
            if (c != '\\') {
                out += c;
                continue;
            }
            if (pos_ >= text_.size()) {
                Fail("unfinished escape");
            }
            c = text_[pos_++];
            switch (c) {
                case 'n': out += '\n'; break;
                case 't': out += '\t'; break;
                case 'r': out += '\r'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'u': {
                    if (pos_ + 4 > text_.size()) {
                        Fail("short \\u escape");
                    }
                    const unsigned long code = std::strtoul(std::string(text_.substr(pos_, 4)).c_str(), nullptr, 16);
                    pos_ += 4;
                    // Our lines escape control characters only; anything
                    // wider is kept as UTF-8 of the code point.
                    if (code < 0x80) {
                        out += static_cast<char>(code);
                    } else if (code < 0x800) {
                        out += static_cast<char>(0xC0 | (code >> 6));
                        out += static_cast<char>(0x80 | (code & 0x3F));
                    } else {
                        out += static_cast<char>(0xE0 | (code >> 12));
                        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
                        out += static_cast<char>(0x80 | (code & 0x3F));
                    }
                    break;
                }
                default: out += c;  // '"', '\\', '/'
            }
        }
        if (pos_ >= text_.size()) {
            Fail("unfinished string");
        }
        ++pos_;
        return out;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace

const JsonValue* JsonValue::Find(const std::string& key) const {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &it->second;
}

std::string JsonValue::text(const std::string& key) const {
    const JsonValue* v = Find(key);
    return v != nullptr && v->kind == Kind::String ? v->string : std::string();
}

double JsonValue::numberOr(const std::string& key, double otherwise) const {
    const JsonValue* v = Find(key);
    return v != nullptr && v->kind == Kind::Number ? v->number : otherwise;
}

JsonValue ParseJson(std::string_view text) { return JsonReader(text).Document(); }

TerminalEvent ParseTerminalEvent(const std::string& line) {
    TerminalEvent e;
    e.json = line;
    e.fields = ParseJson(line);
    e.event = e.fields.text("event");
    e.terminal = static_cast<int>(e.fields.numberOr("terminal", 0));
    e.ns = e.fields.text("ns");
    e.from = e.fields.text("from");
    e.to = e.fields.text("to");
    e.reason = e.fields.text("reason");
    e.ip = e.fields.text("ip");
    e.bytes = ParseBytes(e.fields.text("bytes"));
    e.tMs = e.fields.numberOr("t_ms", 0);
    return e;
}

}  // namespace ostrabel::test
