// Byte tables written as text: "55 55 7E", with "00{35}" for a run of one
// byte and "'192.168.1.100'" for ASCII text.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ostrabel::cli::test {

// Reads the text from left to right, each branch moving i past what it consumed. For example, "55
// 00{3} 'A'" gives 55 00 00 00 41.
inline std::vector<std::uint8_t> Bytes(std::string_view text) {
    std::vector<std::uint8_t> out;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ') {
            ++i;
        } else if (text[i] == '\'') {
            // Everything up to the next quote is copied as it is, so spaces, braces and hex digits
            // inside it are plain characters.
            const std::size_t end = text.find('\'', i + 1);
            for (std::size_t j = i + 1; j < end; ++j) out.push_back(static_cast<std::uint8_t>(text[j]));
            i = end + 1;
        } else {
            // Two characters are one byte in base 16, while the run length in braces below is
            // decimal: "00{35}" gives 35 zero bytes.
            const auto byte = static_cast<std::uint8_t>(std::stoul(std::string(text.substr(i, 2)), nullptr, 16));
            i += 2;
            std::size_t count = 1;
            if (i < text.size() && text[i] == '{') {
                const std::size_t end = text.find('}', i);
                count = std::stoul(std::string(text.substr(i + 1, end - i - 1)));
                i = end + 1;
            }
            out.insert(out.end(), count, byte);
        }
    }
    return out;
}

}  // namespace ostrabel::cli::test
