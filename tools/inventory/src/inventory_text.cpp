#include "inventory_text.h"

#include <cstdio>

#include "inventory_records.h"
#include "wire/hex_digit.h"

namespace ostrabel::inventory {
namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// The length of the valid UTF-8 sequence at `text[i]`, or 0.
std::size_t Utf8Length(std::string_view text, std::size_t i) {
    const auto first = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    unsigned minimum = 0;
    unsigned value = 0;
    if (first < 0x80) {
        return 1;
    } else if ((first & 0xE0) == 0xC0) {
        length = 2, minimum = 0x80, value = first & 0x1Fu;
    } else if ((first & 0xF0) == 0xE0) {
        length = 3, minimum = 0x800, value = first & 0x0Fu;
    } else if ((first & 0xF8) == 0xF0) {
        length = 4, minimum = 0x10000, value = first & 0x07u;
    } else {
        return 0;
    }
    if (i + length > text.size()) {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) {
            return 0;
        }
        value = (value << 6) | (next & 0x3Fu);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return 0;
    }
    return length;
}

}  // namespace

std::string MacText(const Mac& mac) {
    std::string text;
    for (const auto byte : mac) {
        text += kHexDigits[byte >> 4];
        text += kHexDigits[byte & 0x0F];
    }
    return text;
}

std::optional<Mac> ParseMacText(std::string_view text) {
    Mac mac{};
    std::size_t at = 0;
    char separator = 0;
    for (std::size_t byte = 0; byte < mac.size(); ++byte) {
        if (byte > 0 && at < text.size() && (text[at] == ':' || text[at] == '-')) {
            // One separator throughout, between every pair or none.
            if ((separator != 0 && text[at] != separator) || (separator == 0 && byte != 1)) {
                return std::nullopt;
            }
            separator = text[at++];
        } else if (separator != 0) {
            return std::nullopt;
        }
        if (at + 2 > text.size() || wire::HexDigitValue(text[at]) < 0 || wire::HexDigitValue(text[at + 1]) < 0) {
            return std::nullopt;
        }
        mac[byte] = static_cast<std::uint8_t>(wire::HexDigitValue(text[at]) * 16 + wire::HexDigitValue(text[at + 1]));
        at += 2;
    }
    return at == text.size() ? std::optional<Mac>(mac) : std::nullopt;
}

const char* StateName(TerminalState state) {
    switch (state) {
        case TerminalState::New: return "new";
        case TerminalState::Known: return "known";
        case TerminalState::Moved: return "moved";
    }
    return "new";
}

std::string UtcText(std::int64_t timeMs) {
    // Howard Hinnant's days-to-civil, which needs no time zone and no lock.
    std::int64_t seconds = timeMs / 1000;
    std::int64_t millis = timeMs % 1000;
    if (millis < 0) {
        millis += 1000;
        seconds -= 1;
    }
    std::int64_t days = seconds / 86400;
    std::int64_t rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        days -= 1;
    }
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t dayOfEra = days - era * 146097;
    const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t monthIndex = (5 * dayOfYear + 2) / 153;
    const std::int64_t day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    const std::int64_t month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    char text[96];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%03lldZ", static_cast<long long>(year),
                  static_cast<long long>(month), static_cast<long long>(day), static_cast<long long>(rest / 3600),
                  static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60),
                  static_cast<long long>(millis));
    return text;
}

std::string Quoted(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t length = Utf8Length(text, i);
        if (length == 0) {
            out += "\\uFFFD";
            ++i;
            continue;
        }
        if (length > 1) {
            out.append(text.substr(i, length));
            i += length;
            continue;
        }
        ++i;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    out += "\\u00";
                    out += kHexDigits[c >> 4];
                    out += kHexDigits[c & 0x0F];
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

std::optional<std::uint32_t> ParseDottedIPv4(std::string_view text) {
    std::uint32_t address = 0;
    std::size_t at = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (at >= text.size() || text[at] != '.') {
                return std::nullopt;
            }
            ++at;
        }
        std::size_t digits = 0;
        unsigned value = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 3) {
            value = value * 10 + static_cast<unsigned>(text[at] - '0');
            ++at, ++digits;
        }
        if (digits == 0 || value > 255) {
            return std::nullopt;
        }
        address = (address << 8) | value;
    }
    return at == text.size() ? std::optional<std::uint32_t>(address) : std::nullopt;
}

std::string CutText(std::string_view text, std::size_t bytes) {
    if (text.size() <= bytes) {
        return std::string(text);
    }
    std::size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    return std::string(text.substr(0, end));
}

}  // namespace ostrabel::inventory
