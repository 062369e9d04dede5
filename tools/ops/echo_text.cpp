#include "ops/echo_text.h"

namespace ostrabel::ops {
namespace {

void AppendHex(std::string& out, unsigned char byte) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    out += "\\x";
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 0x0F]);
}

// The length of the well-formed UTF-8 sequence at the start of `text` and its
// code point, or 0 when it is not one (overlong forms, surrogates and values
// beyond U+10FFFF included).
std::size_t Utf8Sequence(std::string_view text, char32_t& codePoint) {
    const auto lead = static_cast<unsigned char>(text[0]);
    std::size_t length = 0;
    char32_t minimum = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, codePoint = lead & 0x1Fu, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, codePoint = lead & 0x0Fu, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, codePoint = lead & 0x07u, minimum = 0x10000;
    } else {
        return 0;
    }
    if (text.size() < length) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[i]);
        if ((next & 0xC0u) != 0x80u) {
            return 0;
        }
        codePoint = (codePoint << 6) | (next & 0x3Fu);
    }
    if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
        return 0;
    }
    return length;
}

}  // namespace

std::string Escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const auto byte = static_cast<unsigned char>(text[0]);
        if (byte < 0x80) {
            if (byte < 0x20 || byte == 0x7F) {
                AppendHex(out, byte);
            } else if (byte == '\\') {
                out += "\\\\";
            } else {
                out.push_back(static_cast<char>(byte));
            }
            text.remove_prefix(1);
            continue;
        }
        char32_t codePoint = 0;
        const std::size_t length = Utf8Sequence(text, codePoint);
        if (length == 0 || codePoint <= 0x9F) {
            // A stray byte, or a C1 control (U+0080 to U+009F) that some
            // terminals act on as they do on ESC [.
            const std::size_t bytes = length == 0 ? 1 : length;
            for (std::size_t i = 0; i < bytes; ++i) {
                AppendHex(out, static_cast<unsigned char>(text[i]));
            }
            text.remove_prefix(bytes);
            continue;
        }
        out.append(text.substr(0, length));
        text.remove_prefix(length);
    }
    return out;
}

std::size_t Utf8SequenceLength(std::string_view text) {
    char32_t codePoint = 0;
    return text.empty() ? 0 : Utf8Sequence(text, codePoint);
}

std::string Quoted(std::string_view text) { return "'" + Escaped(text) + "'"; }

}  // namespace ostrabel::ops
