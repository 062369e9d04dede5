// Small builders for the expected bytes of the command data, used by the
// window's tests on Windows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace ostrabel::config::test_bytes {

using Bytes = std::vector<std::uint8_t>;

inline Bytes Ascii(const std::string& text) { return Bytes(text.begin(), text.end()); }

inline Bytes Zeros(std::size_t n) { return Bytes(n, 0); }

inline Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto& p : parts) {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

}  // namespace ostrabel::config::test_bytes
