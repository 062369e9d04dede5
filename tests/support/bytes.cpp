#include "bytes.h"

#include <cstdio>
#include <stdexcept>

namespace ostrabel::test {
namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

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
            if (end == std::string_view::npos) Refuse(text, i, "the quoted text has no end");
            out.insert(out.end(), text.begin() + static_cast<std::ptrdiff_t>(i + 1),
                       text.begin() + static_cast<std::ptrdiff_t>(end));
            i = end + 1;
        } else {
            const int high = HexDigit(text[i]);
            const int low = i + 1 < text.size() ? HexDigit(text[i + 1]) : -1;
            if (high < 0 || low < 0) Refuse(text, i, "a byte is two hex digits");
            i += 2;
            std::size_t count = 1;
            if (i < text.size() && text[i] == '{') {
                const std::size_t end = text.find('}', i);
                if (end == std::string_view::npos || end == i + 1) Refuse(text, i, "a run is {count}");
                count = 0;
                for (std::size_t j = i + 1; j < end; ++j) {
                    if (text[j] < '0' || text[j] > '9') Refuse(text, j, "a run's count is a decimal number");
                    count = count * 10 + static_cast<std::size_t>(text[j] - '0');
                }
                i = end + 1;
            }
            out.insert(out.end(), count, static_cast<std::uint8_t>(high * 16 + low));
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
