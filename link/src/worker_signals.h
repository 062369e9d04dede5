// What the owner thread and the three worker threads (receive, drain and
// send) signal to each other: the stop event, the "thread has ended" events
// and the send thread's queue of records.  Plain standard C++: the blocking queue has the meaning of a thread
// message queue (a post fails when no send thread takes records; a set stop
// event wakes the waiting thread at once).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "src/block.h"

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

// A short look for work before a thread goes to sleep: a thread that sleeps
// must be woken, which costs tens of microseconds where idle processors halt,
// while a looking thread sees new work within a microsecond.  Looking pays
// only while the looking thread keeps its processor.  A look that finds it
// has been off its processor for longer than kGap (a time slice of another
// thread, far longer than an interrupt or a moment of the host takes) has
// learnt that the machine is busy.  There a sleeping thread is woken on a free
// processor sooner than a looking one gets its own back, and waking it is
// cheap, because busy processors do not halt; so no look of the process is
// made for kRest.
class Look {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::microseconds kGap{1000};
    static constexpr std::chrono::milliseconds kRest{100};

    // `window`: how long one look lasts at most; 0 makes no look at all.
    explicit Look(std::chrono::microseconds window) : window_(window) {}

    // Calls `found` again and again until it returns true (then returns
    // true) or the window has passed (then false).
    template <typename Found>
    bool For(Found&& found) {
        if (window_.count() <= 0) {
            return false;
        }
        Clock::time_point now = Clock::now();
        if (now.time_since_epoch().count() < restUntil_.load(std::memory_order_relaxed)) {
            return false;
        }
        const Clock::time_point until = now + window_;
        for (;;) {
            if (found()) {
                return true;
            }
            const Clock::time_point next = Clock::now();
            if (next - now > kGap) {
                restUntil_.store((next + kRest).time_since_epoch().count(), std::memory_order_relaxed);
                return false;
            }
            if (next >= until) {
                return false;
            }
            now = next;
        }
    }

private:
    std::chrono::microseconds window_;
    // The steady clock's count until which no look is made; shared by every
    // look of the process, since a busy machine is busy for all of them.
    static inline std::atomic<Clock::rep> restUntil_{0};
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

    // At most this many records wait at a time, as many as a Windows thread's
    // message queue takes (10000 messages): a caller that posts faster than the
    // network sends is refused rather than allowed to fill the memory.
    static constexpr std::size_t kMaxQueued = 10000;

    // Hands `block` to the queue and returns true, or returns false and leaves
    // `block` with the caller (who frees it) when no send thread takes records
    // or the queue is full.
    bool Post(RecordBlock& block);

    // Waits for the next record.  Returns null once the stop event is set; a
    // record taken when the stop event is already set is freed, not returned.
    // With a `look`, it first looks for a record without going to sleep.
    RecordBlock Take(Look* look = nullptr);

private:
    ManualEvent& stop_;
    std::deque<RecordBlock> records_;  // guarded by stop_.mutex_
    bool open_ = false;                // guarded by stop_.mutex_
    // 1 when a record may be queued, for a Take that looks without the lock.
    std::atomic<int> queued_{0};
};

}  // namespace ostrabel
