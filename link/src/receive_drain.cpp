#include "src/receive_drain.h"

#include <algorithm>

namespace ostrabel {

ReceiveDrain::ReceiveDrain(platform::SocketHandle socket, const ManualEvent& stop, std::size_t datagramSize)
    : socket_(socket), stop_(stop), batch_(kBatch, datagramSize) {}

std::int64_t ReceiveDrain::Now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

platform::DatagramBatch::Outcome ReceiveDrain::Next(std::deque<QueuedDatagram>& queued, platform::DatagramBatch& batch,
                                                    const platform::AddressNotices* notices) {
    queued.clear();
    std::lock_guard lock(socketMutex_);
    if (!queue_.empty()) {
        queued.swap(queue_);
        queuedBytes_ = 0;
        return {platform::ReceiveOutcome::Datagram, 0};
    }
    return batch.Receive(socket_, true, notices);
}

void ReceiveDrain::CallbackBegins() {
    callbackBegan_.store(Now(), std::memory_order_release);
    callbacks_.fetch_add(1, std::memory_order_relaxed);
    if (!watching_.load(std::memory_order_acquire)) {
        Wake();
    }
}

void ReceiveDrain::CallbackEnds() { callbackBegan_.store(0, std::memory_order_release); }

void ReceiveDrain::Wake() {
    {
        std::lock_guard lock(wakeMutex_);
        woken_ = true;
    }
    wake_.notify_one();
}

void ReceiveDrain::Run() {
    while (!stop_.IsSet()) {
        {
            std::unique_lock lock(wakeMutex_);
            wake_.wait(lock, [this] { return woken_; });
            woken_ = false;
        }
        watching_.store(true, std::memory_order_release);
        std::uint64_t seen = callbacks_.load(std::memory_order_relaxed);
        auto lastSeen = Clock::now();
        while (!stop_.IsSet()) {
            const std::int64_t began = callbackBegan_.load(std::memory_order_acquire);
            if (began != 0 && Now() - began >= std::chrono::nanoseconds(kSlowCallback).count()) {
                DrainDuring(began);
            }
            const std::uint64_t count = callbacks_.load(std::memory_order_relaxed);
            if (count != seen || callbackBegan_.load(std::memory_order_acquire) != 0) {
                seen = count;
                lastSeen = Clock::now();
            } else if (Clock::now() - lastSeen >= kIdleAfter) {
                break;
            }
            std::unique_lock lock(wakeMutex_);
            wake_.wait_for(lock, kWatchInterval, [this] { return woken_; });
            woken_ = false;
        }
        watching_.store(false, std::memory_order_release);
        // A callback that began just before the flag fell finds the thread
        // asleep and wakes it; one that began between the last look and here
        // is caught by this look.
        if (callbackBegan_.load(std::memory_order_acquire) != 0) {
            Wake();
        }
    }
}

void ReceiveDrain::DrainDuring(std::int64_t callbackBegan) {
    const auto stillInCallback = [&] {
        return callbackBegan_.load(std::memory_order_acquire) == callbackBegan && !stop_.IsSet();
    };
    while (stillInCallback()) {
        if (!platform::WaitReadable(socket_, 1)) {
            continue;
        }
        std::lock_guard lock(socketMutex_);
        // The callback may have returned while this thread waited for the
        // lock; the receive thread then takes the socket itself.
        if (!stillInCallback() || queuedBytes_ >= kMaxQueuedBytes) {
            if (queuedBytes_ >= kMaxQueuedBytes) {
                return;
            }
            continue;
        }
        const platform::DatagramBatch::Outcome received = batch_.Receive(socket_, false);
        if (received.outcome != platform::ReceiveOutcome::Datagram) {
            // A socket that fails is the receive thread's to report and to
            // wait out; this thread steps back until its next watch.
            if (received.outcome != platform::ReceiveOutcome::Nothing) {
                return;
            }
            continue;
        }
        const std::size_t n = received.count;
        for (std::size_t i = 0; i < n; ++i) {
            const auto bytes = batch_.Bytes(i);
            if (bytes.empty() || batch_.Truncated(i)) {
                continue;
            }
            queue_.push_back(
                {batch_.Sender(i), batch_.ArrivalInterface(i), std::vector<std::uint8_t>(bytes.begin(), bytes.end())});
            queuedBytes_ += bytes.size() + kBookkeepingBytes;
        }
        drained_.fetch_add(n, std::memory_order_relaxed);
    }
}

}  // namespace ostrabel
