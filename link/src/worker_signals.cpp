#include "worker_signals.h"

namespace ostrabel {

void ManualEvent::Set() {
    {
        std::lock_guard lock(mutex_);
        set_ = true;
    }
    changed_.notify_all();
}

bool ManualEvent::IsSet() const {
    std::lock_guard lock(mutex_);
    return set_;
}

bool ManualEvent::WaitFor(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return set_; });
}

void SendQueue::Open() {
    std::lock_guard lock(stop_.mutex_);
    open_ = true;
}

void SendQueue::Close() {
    std::deque<RecordBlock> dropped;
    {
        std::lock_guard lock(stop_.mutex_);
        open_ = false;
        dropped.swap(records_);
    }
    // `dropped` frees the records here, outside the lock.
}

bool SendQueue::Post(RecordBlock& block) {
    {
        std::lock_guard lock(stop_.mutex_);
        if (!open_ || records_.size() >= kMaxQueued) {
            return false;
        }
        records_.push_back(std::move(block));
    }
    stop_.changed_.notify_all();
    return true;
}

RecordBlock SendQueue::Take() {
    std::unique_lock lock(stop_.mutex_);
    stop_.changed_.wait(lock, [this] { return stop_.set_ || !records_.empty(); });
    if (stop_.set_) {
        return nullptr;
    }
    RecordBlock block = std::move(records_.front());
    records_.pop_front();
    return block;
}

}  // namespace ostrabel
