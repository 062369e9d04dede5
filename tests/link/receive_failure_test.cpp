// A socket whose every receive fails (failing_receive.h, linked ahead of the
// C library): the receive thread tells its sink each failure with the
// system's reason, pauses longer after each one in a row instead of trying
// again at once, and works as before from the first receive that works.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "failing_receive.h"
#include "failure_sink.h"
#include "link_test_support.h"
#include "src/endpoint.h"

namespace ostrabel::test {
namespace {

using Clock = std::chrono::steady_clock;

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
    auto failures = sink->Failures();
    ASSERT_GE(failures.size(), ReceiveError::kPersistentAfter) << ostrabel_failed_receives() << " failed receives";
    ExpectARowThatPauses(failures, 1.0);
    for (const auto& f : failures) {
        EXPECT_EQ(f.error.code, EIO);
        EXPECT_EQ(f.error.reason, std::strerror(EIO));
    }

    // The socket works again: a frame gets through, and the next failure is
    // the first of a new row.
    ostrabel_fail_receives(0);
    const auto terminal = TerminalPeer(1);
    terminal->SendTo(Lan().pcAddress(), kLinkPort, Reply(CmdSetMode, StatusSuccess));
    const std::size_t before = sink->WaitUntil([](const auto&, int frames) { return frames > 0; }, 2s).size();
    ostrabel_fail_receives(1);
    terminal->SendTo(Lan().pcAddress(), kLinkPort, Reply(CmdSetMode, StatusSuccess));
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
