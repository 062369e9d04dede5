// A socket whose every receive fails (failing_receive.h, linked ahead of the
// C library): the receive thread tells its sink each failure with the
// system's reason, pauses longer after each one in a row instead of trying
// again at once, and works as before from the first receive that works.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "src/endpoint.h"
#include "failing_receive.h"
#include "link_test_support.h"

namespace ostrabel::test {
namespace {

using Clock = std::chrono::steady_clock;

class FailureSink final : public FrameSink {
public:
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

    // What has failed once `pred` holds for it, or after `timeout`.
    template <typename Pred>
    std::vector<Failure> WaitUntil(Pred pred, std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, timeout, [&] { return pred(failures_, frames_); });
        return failures_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Failure> failures_;
    int frames_ = 0;
};

TEST(LinkReceiveFailure, TheThreadTellsEachFailurePausesLongerEachTimeAndRecoversAtTheNextSuccess) {
    Lan();
    RequireTestNamespace();
    ostrabel_fail_receives(1);
    auto sink = std::make_shared<FailureSink>();
    Endpoint endpoint;
    ASSERT_TRUE(endpoint.Start(sink, EndpointOptions{}));

    // In one second: a few failures, not the millions of a thread that
    // tries again at once.
    std::this_thread::sleep_for(1s);
    auto failures = sink->WaitUntil([](const auto&, int) { return false; }, 0ms);
    ASSERT_GE(failures.size(), ReceiveError::kPersistentAfter) << ostrabel_failed_receives() << " failed receives";
    EXPECT_LE(failures.size(), 30u);
    for (std::size_t i = 0; i < failures.size(); ++i) {
        const ReceiveError& e = failures[i].error;
        EXPECT_EQ(e.code, EIO);
        EXPECT_EQ(e.reason, std::strerror(EIO));
        EXPECT_EQ(e.inARow, i + 1);
        EXPECT_EQ(e.persistent(), i + 1 >= ReceiveError::kPersistentAfter);
    }
    const auto lastPause = failures.back().at - failures[failures.size() - 2].at;
    EXPECT_GE(lastPause, ReceiveError::kLongestPause - 10ms) << "the pause grew to its longest";

    // The socket works again: a frame gets through, and the next failure is
    // the first of a new row.
    ostrabel_fail_receives(0);
    const auto terminal = TerminalPeer(1);
    terminal->sendTo(Lan().pcAddress(), kLinkPort, Reply(CmdSetMode, StatusSuccess));
    const std::size_t before = failures.size();
    sink->WaitUntil([](const auto&, int frames) { return frames > 0; }, 2s);
    ostrabel_fail_receives(1);
    terminal->sendTo(Lan().pcAddress(), kLinkPort, Reply(CmdSetMode, StatusSuccess));
    failures = sink->WaitUntil([&](const auto& f, int) { return f.size() > before; }, 2s);
    ASSERT_GT(failures.size(), before) << "no failure once the receives failed again";
    EXPECT_EQ(failures[before].error.inARow, 1u);

    // The stop ends the pause at once.
    const auto stopping = Clock::now();
    EXPECT_TRUE(endpoint.Stop());
    EXPECT_LT(Clock::now() - stopping, 1s);
}

}  // namespace
}  // namespace ostrabel::test
