// What the owner thread and the two worker threads signal to each other: the
// stop event, the "thread has ended" events and the send thread's queue of
// records.  Plain standard C++: the blocking queue has the meaning of a thread
// message queue (a post fails when no send thread takes records; a set stop
// event wakes the waiting thread at once).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "block.h"

namespace ostrabel {

// A manual-reset event: once set it stays set, and every waiter sees it.
class ManualEvent {
public:
    void Set();
    bool IsSet() const;
    // True when the event is set, at once or within `timeout`.
    bool WaitFor(std::chrono::milliseconds timeout) const;

private:
    friend class SendQueue;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    // Written under mutex_; atomic so that a look needs no lock.
    std::atomic<bool> set_{false};
};

// The send thread's queue.  Records are taken in the order in which they were
// posted.  The queue shares the stop event's lock, so that a waiting Take wakes
// as soon as either a record arrives or the stop event is set.
class SendQueue {
public:
    explicit SendQueue(ManualEvent& stop) : stop_(stop) {}

    // Accepts posts from now on (the send thread is about to run).
    void Open();
    // Refuses posts from now on and frees every record still queued.
    void Close();

    // At most this many records wait at a time, as many as a thread's message
    // queue takes on the classic platform: a caller that posts faster than the
    // network sends is refused rather than allowed to fill the memory.
    static constexpr std::size_t kMaxQueued = 10000;

    // Hands `block` to the queue and returns true, or returns false and leaves
    // `block` with the caller (who frees it) when no send thread takes records
    // or the queue is full.
    bool Post(RecordBlock& block);

    // Waits for the next record.  Returns null once the stop event is set; a
    // record taken when the stop event is already set is freed, not returned.
    // For the first `spin` of the wait it looks for a record without going to
    // sleep: a thread that sleeps must be woken, which costs tens of
    // microseconds on a machine whose idle processors halt, while a record
    // posted to a looking thread is taken within a microsecond.
    RecordBlock Take(std::chrono::microseconds spin = std::chrono::microseconds(0));

private:
    ManualEvent& stop_;
    std::deque<RecordBlock> records_;  // guarded by stop_.mutex_
    bool open_ = false;                // guarded by stop_.mutex_
    // 1 when a record may be queued, for a Take that looks without the lock.
    std::atomic<int> queued_{0};
};

}  // namespace ostrabel
