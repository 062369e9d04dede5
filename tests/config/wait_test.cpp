// While a set command waits for its reply: the window stays live, a second
// command is refused without disturbing the first, a close waits for the end
// of the wait, and silence is a failure.
#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include <gtest/gtest.h>

#include "gui_support.h"
#include "simulated_terminal.h"

namespace ostrabel::config {
namespace {

using test::BoxCatcher;
using test::SimulatedTerminals;

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

// Frames with the command byte `command` that the terminals received from the PC.
int CommandsReceived(const SimulatedTerminals& terminals, std::uint8_t command) {
    int n = 0;
    for (const auto& e : terminals.received()) {
        const bool fromPc = e.from.rfind(test::Lan().pcAddress() + ":", 0) == 0;
        n += fromPc && e.bytes.size() > 9 && e.bytes[9] == command ? 1 : 0;
    }
    return n;
}

struct Started {
    std::unique_ptr<SimulatedTerminals> terminals;
    std::unique_ptr<TfrmMain> window;
};

Started Start(std::map<int, std::string> perTerminal) {
    Started s;
    s.terminals = std::make_unique<SimulatedTerminals>(test::Lan(), std::vector<std::string>{}, std::move(perTerminal));
    s.window = test::OpenWindow();
    EXPECT_TRUE(s.window->presenter().linkProblem().empty());
    EXPECT_TRUE(test::Search(*s.window, 1));
    EXPECT_TRUE(test::TickTerminal(*s.window, 1));
    return s;
}

TEST(Wait, SilenceIsAFailureAfterTheWholeWaitTime) {
    auto s = Start({{1, "silent=commands"}});
    BoxCatcher boxes;
    // Halfway through the wait: the window is live, only the clicked button
    // is disabled and the cursor is the hour-glass.
    bool sampled = false, buttonDisabled = false, othersEnabled = false, waitCursor = false;
    QTimer::singleShot(2000, [&] {
        sampled = true;
        buttonDisabled = !s.window->btnSetMode->isEnabled();
        othersEnabled = s.window->btnSetServerIP->isEnabled() && s.window->btnFindTerminal->isEnabled();
        const QCursor* cursor = QApplication::overrideCursor();
        waitCursor = cursor != nullptr && cursor->shape() == Qt::WaitCursor;
    });
    QElapsedTimer clock;
    clock.start();
    s.window->btnSetMode->click();
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_TRUE(sampled);
    EXPECT_TRUE(buttonDisabled);
    EXPECT_TRUE(othersEnabled);
    EXPECT_TRUE(waitCursor);
    const auto& box = boxes.boxes().front();
    EXPECT_EQ(box.text, U("设置失败"));
    EXPECT_EQ(box.title, U("警告"));
    EXPECT_FALSE(box.buttonsEnabled.at("btnSetMode"));
    // Not before the wait time of 5000 ms has run out.
    EXPECT_GE(box.shownAfterMs, 4500);
    EXPECT_TRUE(s.window->btnSetMode->isEnabled());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(CommandsReceived(*s.terminals, 0x79), 1);
}

TEST(Wait, ASecondCommandDuringTheWaitIsRefusedAndTheFirstKeepsItsResult) {
    // The terminal answers late, and with success.
    auto s = Start({{1, "delay=1500"}});
    BoxCatcher boxes;
    QTimer::singleShot(300, [&] { s.window->btnSetServerIP->click(); });
    s.window->btnSetMode->click();
    ASSERT_TRUE(boxes.WaitForBoxes(2, 8000));
    EXPECT_EQ(boxes.boxes()[0].title, U("警告"));
    EXPECT_TRUE(boxes.boxes()[0].text.contains(U("等待"))) << boxes.boxes()[0].text.toStdString();
    EXPECT_EQ(boxes.boxes()[1].text, U("设置成功"));
    EXPECT_EQ(boxes.boxes()[1].title, U("提示"));
    test::Pump(300);
    EXPECT_EQ(CommandsReceived(*s.terminals, 0x79), 1);
    EXPECT_EQ(CommandsReceived(*s.terminals, 0x29), 0);
    EXPECT_TRUE(s.window->btnSetServerIP->isEnabled());
    EXPECT_TRUE(s.window->btnSetMode->isEnabled());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST(Wait, ClosingDuringTheWaitClosesTheLinkOnlyAfterIt) {
    auto s = Start({{1, "delay=1500,move-address=0"}});
    BoxCatcher boxes;
    bool closedEarly = true, hidden = false, stillWaiting = false;
    // The program ends when its last window has closed: not while the link
    // still waits.
    bool lastWindowClosedEarly = false;
    QObject guard;
    QObject::connect(qApp, &QGuiApplication::lastWindowClosed, &guard,
                     [&] { lastWindowClosedEarly = lastWindowClosedEarly || s.window->FDllCall != nullptr; });
    QTimer::singleShot(300, [&] {
        s.window->close();
        hidden = !s.window->isVisible();
        closedEarly = s.window->FDllCall == nullptr;
        stillWaiting = s.window->presenter().IsWaitingForReply();
    });
    s.window->btnSetClientIP->click();
    EXPECT_TRUE(hidden);
    EXPECT_FALSE(closedEarly);
    EXPECT_TRUE(stillWaiting);
    // The close is finished once the wait is over; no result box for a
    // window that is gone.
    ASSERT_TRUE(test::WaitUntil([&] { return s.window->FDllCall == nullptr; }, 3000));
    EXPECT_TRUE(boxes.boxes().empty());
    EXPECT_FALSE(lastWindowClosedEarly);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(CommandsReceived(*s.terminals, 0x6E), 1);
}

}  // namespace
}  // namespace ostrabel::config

int main(int argc, char** argv) { return ostrabel::test::RunWindowTests(argc, argv, 1); }
