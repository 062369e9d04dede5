// The receive rules for one datagram, written out step by step and apart from
// the library's own walk, as the oracle of the fuzz targets: at least 11 bytes
// left, 1 <= L <= 1190, the frame wholly inside the datagram, the XOR of the
// bytes 3 to L + 8 equal to byte L + 9.  A rejected frame drops itself and
// everything after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace ostrabel::fuzz {

struct ReferenceWalk {
    std::vector<std::pair<std::size_t, std::size_t>> frames;  // offset, size
    bool complete = false;                                    // every byte belonged to a valid frame
    std::size_t end = 0;                                      // where the walk stopped
};

inline ReferenceWalk WalkByTheRules(const std::uint8_t* d, std::size_t n) {
    ReferenceWalk walk;
    std::size_t p = 0;
    while (p < n) {
        if (p + 11 > n) {
            walk.end = p;
            return walk;
        }
        const std::size_t length = std::size_t{d[p + 7]} * 256 + d[p + 8];
        if (length == 0 || length > 1190 || p + length + 10 > n) {
            walk.end = p;
            return walk;
        }
        std::uint8_t check = 0;
        for (std::size_t i = p + 3; i <= p + length + 8; ++i) {
            check = static_cast<std::uint8_t>(check ^ d[i]);
        }
        if (check != d[p + length + 9]) {
            walk.end = p;
            return walk;
        }
        walk.frames.emplace_back(p, length + 10);
        p += length + 10;
    }
    walk.complete = true;
    walk.end = p;
    return walk;
}

}  // namespace ostrabel::fuzz
