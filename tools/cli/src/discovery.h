// What a search found: the answers that the link hands over, and the tally
// that merges repeated answers of one terminal.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "address_text.h"
#include "ostrabel/ostrabel.h"

namespace ostrabel::cli {

struct DiscoveryAnswer {
    std::string ip;  // the sender's address text
    Mac mac{};
};

// Reads one discovery answer from the record that the link lends to its
// callback: the sender's address (the 15-byte field, with surrounding zero
// bytes, blanks and control characters trimmed) and the first six data bytes
// of the frame.  A frame with fewer than six data bytes is not a terminal's
// answer (another PC's search request looks like that) and gives nothing.
std::optional<DiscoveryAnswer> ReadDiscoveryAnswer(const DatagramRecord& record, int size);

struct FoundTerminal {
    std::string ip;
    Mac mac{};
    int answers = 0;
};

// Answers merged by MAC address.  A terminal keeps the address of its first
// answer; every answer is counted.
class DiscoveryTally {
public:
    void Add(const DiscoveryAnswer& answer);
    // By address (numerically; texts that are not dotted IPv4 last), then MAC.
    std::vector<FoundTerminal> Sorted() const;

private:
    std::vector<FoundTerminal> found_;
};

}  // namespace ostrabel::cli
