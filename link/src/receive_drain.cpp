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
        shares_.Clear();
        queuedBytes_ = 0;
        return {platform::ReceiveOutcome::Datagram, 0};
    }
    const platform::DatagramBatch::Outcome received = batch.Receive(socket_, true, notices);
    ShareOut(batch, received.outcome == platform::ReceiveOutcome::Datagram ? received.count : 0);
    return received;
}

namespace {

std::uint32_t KeyOf(const platform::Ipv4Endpoint& sender) {
    const auto& a = sender.address;
    return std::uint32_t{a[0]} << 24 | std::uint32_t{a[1]} << 16 | std::uint32_t{a[2]} << 8 | a[3];
}

}  // namespace

void ReceiveDrain::ShareOut(const platform::DatagramBatch& batch, std::size_t received) {
    batchKept_.assign(received, 0);
    const bool shared = callbacks_.load(std::memory_order_relaxed) > 0;
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::vector<std::size_t> entry(shared ? received : 0, kNone);
    batchShares_.Clear();
    batchShares_.SetLevel(TurnLevel());
    for (std::size_t i = 0; i < received; ++i) {
        if (batch.Truncated(i)) {
            continue;
        }
        if (!shared) {
            batchKept_[i] = batch.Bytes(i).size();
        } else if (batchShares_.Add(KeyOf(batch.Sender(i)), SenderShares::FrameEnds(batch.Bytes(i)))) {
            entry[i] = batchShares_.Size() - 1;
        }
    }
    // What stays of each is known once the whole batch is in.
    for (std::size_t i = 0; i < entry.size(); ++i) {
        if (entry[i] != kNone) {
            batchKept_[i] = batchShares_.KeptBytes(entry[i]);
        }
    }
}

std::span<const std::uint8_t> ReceiveDrain::Kept(const platform::DatagramBatch& batch, std::size_t i) const {
    return batch.Bytes(i).first(batchKept_[i]);
}

void ReceiveDrain::ShrinkTrimmed() {
    for (const std::size_t i : shares_.Trimmed()) {
        std::vector<std::uint8_t>& bytes = queue_[i].bytes;
        const std::size_t kept = shares_.KeptBytes(i);
        if (kept < bytes.size()) {
            queuedBytes_ -= bytes.size() - kept;
            // A copy of its own size, so that what was dropped is freed.
            std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(kept)).swap(bytes);
        }
    }
}

void ReceiveDrain::CallbackBegins() {
    callbackBegan_.store(Now(), std::memory_order_release);
    callbacks_.fetch_add(1, std::memory_order_relaxed);
    if (!watching_.load(std::memory_order_acquire)) {
        Wake();
    }
}

void ReceiveDrain::CallbackEnds() {
    const std::int64_t began = callbackBegan_.load(std::memory_order_relaxed);
    const std::int64_t cost = workCost_.load(std::memory_order_relaxed);
    workCost_.store(cost + (Now() - began - cost) / 8, std::memory_order_relaxed);
    callbackBegan_.store(0, std::memory_order_release);
}

std::size_t ReceiveDrain::TurnLevel() const {
    const std::int64_t cost = workCost_.load(std::memory_order_relaxed);
    const std::int64_t turn = std::chrono::nanoseconds(kTurnTime).count();
    if (cost <= turn / static_cast<std::int64_t>(SenderShares::kMostFrames)) {
        return SenderShares::kMostFrames;
    }
    return std::max(kFewestFrames, static_cast<std::size_t>(turn / cost));
}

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
            // Once callbacks are slow of late, each one is drained from its
            // start: the socket's buffer may be small (under Wine it is),
            // and a flood fills it in the first millisecond of every one.
            const std::int64_t slow = std::chrono::nanoseconds(kSlowCallback).count();
            if (began != 0 && (Now() - began >= slow || workCost_.load(std::memory_order_relaxed) >= slow)) {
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
            if (batch_.Truncated(i)) {
                continue;
            }
            std::vector<std::uint16_t> ends = SenderShares::FrameEnds(bytes);
            const std::size_t frames = ends.size();
            shares_.SetLevel(TurnLevel());
            const bool stays = shares_.Add(KeyOf(batch_.Sender(i)), std::move(ends));
            ShrinkTrimmed();
            if (!stays) {
                continue;
            }
            const auto kept = bytes.first(shares_.KeptBytes(shares_.Size() - 1));
            queue_.push_back(
                {batch_.Sender(i), batch_.ArrivalInterface(i), std::vector<std::uint8_t>(kept.begin(), kept.end())});
            queuedBytes_ += kept.size() + kBookkeepingBytes + sizeof(std::uint16_t) * frames;
        }
        drained_.fetch_add(n, std::memory_order_relaxed);
    }
}

}  // namespace ostrabel
