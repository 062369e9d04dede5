// The drain that keeps a slow callback (the exports' discovery callback) from
// filling the socket's receive buffer.  While the receive thread sits in a
// callback that a frame sink marks as one (ReceivedFrame::RunSlow), the drain
// thread takes the datagrams that keep arriving off the socket and queues
// them in memory; the receive thread takes the queue first and the socket
// only when the queue is empty, so every datagram is handled in arrival
// order, and still by the receive thread alone.
//
// The drain thread steps in only for a callback that has run for more than
// kSlowCallback; a fast callback costs one clock read and two atomic stores.
// It wakes at most every kWatchInterval while answers are being lent out,
// and sleeps without a time limit once none has been lent for kIdleAfter.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "src/platform/platform.h"
#include "src/worker_signals.h"

namespace ostrabel {

struct QueuedDatagram {
    platform::Ipv4Endpoint sender;
    unsigned arrival = 0;  // the interface it came in on; 0: not known
    std::vector<std::uint8_t> bytes;
};

class ReceiveDrain {
public:
    // The queue holds at most this many bytes of datagrams, each counted
    // with kBookkeepingBytes besides its own: about 77 000 answers of 38
    // bytes.  Once full, datagrams stay in the socket's buffer.
    static constexpr std::size_t kMaxQueuedBytes = 4u << 20;
    static constexpr std::size_t kBookkeepingBytes = 16;
    static constexpr std::chrono::microseconds kSlowCallback{1000};
    static constexpr std::chrono::microseconds kWatchInterval{1000};
    // Short, because every look is a wake-up of its own on a machine that may
    // be busy with a command right after a search; a later answer that finds
    // the drain thread asleep wakes it anyway.
    static constexpr std::chrono::milliseconds kIdleAfter{20};
    // Datagrams taken with one receive, by either thread.
    static constexpr std::size_t kBatch = 32;

    ReceiveDrain(platform::SocketHandle socket, const ManualEvent& stop, std::size_t datagramSize);

    // Receive thread.  Takes what is queued into `queued` (emptied first) or,
    // when nothing is, receives from the socket into `batch` (waiting as the
    // socket's time-out allows, and no longer than until `notices` has a
    // notice of an address change) and says how that receive ended; a
    // receive and the drain's own receives never overlap.  What was queued
    // comes with the outcome Datagram and a count of 0.
    platform::DatagramBatch::Outcome Next(std::deque<QueuedDatagram>& queued, platform::DatagramBatch& batch,
                                          const platform::AddressNotices* notices = nullptr);

    // Receive thread, around every callback.
    void CallbackBegins();
    void CallbackEnds();

    // The drain thread's body; returns once the stop event is set and Wake
    // has been called.
    void Run();
    // Any thread: wakes the drain thread (after a stop, so that it ends).
    void Wake();

    // For tests: datagrams that the drain thread has queued since the start.
    std::uint64_t Drained() const { return drained_.load(); }

private:
    using Clock = std::chrono::steady_clock;
    static std::int64_t Now();
    void DrainDuring(std::int64_t callbackBegan);

    platform::SocketHandle socket_;
    const ManualEvent& stop_;
    platform::DatagramBatch batch_;

    // Held around every receive from the socket and every use of queue_.
    std::mutex socketMutex_;
    std::deque<QueuedDatagram> queue_;
    std::size_t queuedBytes_ = 0;

    // Nanoseconds of the steady clock when the running callback began; 0
    // while none runs.
    std::atomic<std::int64_t> callbackBegan_{0};
    std::atomic<std::uint64_t> callbacks_{0};
    std::atomic<bool> watching_{false};
    std::atomic<std::uint64_t> drained_{0};

    std::mutex wakeMutex_;
    std::condition_variable wake_;
    bool woken_ = false;  // guarded by wakeMutex_
};

}  // namespace ostrabel
