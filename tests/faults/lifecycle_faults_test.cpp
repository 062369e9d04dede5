// Stopping and closing while the receive thread is busy in a slow discovery
// callback: once the stop has returned, the caller may free whatever its
// callback uses, so no callback may begin after that.
#include <gtest/gtest.h>

#include <mutex>

#include "link_faults.h"

namespace ostrabel::test {
namespace {

std::mutex g_mutex;
std::vector<Clock::time_point> g_callbackStarts;
std::chrono::milliseconds g_callbackTime{0};

void OSTRABEL_CALL SlowCallback(const DatagramRecord*, std::int32_t size) {
    EXPECT_EQ(size, RECORD_SIZE);
    std::chrono::milliseconds time;
    {
        std::lock_guard lock(g_mutex);
        g_callbackStarts.push_back(Clock::now());
        time = g_callbackTime;
    }
    std::this_thread::sleep_for(time);
}

std::size_t CallbacksStarted() {
    std::lock_guard lock(g_mutex);
    return g_callbackStarts.size();
}

Bytes Answer(std::uint8_t n) { return Frame(CmdDiscover, {0x02, 0x4F, 0x53, 0x00, 0x00, n}); }

struct SlowCase {
    const char* name;
    int answersPerDatagram;
    int datagrams;
    int callbackMs;
};

void PrintTo(const SlowCase& c, std::ostream* out) { *out << c.name; }

class StopDuringSlowCallbacks : public testing::TestWithParam<SlowCase> {};

// Answers queued behind a slow callback, in one datagram or in many: the stop
// ends the walk as well as the loop, returns within its bound, and no
// callback starts after it has returned.
TEST_P(StopDuringSlowCallbacks, NoCallbackBeginsAfterTheStopHasReturned) {
    const SlowCase& c = GetParam();
    Lan();
    const auto terminal = TerminalPeer(1);
    g_callbackTime = std::chrono::milliseconds(c.callbackMs);
    ASSERT_EQ(OpenDevice(&SlowCallback), 1);
    ASSERT_EQ(StartServerListen("127.0.0.1", kLinkPort), 1);
    for (int d = 0; d < c.datagrams; ++d) {
        std::vector<Bytes> answers;
        for (int a = 0; a < c.answersPerDatagram; ++a) {
            answers.push_back(Answer(static_cast<std::uint8_t>(d * c.answersPerDatagram + a)));
        }
        terminal->SendTo(Lan().pcAddress(), kLinkPort, Concat(answers));
    }
    ASSERT_TRUE(owner_loop::RunUntil([] { return CallbacksStarted() >= 1; }, 3s));

    const auto stopBegan = Clock::now();
    EXPECT_NE(StopServerListen(), 0);
    const auto stopReturned = Clock::now();
    CloseDevice();
    EXPECT_LT(ElapsedMs(stopBegan), 2600) << "a stop waits at most 2000 ms for each thread";

    // Long enough for every queued answer to have had its callback, had the
    // receive thread gone on.
    std::this_thread::sleep_for(std::chrono::milliseconds(c.callbackMs * c.answersPerDatagram * c.datagrams + 300));
    std::lock_guard lock(g_mutex);
    for (std::size_t i = 0; i < g_callbackStarts.size(); ++i) {
        EXPECT_LE(g_callbackStarts[i], stopReturned)
            << "callback " << i + 1 << " began "
            << std::chrono::duration_cast<std::chrono::milliseconds>(g_callbackStarts[i] - stopReturned).count()
            << " ms after the stop had returned";
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, StopDuringSlowCallbacks,
                         testing::Values(SlowCase{"EightAnswersInOneDatagram", 8, 1, 400},
                                         SlowCase{"ThreeAnswersInOneDatagram", 3, 1, 300},
                                         SlowCase{"EightDatagramsOfOneAnswer", 1, 8, 400}),
                         [](const testing::TestParamInfo<SlowCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace ostrabel::test
