// What the terminals do later: answers that wait for their delay, and each
// terminal's next unasked frame.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <queue>
#include <vector>

#include "behaviour.h"

namespace ostrabel::terminal {

class Schedule {
public:
    using Clock = std::chrono::steady_clock;

    struct Item {
        Clock::time_point when;
        std::size_t terminal = 0;
        // True for the terminal's next unasked frame, which is made when it
        // is due; false for `answer`.
        bool unasked = false;
        Delivery answer;
    };

    void Add(Item item);
    // How long the event loop may sleep, in the form epoll_wait takes: the
    // milliseconds until the first item is due (rounded up), 0 when one is
    // due already, -1 when nothing waits.
    int MsUntilNext(Clock::time_point now) const;
    // The first item, if it is due at `now`.  Items due at the same time come
    // in the order in which they were added.
    std::optional<Item> TakeDue(Clock::time_point now);

private:
    struct Entry {
        Item item;
        std::uint64_t order;
        bool operator>(const Entry& other) const {
            return item.when != other.item.when ? item.when > other.item.when : order > other.order;
        }
    };
    std::priority_queue<Entry, std::vector<Entry>, std::greater<>> queue_;
    std::uint64_t added_ = 0;
};

}  // namespace ostrabel::terminal
