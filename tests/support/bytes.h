// Bytes in tests, written and shown in one notation: "55 55 7E FF{4} 00 01 78
// 79", where "00{35}" is a run of one byte and "'192.168.1.100'" is ASCII
// text.  Spaces between bytes are optional, so the terminal's events file
// ("55557EFF...") reads the same way.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ostrabel::test {

using Bytes = std::vector<std::uint8_t>;

// Reads the notation; throws std::invalid_argument that quotes the text and
// says what is wrong with it (a lone or non-hex digit, an open quote or run).
Bytes ParseBytes(std::string_view text);

// The bytes as upper-case hex pairs separated by spaces ("55 55 7E"), so that
// a failed comparison reads as bytes.
std::string Hex(const Bytes& bytes);

// The parts one after another, as one datagram.
Bytes Concat(const std::vector<Bytes>& parts);

}  // namespace ostrabel::test
