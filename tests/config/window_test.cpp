// The window at start: its controls and defaults, and what the operator is
// told when the link cannot work.
#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QRadioButton>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "commands.h"
#include "gui_support.h"
#include "window_layout.h"
#include "loaded_link.h"
#include "simulated_terminal.h"
#include "udp_peer.h"

namespace ostrabel::config {
namespace {

using test::BoxCatcher;
using test::SimulatedTerminals;

// Opens the window under different starting conditions and checks its controls, its fields and the
// warning shown when the link is unusable. The normal cases use OpenWindow; the cases with a
// faulty library build TfrmMain directly with the path to load. Warnings appear once the event
// loop runs, so tests wait for a box before reading it, or pump for a while before concluding that
// there is none. Conditions such as a held port or a running terminal must be set up before the
// window opens.
QString U(const char* utf8) { return QString::fromUtf8(utf8); }

// Covers a start with a working link: no problem reported, an empty list, the default fields, all
// four buttons enabled and no box.
TEST(Window, StartsWithTheDefaults) {
    BoxCatcher boxes;
    auto window = test::OpenWindow();
    EXPECT_TRUE(window->presenter().linkProblem().empty()) << window->presenter().linkProblem();
    EXPECT_EQ(window->windowTitle(), U("配置IP"));
    EXPECT_EQ(window->checkTerminal->count(), 0);

    const struct {
        QLineEdit* edit;
        const char* text;
        int maxLength;
    } fields[] = {
        {window->edtServerIP, "192.168.1  .100", 15}, {window->edtServerPort, "5020", 4},
        {window->edtClientIP, "192.168.1  .100", 15}, {window->edtClientPort, "5020", 4},
        {window->edtGateway, "192.168.1  .1  ", 15},  {window->edtSubNet, "255.255.255.0  ", 15},
    };
    for (const auto& f : fields) {
        // displayText includes the blanks that the input mask shows, so the padding of short parts
        // is compared as well.
        EXPECT_EQ(f.edit->displayText(), U(f.text)) << f.edit->objectName().toStdString();
        EXPECT_EQ(f.edit->maxLength(), f.maxLength) << f.edit->objectName().toStdString();
        EXPECT_EQ(f.edit->font().pixelSize(), 19);
        EXPECT_EQ(f.edit->palette().color(QPalette::Text), QColor(128, 0, 128));
    }

    EXPECT_EQ(window->raModeItemIndex(), ModeClient);
    const auto* client = window->raMode->findChild<QRadioButton*>("raMode_item0");
    const auto* server = window->raMode->findChild<QRadioButton*>("raMode_item1");
    ASSERT_NE(client, nullptr);
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(client->text(), U("客户端"));
    EXPECT_TRUE(client->isChecked());
    EXPECT_EQ(server->text(), U("服务端"));

    for (QPushButton* b :
         {window->btnFindTerminal, window->btnSetServerIP, window->btnSetClientIP, window->btnSetMode}) {
        EXPECT_TRUE(b->isEnabled()) << b->objectName().toStdString();
    }
    // A warning would arrive through the event loop, so the loop has to run before the absence of
    // one means anything.
    test::Pump(200);
    EXPECT_TRUE(boxes.boxes().empty());
    window->close();
    // With no command waiting for its reply, closing releases the link at once.
    EXPECT_EQ(window->FDllCall, nullptr);
}

TEST(Window, MatchesTheLayout) {
    auto window = test::OpenWindow();
    // The outer size includes the title bar and the borders, hence frameGeometry and not size.
    EXPECT_EQ(window->frameGeometry().size(), QSize(kOuterWidth, kOuterHeight));
    EXPECT_FALSE(window->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    const QRect screen = window->screen()->geometry();
    // QRect computes its centre in whole pixels, so an odd width such as 621 can lie one pixel off
    // the centre of the screen.
    EXPECT_LE(std::abs(window->frameGeometry().center().x() - screen.center().x()), 1);
    EXPECT_LE(std::abs(window->frameGeometry().center().y() - screen.center().y()), 1);
    EXPECT_EQ(window->font().pixelSize(), kWindowFontPixels);

    // Every control of the layout's table (window_layout_test.cpp holds the
    // table to the window's figures), in its parent and at its place.
    for (const ControlLayout& c : WindowControls()) {
        SCOPED_TRACE(c.name);
        const auto* w = window->findChild<QWidget*>(c.name);
        ASSERT_NE(w, nullptr);
        const ControlLayout* parent = FindControl(c.parent);
        // Entries without a parent must be direct children of the widget named frmMain, and pos()
        // is relative to the parent, like the bounds in the table.
        EXPECT_EQ(w->parentWidget()->objectName(), parent != nullptr ? parent->name : "frmMain");
        EXPECT_EQ(w->pos(), QPoint(c.bounds.left, c.bounds.top));
        // A label may be wider than its entry because its width follows the font, but its height
        // must still match exactly.
        if (const auto* label = qobject_cast<const QLabel*>(w)) {
            // Labels size themselves to their text.
            EXPECT_GE(w->width(), c.bounds.width);
            EXPECT_EQ(w->height(), c.bounds.height);
            EXPECT_EQ(label->text(), U(c.caption));
        } else {
            EXPECT_EQ(w->size(), QSize(c.bounds.width, c.bounds.height));
        }
        if (const auto* b = qobject_cast<const QAbstractButton*>(w)) {
            EXPECT_EQ(b->text(), U(c.caption));
        }
        if (const auto* g = qobject_cast<const QGroupBox*>(w)) {
            EXPECT_EQ(g->title(), U(c.caption));
        }
        if (const auto* e = qobject_cast<const QLineEdit*>(w)) {
            EXPECT_EQ(e->displayText(), U(c.caption));
        }
    }

    // Tab order: the window's controls, the edits in their own order inside
    // their group.
    std::vector<QString> order;
    // Qt links widgets in a ring, so the walk ends when it is back at its first button. The limit
    // of 40 collected names ends it should that button not come round again.
    QWidget* w = window->btnFindTerminal;
    do {
        // The ring also holds widgets that Tab passes over, such as labels and group boxes, so
        // only those that take focus by Tab are noted.
        if ((w->focusPolicy() & Qt::TabFocus) != 0 && w->window() == window.get()) {
            order.push_back(w->objectName());
        }
        w = w->nextInFocusChain();
    } while (w != window->btnFindTerminal && order.size() < 40);
    const std::vector<QString> expected = {"btnFindTerminal", "checkTerminal",  "edtClientPort", "edtClientIP",
                                           "edtGateway",      "edtSubNet",      "edtServerIP",   "edtServerPort",
                                           "btnSetServerIP",  "btnSetClientIP", "raMode_item0",  "raMode_item1",
                                           "btnSetMode"};
    EXPECT_EQ(order, expected);
}

TEST(Window, FieldsKeepTheirMaskAndLengthLimit) {
    auto window = test::OpenWindow();
    window->edtServerPort->clear();
    QTest::keyClicks(window->edtServerPort, "123456");
    EXPECT_EQ(window->edtServerPort->text(), "1234");
    window->edtClientPort->clear();
    // The port field limits the length but not the kind of character: letters and blanks get in,
    // and only the fifth key is dropped. That is why the set commands check the number when
    // clicked.
    QTest::keyClicks(window->edtClientPort, "ab c!");
    EXPECT_EQ(window->edtClientPort->text(), "ab c");

    window->edtGateway->setFocus();
    window->edtGateway->selectAll();
    QTest::keyClick(window->edtGateway, Qt::Key_Delete);
    // Deleting everything leaves the dots, which belong to the mask.
    EXPECT_EQ(window->edtGateway->displayText(), "   .   .   .   ");
    window->edtGateway->setCursorPosition(0);
    // The mask drops the x, the next twelve digits fill the four parts, and 500 finds no place
    // left. It checks for digits but not their range, so 300 and 400 stay.
    QTest::keyClicks(window->edtGateway, "10x0200300400500");
    EXPECT_EQ(window->edtGateway->displayText(), "100.200.300.400");
}

TEST(Window, ALibraryThatCannotBeLoadedIsReported) {
    BoxCatcher boxes;
    TfrmMain window({"/nonexistent/bin/libOstrabel.so"});
    window.show();
    ASSERT_TRUE(boxes.WaitForBoxes(1, 3000));
    const auto& box = boxes.boxes().front();
    EXPECT_EQ(box.title, U("警告"));
    EXPECT_EQ(box.icon, QMessageBox::Warning);
    EXPECT_TRUE(box.text.contains(U("无法加载通信库"))) << box.text.toStdString();
    EXPECT_TRUE(box.text.contains("/nonexistent/bin/libOstrabel.so")) << box.text.toStdString();
    for (QPushButton* b : {window.btnFindTerminal, window.btnSetServerIP, window.btnSetClientIP, window.btnSetMode}) {
        EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
    }
    // A click that reaches a handler anyway calls nothing.
    window.btnSetModeClick();
    window.btnFindTerminalClick();
    window.close();
    EXPECT_EQ(window.FDllCall, nullptr);
    EXPECT_EQ(boxes.boxes().size(), 1u);
}

TEST(Window, ALibraryThatLacksAnExportIsReportedAndUnloaded) {
    const struct {
        const char* path;
        const char* missing;
    } cases[] = {{FAKE_LINK_NO_SET_COMMAND_IS_WAIT, "SetCommandIsWait"}, {FAKE_LINK_NO_OPEN_DEVICE, "OpenDevice"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.missing);
        BoxCatcher boxes;
        {
            TfrmMain window({c.path});
            // Nothing of it is called or kept once the binding has failed.
            EXPECT_FALSE(test::IsLoaded(c.path));
            window.show();
            ASSERT_TRUE(boxes.WaitForBoxes(1, 3000));
            EXPECT_EQ(boxes.boxes().front().title, U("警告"));
            EXPECT_TRUE(boxes.boxes().front().text.contains(U(c.missing)));
            EXPECT_FALSE(window.btnFindTerminal->isEnabled());
            EXPECT_FALSE(window.btnSetServerIP->isEnabled());
            window.close();
        }
        EXPECT_FALSE(test::IsLoaded(c.path));
    }
}

TEST(Window, APortThatIsTakenIsReported) {
    // Another program holds UDP port 5002 of the PC host.
    auto holder = std::make_unique<test::UdpPeer>(test::Lan(), test::Lan().pcNamespace());

    BoxCatcher boxes;
    {
        auto window = test::OpenWindow();
        ASSERT_TRUE(boxes.WaitForBoxes(1, 3000));
        const auto& box = boxes.boxes().front();
        EXPECT_EQ(box.title, U("警告"));
        EXPECT_EQ(box.icon, QMessageBox::Warning);
        EXPECT_TRUE(box.text.contains("5002")) << box.text.toStdString();
        EXPECT_TRUE(box.text.contains(U("占用"))) << box.text.toStdString();
        EXPECT_FALSE(window->btnFindTerminal->isEnabled());
        EXPECT_FALSE(window->btnSetServerIP->isEnabled());
        EXPECT_FALSE(window->btnSetClientIP->isEnabled());
        EXPECT_FALSE(window->btnSetMode->isEnabled());
        window->close();
    }
    holder.reset();
    EXPECT_EQ(boxes.boxes().size(), 1u);
}

TEST(Window, WithoutTheGlibLoopOnlyTheSearchWorks) {
    // The event loop is chosen when the application object is made, so this
    // case runs in a program of its own with QT_NO_GLIB set.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB")) {
        ::setenv("QT_NO_GLIB", "1", 1);
        const int status = test::RunProgram({QCoreApplication::applicationFilePath().toStdString(),
                                             "--gtest_filter=Window.WithoutTheGlibLoopOnlyTheSearchWorks"});
        ::unsetenv("QT_NO_GLIB");
        EXPECT_EQ(status, 0);
        return;
    }
    BoxCatcher boxes;
    SimulatedTerminals terminal(test::Lan());
    auto window = test::OpenWindow();
    ASSERT_TRUE(boxes.WaitForBoxes(1, 3000));
    EXPECT_EQ(boxes.boxes().front().title, U("警告"));
    EXPECT_TRUE(boxes.boxes().front().text.contains("QT_NO_GLIB")) << boxes.boxes().front().text.toStdString();
    EXPECT_FALSE(window->btnSetServerIP->isEnabled());
    EXPECT_FALSE(window->btnSetClientIP->isEnabled());
    EXPECT_FALSE(window->btnSetMode->isEnabled());
    ASSERT_TRUE(window->btnFindTerminal->isEnabled());
    EXPECT_TRUE(test::Search(*window, 1));
    window->close();
}

}  // namespace
}  // namespace ostrabel::config

// One terminal is enough here: only the search without the GLib loop talks to one.
int main(int argc, char** argv) { return ostrabel::test::RunWindowTests(argc, argv, 1); }
