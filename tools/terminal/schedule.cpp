#include "schedule.h"

namespace ostrabel::terminal {

void Schedule::Add(Item item) { queue_.push({std::move(item), added_++}); }

int Schedule::MsUntilNext(Clock::time_point now) const {
    if (queue_.empty()) {
        return -1;
    }
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(queue_.top().item.when - now);
    return ms.count() < 0 ? 0 : static_cast<int>(ms.count());
}

std::optional<Schedule::Item> Schedule::TakeDue(Clock::time_point now) {
    if (queue_.empty() || queue_.top().item.when > now) {
        return std::nullopt;
    }
    Item item = queue_.top().item;
    queue_.pop();
    return item;
}

}  // namespace ostrabel::terminal
