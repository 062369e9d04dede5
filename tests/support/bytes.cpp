#include "bytes.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <stdexcept>

namespace ostrabel::test {
namespace {

[[noreturn]] void Refuse(std::string_view text, std::size_t at, const char* why) {
    throw std::invalid_argument("bytes \"" + std::string(text) + "\" at " + std::to_string(at) + ": " + why);
}

}  // namespace

Bytes ParseBytes(std::string_view text) {
    Bytes out;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ') {
            ++i;
        } else if (text[i] == '\'') {
            const std::size_t end = text.find('\'', i + 1);
            if (end == std::string_view::npos) {
                Refuse(text, i, "the quoted text has no end");
            }
            out.insert(out.end(), text.begin() + static_cast<std::ptrdiff_t>(i + 1),
                       text.begin() + static_cast<std::ptrdiff_t>(end));
            i = end + 1;
        } else {
            unsigned byte = 0;
            const char* digits = text.data() + i;
            const char* digitsEnd = text.data() + std::min(i + 2, text.size());
            if (std::from_chars(digits, digitsEnd, byte, 16).ptr != digits + 2) {
                Refuse(text, i, "a byte is two hex digits");
            }
            i += 2;
            std::size_t count = 1;
            if (i < text.size() && text[i] == '{') {
                const std::size_t end = text.find('}', i);
                if (end == std::string_view::npos) {
                    Refuse(text, i, "a run is {count}");
                }
                const char* number = text.data() + i + 1;
                const char* numberEnd = text.data() + end;
                if (number == numberEnd || std::from_chars(number, numberEnd, count).ptr != numberEnd) {
                    Refuse(text, i, "a run's count is a decimal number");
                }
                i = end + 1;
            }
            out.insert(out.end(), count, static_cast<std::uint8_t>(byte));
        }
    }
    return out;
}

std::string Hex(const Bytes& bytes) {
    std::string text;
    char digits[4];
    for (const std::uint8_t b : bytes) {
        std::snprintf(digits, sizeof digits, "%02X ", b);
        text += digits;
    }
    if (!text.empty()) {
        text.pop_back();
    }
    return text;
}

Bytes Concat(const std::vector<Bytes>& parts) {
    Bytes all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

}  // namespace ostrabel::test
