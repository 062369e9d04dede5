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
    // The most lines that one search lists: a /16 full of terminals.  A flood
    // of answers beyond it is counted, not listed, so that the list and the
    // memory behind it stay bounded.
    static constexpr std::size_t kMaxLines = 65536;

    // A new search: every entry goes, and the memory it held with it.
    void Clear() {
        std::vector<FoundTerminal>().swap(entries_);
        unlisted_ = 0;
    }

    // Takes one answer's line.  Returns whether it is to be listed; every
    // rule about which answers of a search stand in the list belongs here.
    bool Add(const std::string& line) {
        if (entries_.size() >= kMaxLines) {
            ++unlisted_;
            return false;
        }
        entries_.push_back({line, SplitListLine(line)});
        return true;
    }
    // Answers of this search that were counted but not listed.
    void CountUnlisted(std::size_t count) { unlisted_ += count; }
    std::size_t unlisted() const { return unlisted_; }

    std::size_t size() const { return entries_.size(); }
    const FoundTerminal& at(std::size_t index) const { return entries_.at(index); }

private:
    std::vector<FoundTerminal> entries_;
    std::size_t unlisted_ = 0;
};

}  // namespace ostrabel::config
