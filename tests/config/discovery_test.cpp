// The search: the request that the terminals receive and the lines that their
// answers become.
#include <gtest/gtest.h>

#include <algorithm>

#include "common.h"
#include "gui_support.h"
#include "simulated_terminal.h"

namespace ostrabel::config {
namespace {

using test::SimulatedTerminals;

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
    EXPECT_EQ(Sorted(test::ListLines(*window)),
              (std::vector<QString>{LineOf(1), LineOf(2), LineOf(2), LineOf(3)}));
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

}  // namespace
}  // namespace ostrabel::config

int main(int argc, char** argv) { return ostrabel::test::RunWindowTests(argc, argv, 3); }
