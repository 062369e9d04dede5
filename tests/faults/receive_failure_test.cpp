// A socket that keeps failing (failing_receive.h, linked ahead of the C
// library): the library listening on it pauses between its receives instead
// of spinning, and its exports keep their results.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>

#include "failing_receive.h"
#include "link_faults.h"

namespace ostrabel::test {
namespace {

using Clock = std::chrono::steady_clock;

// Processor time of this process so far (every thread), in seconds.
double ProcessorSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

TEST(ReceiveFailure, TheLibraryListeningOnAFailingSocketPausesAndKeepsItsResults) {
    ostrabel_fail_receives(1);
    ListeningLink link;
    const double before = ProcessorSeconds();
    owner_loop::RunFor(3s);
    const double used = ProcessorSeconds() - before;
    RecordProperty("processor_seconds", std::to_string(used));
    EXPECT_LT(used, 0.5) << "seconds of processor time in 3 s of listening";
    EXPECT_GT(ostrabel_failed_receives(), 0) << "the receives were never made to fail";

    // What the exports say stays what it was: no reply, a stop that worked.
    ASSERT_EQ(SetWaitTime(300), 0);
    ConnectTcpTerminal("198.18.1.1", kLinkPort);
    const std::uint8_t mode = 1;
    EXPECT_EQ(SendCommand(CmdSetMode, &mode, 1, nullptr, 0), StatusNoReply);
    const auto stopping = Clock::now();
    EXPECT_EQ(StopServerListen(), 1);
    EXPECT_LT(Clock::now() - stopping, 1s);
}

}  // namespace
}  // namespace ostrabel::test
