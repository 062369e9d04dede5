// One frame that the session heard: what every exchange of the core reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ostrabel::ops {

// One valid frame that the link heard, with the address and port it came
// from.
struct HeardFrame {
    std::string ip;  // dotted
    std::uint16_t port = 0;
    std::vector<std::uint8_t> bytes;  // the whole frame
    // The system index of the interface it came in on; 0 where not known.
    unsigned arrivalInterface = 0;
};

}  // namespace ostrabel::ops
