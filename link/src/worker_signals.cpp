#include "src/worker_signals.h"

namespace ostrabel {

void ManualEvent::Set() {
    {
        std::lock_guard lock(mutex_);
        set_ = true;
    }
    changed_.notify_all();
}

bool ManualEvent::IsSet() const { return set_.load(std::memory_order_acquire); }

bool ManualEvent::WaitFor(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return set_.load(); });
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
        queued_.store(0, std::memory_order_release);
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
    // Told after the lock is given up: a taker that looks for records finds
    // the lock free when it sees this, and never has to sleep on it.  A taker
    // that has meanwhile emptied the queue may see a record that is gone; it
    // then simply waits.
    queued_.store(1, std::memory_order_release);
    stop_.changed_.notify_all();
    return true;
}

RecordBlock SendQueue::Take(Look* look) {
    if (look != nullptr) {
        look->For([this] {
            return queued_.load(std::memory_order_acquire) != 0 || stop_.set_.load(std::memory_order_acquire);
        });
    }
    std::unique_lock lock(stop_.mutex_);
    stop_.changed_.wait(lock, [this] { return stop_.set_ || !records_.empty(); });
    if (stop_.set_) {
        return nullptr;
    }
    RecordBlock block = std::move(records_.front());
    records_.pop_front();
    queued_.store(records_.empty() ? 0 : 1, std::memory_order_release);
    return block;
}

}  // namespace ostrabel
