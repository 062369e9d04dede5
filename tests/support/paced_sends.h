// The pace of a flood: datagram after datagram at a rate, bounded by a count
// and a time, for the test floods of tests/support and the Windows tests'
// flood host alike.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <thread>

namespace ostrabel::test {

// As fast as the system takes them.
inline constexpr long kFullRate = 0;
// No count: only the time or `stop` ends the sends.
inline constexpr long kNoCount = std::numeric_limits<long>::max();

// Calls `send(n)` for n = 0, 1, ... at `perSecond` a second (kFullRate: as
// fast as it returns), until `total` are sent, `limit` has passed or `stop`
// is set; `sent` follows the count as it goes.  At a rate the thread sleeps
// half a millisecond between looks at the schedule and sends what has come
// due, so that the rate holds without a timer per datagram.
template <typename Send>
void SendPaced(long perSecond, long total, std::chrono::milliseconds limit, const std::atomic<bool>& stop,
               std::atomic<long>& sent, Send&& send) {
    // At full rate the clock and `stop` are looked at after this many.
    constexpr long kFullRateBurst = 64;
    const auto start = std::chrono::steady_clock::now();
    long count = 0;
    while (!stop && count < total && std::chrono::steady_clock::now() - start < limit) {
        long due = 0;
        if (perSecond == kFullRate) {
            due = std::min(total, count + kFullRateBurst);
        } else {
            // Where the schedule says we should be by now.
            const auto elapsed =
                std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
            due = std::min<long>(total, static_cast<long>(elapsed.count() * perSecond / 1000000) + 1);
        }
        while (count < due && !stop) {
            send(count);
            ++count;
        }
        sent = count;
        if (perSecond != kFullRate) {
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }
    sent = count;
}

}  // namespace ostrabel::test
