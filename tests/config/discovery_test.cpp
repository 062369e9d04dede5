// The search: the request that the terminals receive and the lines that their
// answers become.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <thread>

#include "common.h"
#include "gui_support.h"
#include "wire/frame.h"
#include "simulated_terminal.h"
#include "udp_peer.h"

namespace ostrabel::config {
namespace {

using test::SimulatedTerminals;
using namespace std::chrono_literals;

QString LineOf(int terminal) {
    return QString::fromStdString(test::VirtualLan::terminalAddress(terminal) + "[" +
                                  SimulatedTerminals::mac(terminal) + "]");
}

std::vector<QString> Sorted(std::vector<QString> lines) {
    std::sort(lines.begin(), lines.end());
    return lines;
}

TEST(Search, SendsTheRequestAndListsEveryAnswer) {
    SimulatedTerminals terminals(test::Lan());
    auto window = test::OpenWindow();
    ASSERT_TRUE(test::Search(*window, 3));
    EXPECT_EQ(Sorted(test::ListLines(*window)), (std::vector<QString>{LineOf(1), LineOf(2), LineOf(3)}));
    for (int i = 0; i < window->checkTerminal->count(); ++i) {
        EXPECT_EQ(window->checkTerminal->item(i)->checkState(), Qt::Unchecked);
    }
    for (int t = 1; t <= 3; ++t) {
        const auto received = terminals.received(t);
        ASSERT_EQ(received.size(), 1u) << "terminal " << t;
        EXPECT_EQ(received.front().bytes, test::kSearch) << "terminal " << t;
    }
    // The MAC digits are upper case.
    EXPECT_EQ(LineOf(1), LineOf(1).toUpper());
    test::Pump(300);
    EXPECT_EQ(window->checkTerminal->count(), 3);
}

TEST(Search, ASecondSearchClearsTheListAndItsTicks) {
    SimulatedTerminals terminals(test::Lan());
    auto window = test::OpenWindow();
    ASSERT_TRUE(test::Search(*window, 3));
    ASSERT_TRUE(test::TickTerminal(*window, 2));
    window->btnFindTerminal->click();
    // Cleared at once; the new answers come in afterwards.
    EXPECT_EQ(window->checkTerminal->count(), 0);
    ASSERT_TRUE(test::WaitUntil([&] { return window->checkTerminal->count() == 3; }, 5000));
    for (int i = 0; i < window->checkTerminal->count(); ++i) {
        EXPECT_EQ(window->checkTerminal->item(i)->checkState(), Qt::Unchecked);
    }
    EXPECT_EQ(terminals.received().size(), 6u);
}

TEST(Search, ATerminalThatAnswersTwiceGivesTwoLines) {
    SimulatedTerminals terminals(test::Lan(), {}, {{2, "answers=2"}});
    auto window = test::OpenWindow();
    ASSERT_TRUE(test::Search(*window, 4));
    EXPECT_EQ(Sorted(test::ListLines(*window)), (std::vector<QString>{LineOf(1), LineOf(2), LineOf(2), LineOf(3)}));
}

TEST(Search, ALanWithoutTerminalsLeavesTheListEmpty) {
    test::BoxCatcher boxes;
    auto window = test::OpenWindow();
    window->btnFindTerminal->click();
    test::Pump(700);
    EXPECT_EQ(window->checkTerminal->count(), 0);
    EXPECT_TRUE(boxes.boxes().empty());
}

TEST(Search, NoLineIsAddedOnceTheCloseHasBegun) {
    // Many answers, spread out, so that some are still arriving at the close.
    SimulatedTerminals terminals(test::Lan(), {"--answers", "20", "--jitter", "400"});
    auto window = test::OpenWindow();
    window->btnFindTerminal->click();
    ASSERT_TRUE(test::WaitUntil([&] { return window->checkTerminal->count() >= 1; }, 5000));
    window->close();
    const int atClose = window->checkTerminal->count();
    EXPECT_EQ(window->FDllCall, nullptr);
    test::Pump(800);
    EXPECT_EQ(window->checkTerminal->count(), atClose);
}

// Waits on host 3 for the window's search request, then sends `datagrams`
// back to the PC, a little apart, so that the socket's buffer takes them all.
void AnswerWith(const test::UdpPeer& host, const std::vector<test::Bytes>& datagrams) {
    const auto request = host.Receive(5000ms);
    ASSERT_TRUE(request.has_value()) << "the search request did not come";
    for (std::size_t i = 0; i < datagrams.size(); ++i) {
        host.SendTo(request->from, test::kLinkPort, datagrams[i]);
        if (i % 50 == 49) {
            std::this_thread::sleep_for(20ms);
        }
    }
}

test::Bytes Answer(std::uint32_t n) {
    return frame::BuildFrame(CmdDiscover, test::Bytes{0x02, 0x4F, 0x53, static_cast<std::uint8_t>(n >> 16),
                                                      static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
}

// A discovery frame whose data are shorter than a MAC is no terminal's answer:
// another PC's search request, or a host that sends such frames by the
// thousand, lists nothing.
TEST(Search, DiscoveryFramesShorterThanAMacAreNotListed) {
    const test::UdpPeer host(test::Lan(), test::Lan().terminalNamespace(3));
    auto window = test::OpenWindow();
    test::Bytes datagram;
    for (int n = 0; n < 100; ++n) {
        const auto frame = frame::BuildFrame(CmdDiscover, test::Bytes(static_cast<std::size_t>(n % 6), 0x11));
        datagram.insert(datagram.end(), frame.begin(), frame.end());
    }
    const auto valid = Answer(7);
    std::vector<test::Bytes> datagrams(20, datagram);
    datagrams.push_back(valid);
    window->btnFindTerminal->click();
    AnswerWith(host, datagrams);
    ASSERT_TRUE(test::WaitUntil([&] { return window->checkTerminal->count() >= 1; }, 5000));
    test::Pump(300);
    EXPECT_EQ(test::ListLines(*window), (std::vector<QString>{"198.18.1.3[024F53000007]"}));
}

// The answers that the window has taken: listed, or counted beyond the cap.
std::size_t Taken(const config::TfrmMain& window) {
    return window.presenter().terminals().size() + window.presenter().terminals().unlisted();
}

// Sends `datagrams` to the PC from `host`, `frames` frames in each, as
// AnswerWith does, but each one only once the window has taken (listed or
// counted) all but kAhead frames of those before it.  The link keeps at
// least 32 frames of one sender in each turn of its receive thread and sheds
// that sender's newest frames beyond its share while a callback is slow, as
// it is under a sanitizer or on a busy machine; so many answers from one
// host reach the window whole only at the pace that the window takes them.
bool AnswerAtTheWindowsPace(const test::UdpPeer& host, const std::vector<test::Bytes>& datagrams, std::size_t frames,
                            const config::TfrmMain& window) {
    constexpr std::size_t kAhead = 32;
    const auto request = host.Receive(5000ms);
    if (!request) {
        ADD_FAILURE() << "the search request did not come";
        return false;
    }
    // The wait below ends at each of the window's wake-ups, and at this
    // timer's at the latest.
    QTimer tick;
    tick.start(20);
    QElapsedTimer sinceTaken;
    sinceTaken.start();
    std::size_t sent = 0;
    std::size_t seen = 0;
    for (const auto& datagram : datagrams) {
        while (sent + frames > Taken(window) + kAhead) {
            if (Taken(window) != seen) {
                seen = Taken(window);
                sinceTaken.restart();
            } else if (sinceTaken.elapsed() > 10000) {
                ADD_FAILURE() << "the window took nothing for 10 s: " << Taken(window) << " of " << sent << " sent";
                return false;
            }
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        host.SendTo(request->from, test::kLinkPort, datagram);
        sent += frames;
    }
    return true;
}

// A flood of answers stops at 65 536 lines; the rest are counted, the operator
// is told once, and the next search starts from an empty list and model.
TEST(Search, AFloodOfAnswersStopsAtTheCapAndTheOperatorIsToldOnce) {
    test::BoxCatcher boxes;
    const test::UdpPeer host(test::Lan(), test::Lan().terminalNamespace(3));
    auto window = test::OpenWindow();
    constexpr std::uint32_t kAnswers = 65536 + 2000;
    constexpr std::uint32_t kPerDatagram = 16;
    std::vector<test::Bytes> datagrams;
    for (std::uint32_t n = 0; n < kAnswers; n += kPerDatagram) {
        test::Bytes datagram;
        for (std::uint32_t k = n; k < n + kPerDatagram; ++k) {
            const auto frame = Answer(k);
            datagram.insert(datagram.end(), frame.begin(), frame.end());
        }
        datagrams.push_back(std::move(datagram));
    }
    window->btnFindTerminal->click();
    ASSERT_TRUE(AnswerAtTheWindowsPace(host, datagrams, kPerDatagram, *window));
    ASSERT_TRUE(test::WaitUntil([&] { return Taken(*window) == kAnswers; }, 10000))
        << window->checkTerminal->count() << " lines";
    ASSERT_TRUE(boxes.WaitForBoxes(1, 5000)) << window->checkTerminal->count() << " lines";
    test::Pump(500);
    EXPECT_EQ(window->checkTerminal->count(), 65536);
    EXPECT_EQ(window->presenter().terminals().size(), 65536u);
    // Every answer reached the window: the ones beyond the cap are counted.
    EXPECT_EQ(window->presenter().terminals().unlisted(), kAnswers - 65536u);
    ASSERT_EQ(boxes.boxes().size(), 1u) << "told once";
    EXPECT_TRUE(boxes.boxes()[0].text.contains(QString::fromUtf8("超过65536台")))
        << boxes.boxes()[0].text.toStdString();
    EXPECT_EQ(boxes.boxes()[0].title, QString::fromUtf8("警告"));

    window->btnFindTerminal->click();
    EXPECT_EQ(window->checkTerminal->count(), 0);
    EXPECT_EQ(window->presenter().terminals().size(), 0u);
    EXPECT_EQ(window->presenter().terminals().unlisted(), 0u);
    const auto valid = Answer(9);
    AnswerWith(host, {valid});
    ASSERT_TRUE(test::WaitUntil([&] { return window->checkTerminal->count() == 1; }, 5000));
    test::Pump(300);
    EXPECT_EQ(boxes.boxes().size(), 1u);
}

}  // namespace
}  // namespace ostrabel::config

int main(int argc, char** argv) { return ostrabel::test::RunWindowTests(argc, argv, 3); }
