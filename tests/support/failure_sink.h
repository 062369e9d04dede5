// A frame sink of the link's endpoint that keeps each failed receive that the
// receive thread tells it, with its time, and counts the frames; and what a
// row of failures must show: each counted in its row, persistent from the
// third, the pause between two grown to its longest.  For the tests of a
// socket that keeps failing, on Linux (tests/link) and under Wine
// (tests/windows).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "src/endpoint.h"

namespace ostrabel::test {

class FailureSink final : public FrameSink {
public:
    using Clock = std::chrono::steady_clock;
    struct Failure {
        ReceiveError error;
        Clock::time_point at;
    };

    void OnFrame(const ReceivedFrame&) override {
        {
            std::lock_guard lock(mutex_);
            ++frames_;
        }
        changed_.notify_all();
    }
    void OnReceiveError(const ReceiveError& error) override {
        {
            std::lock_guard lock(mutex_);
            failures_.push_back({error, Clock::now()});
        }
        changed_.notify_all();
    }

    // The failures so far once `pred(failures, frames)` holds, or after
    // `timeout`.
    template <typename Pred>
    std::vector<Failure> WaitUntil(Pred pred, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, timeout, [&] { return pred(failures_, frames_); });
        return failures_;
    }
    std::vector<Failure> Failures() {
        std::lock_guard lock(mutex_);
        return failures_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Failure> failures_;
    int frames_ = 0;
};

// A row of failures of about `seconds`, from its first: a few, not the
// thousands of a thread that tries again at once.
inline void ExpectARowThatPauses(const std::vector<FailureSink::Failure>& failures, double seconds) {
    ASSERT_GE(failures.size(), ReceiveError::kPersistentAfter);
    const double mostPerSecond = 1000.0 / static_cast<double>(ReceiveError::kLongestPause.count());
    EXPECT_LE(static_cast<double>(failures.size()), 10 + seconds * mostPerSecond) << "failures told";
    for (std::size_t i = 0; i < failures.size(); ++i) {
        const ReceiveError& e = failures[i].error;
        EXPECT_FALSE(e.reason.empty());
        EXPECT_EQ(e.inARow, i + 1);
        EXPECT_EQ(e.persistent(), i + 1 >= ReceiveError::kPersistentAfter);
    }
    const auto lastPause = failures.back().at - failures[failures.size() - 2].at;
    EXPECT_GE(lastPause, ReceiveError::kLongestPause - std::chrono::milliseconds(10)) << "grown to its longest";
}

}  // namespace ostrabel::test
