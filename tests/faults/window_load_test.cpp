// The program's window under a bounded flood of invalid datagrams: searches
// still list every terminal, the set command still succeeds, and the window's
// event loop keeps its pace all the while.
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>

#include "fault_support.h"
#include "wire/frame.h"
#include "gui_support.h"
#include "simulated_terminal.h"

namespace ostrabel::config {
namespace {

using test::Clock;
using test::ElapsedMs;

#ifdef OSTRABEL_TEST_SANITIZED
constexpr long kFloodPerSecond = 15000;
#else
constexpr long kFloodPerSecond = 50000;
#endif

std::vector<test::Bytes> InvalidDatagrams() {
    auto answer = frame::BuildFrame(CmdDiscover, test::Bytes{0x02, 0x4F, 0x53, 0, 0, 9});
    auto badCheck = answer;
    badCheck.back() ^= 0x01;
    auto cut = answer;
    cut.resize(cut.size() - 1);
    auto reply = frame::BuildFrame(CmdSetMode, test::Bytes{0x09});
    reply.back() ^= 0x20;
    return {badCheck, cut, reply, test::Bytes(40, 0x7E)};
}

// The longest time between two ticks of a 10 ms timer on the window's thread.
class Pulse {
public:
    Pulse() {
        clock_.start();
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.elapsed();
            longest_ = std::max(longest_, now - last_);
            last_ = now;
        });
        timer_.start(10);
    }
    qint64 longestGapMs() const { return longest_; }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    qint64 longest_ = 0;
};

TEST(WindowLoad, SearchesAndSetsWorkAndTheWindowAnswersDuringAFlood) {
    test::SimulatedTerminals terminals(test::Lan(), test::TerminalSelection{{1, 2}});
    const test::UdpPeer flooder(test::Lan(), test::Lan().terminalNamespace(3), 40003);
    auto window = test::OpenWindow();
    ASSERT_TRUE(window->presenter().linkProblem().empty());
    ASSERT_TRUE(test::Search(*window, 2));
    test::BoxCatcher boxes;

    Pulse pulse;
    int rounds = 0;
    test::Flood flood(flooder, test::Lan().pcAddress(), InvalidDatagrams(), kFloodPerSecond, kFloodPerSecond * 10,
                      std::chrono::seconds(10));
    while (flood.running()) {
        SCOPED_TRACE("round " + std::to_string(++rounds));
        ASSERT_TRUE(test::Search(*window, 2)) << window->checkTerminal->count() << " of 2 listed";
        test::Pump(100);  // a line too many would show now
        EXPECT_EQ(window->checkTerminal->count(), 2);
        ASSERT_TRUE(test::TickTerminal(*window, 1));
        const std::size_t seen = boxes.boxes().size();
        window->btnSetMode->click();
        ASSERT_TRUE(boxes.WaitForBoxes(seen + 1, 3000));
        EXPECT_EQ(boxes.boxes().back().text, QString::fromUtf8("设置成功"));
    }
    flood.Join();
    std::printf("flood: %ld invalid datagrams, %d rounds, longest pause of the window's loop %lld ms\n", flood.sent(),
                rounds, static_cast<long long>(pulse.longestGapMs()));
    EXPECT_GT(flood.sent(), kFloodPerSecond * 5);
    EXPECT_GE(rounds, 3);
    EXPECT_LT(pulse.longestGapMs(), 500);
}

}  // namespace
}  // namespace ostrabel::config

int main(int argc, char** argv) { return ostrabel::test::RunWindowTests(argc, argv, 3); }
