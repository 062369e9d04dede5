// The drain that keeps a slow callback (the exports' discovery callback) from
// filling the socket's receive buffer.  While the receive thread sits in a
// callback that a frame sink marks as one (ReceivedFrame::RunSlow), the drain
// thread takes the datagrams that keep arriving off the socket and queues
// them in memory; the receive thread takes the queue first and the socket
// only when the queue is empty, so every datagram is handled in arrival
// order, and still by the receive thread alone.
//
// What it queues while the callback runs is the receive thread's next turn,
// and each sender has a share of it (sender_shares.h): a few hosts that
// flood cannot fill the turn with their frames and keep a terminal's answer
// waiting behind them, or out.  Once a sink has run slow work, the
// datagrams that the receive thread takes from the socket itself are shared
// out the same way.  A sink that never does (the tool's) has every frame.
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
#include <span>
#include <vector>

#include "src/platform/platform.h"
#include "src/sender_shares.h"
#include "src/worker_signals.h"

namespace ostrabel {

struct QueuedDatagram {
    platform::Ipv4Endpoint sender;
    unsigned arrival = 0;  // the interface it came in on; 0: not known
    std::vector<std::uint8_t> bytes;
};

class ReceiveDrain {
public:
    // The queue holds at most this many bytes of what stays of its
    // datagrams, each counted with kBookkeepingBytes and two bytes a frame
    // besides its own: some 30 000 answers from as many senders.  Once full,
    // datagrams stay in the socket's buffer.
    static constexpr std::size_t kMaxQueuedBytes = 4u << 20;
    static constexpr std::size_t kBookkeepingBytes = 112;
    static constexpr std::chrono::microseconds kSlowCallback{1000};
    static constexpr std::chrono::microseconds kWatchInterval{1000};
    // Short, because every look is a wake-up of its own on a machine that may
    // be busy with a command right after a search; a later answer that finds
    // the drain thread asleep wakes it anyway.
    static constexpr std::chrono::milliseconds kIdleAfter{20};
    // Datagrams taken with one receive, by either thread.
    static constexpr std::size_t kBatch = 32;
    // How much of the slow work one turn holds before the sender with the
    // most frames in it gives frames up (sender_shares.h): each frame is
    // counted at what a slow work took of late, and a turn holds at least
    // kFewestFrames.  Before any slow work has ended, a turn holds
    // SenderShares::kMostFrames.
    static constexpr std::chrono::milliseconds kTurnTime{500};
    static constexpr std::size_t kFewestFrames = 32;

    ReceiveDrain(platform::SocketHandle socket, const ManualEvent& stop, std::size_t datagramSize);

    // Receive thread.  Takes what is queued into `queued` (emptied first) or,
    // when nothing is, receives from the socket into `batch` (waiting as the
    // socket's time-out allows, and no longer than until `notices` has a
    // notice of an address change) and says how that receive ended; a
    // receive and the drain's own receives never overlap.  What was queued
    // comes with the outcome Datagram and a count of 0.
    platform::DatagramBatch::Outcome Next(std::deque<QueuedDatagram>& queued, platform::DatagramBatch& batch,
                                          const platform::AddressNotices* notices = nullptr);
    // Receive thread.  What to hand on of datagram `i` of the batch that the
    // last Next received: its frames that keep their share; nothing of a
    // datagram marked Truncated.
    std::span<const std::uint8_t> Kept(const platform::DatagramBatch& batch, std::size_t i) const;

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
    // The frames of a turn from what slow work takes of late.
    std::size_t TurnLevel() const;
    // Under socketMutex_: the receive thread's share of `received` datagrams
    // of `batch`, into batchKept_.
    void ShareOut(const platform::DatagramBatch& batch, std::size_t received);
    // Under socketMutex_: frees what queued datagrams lost in the last Add.
    void ShrinkTrimmed();

    platform::SocketHandle socket_;
    const ManualEvent& stop_;
    platform::DatagramBatch batch_;

    // Held around every receive from the socket and every use of queue_.
    std::mutex socketMutex_;
    std::deque<QueuedDatagram> queue_;
    std::size_t queuedBytes_ = 0;
    // The shares of the queue's datagrams, one entry each, in step.
    SenderShares shares_;
    // The receive thread's own: the shares of the batch it took itself, and
    // the bytes to hand on of each of its datagrams.
    SenderShares batchShares_;
    std::vector<std::size_t> batchKept_;

    // Nanoseconds of the steady clock when the running callback began; 0
    // while none runs.
    std::atomic<std::int64_t> callbackBegan_{0};
    std::atomic<std::uint64_t> callbacks_{0};
    // Nanoseconds that a slow work took of late: each one that ends moves it
    // an eighth of the way to its own time.  Written by the receive thread.
    std::atomic<std::int64_t> workCost_{0};
    std::atomic<bool> watching_{false};
    std::atomic<std::uint64_t> drained_{0};

    std::mutex wakeMutex_;
    std::condition_variable wake_;
    bool woken_ = false;  // guarded by wakeMutex_
};

}  // namespace ostrabel
