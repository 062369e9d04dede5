// The presenter's model of the terminal list: the terminals that answered
// the current search, one entry for each line of the window's list, in the
// same order.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "commands.h"

namespace ostrabel::config {

struct FoundTerminal {
    std::string line;  // as listed: IP text, "[", MAC digits, "]"
    ListLineParts parts;
};

class FoundTerminals {
public:
    // A new search: every entry goes.
    void Clear() { entries_.clear(); }

    // Takes one answer's line.  Returns whether it is to be listed; every
    // rule about which answers of a search stand in the list belongs here.
    bool Add(const std::string& line) {
        entries_.push_back({line, SplitListLine(line)});
        return true;
    }

    std::size_t size() const { return entries_.size(); }
    const FoundTerminal& at(std::size_t index) const { return entries_.at(index); }

private:
    std::vector<FoundTerminal> entries_;
};

}  // namespace ostrabel::config
