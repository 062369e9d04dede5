#include "gui_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace ostrabel::test {
namespace {

const VirtualLan* g_lan = nullptr;

}  // namespace

const VirtualLan& Lan() { return *g_lan; }

int RunWindowTests(int argc, char** argv, int terminals) {
    testing::InitGoogleTest(&argc, argv);
    // Listing the tests (as the build does to register them) needs neither a
    // LAN nor a window, and so no root.  The flag is read from GoogleTest,
    // which has taken its own arguments out of argv by now.
    if (GTEST_FLAG_GET(list_tests)) {
        return RUN_ALL_TESTS();
    }
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    // The window binds port 5002 and broadcasts: only ever inside the PC host
    // of a LAN of our own.  The thread that creates the window and so the
    // link is this one.
    VirtualLan lan(terminals);
    g_lan = &lan;
    lan.EnterPc();
    RequireTestNamespace();
    QApplication application(argc, argv);
    const int result = RUN_ALL_TESTS();
    g_lan = nullptr;
    return result;
}

bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    return true;
}

void Pump(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
}

struct BoxCatcher::State {
    std::vector<SeenBox> boxes;
    QElapsedTimer clock;
    QTimer timer;
};

BoxCatcher::BoxCatcher() : state_(std::make_unique<State>()) {
    state_->clock.start();
    state_->timer.setInterval(20);
    QObject::connect(&state_->timer, &QTimer::timeout, [state = state_.get()] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible() || box->property("ostrabelSeen").toBool()) {
            return;
        }
        box->setProperty("ostrabelSeen", true);
        SeenBox seen;
        seen.text = box->text();
        seen.title = box->windowTitle();
        seen.icon = box->icon();
        const QCursor* cursor = QApplication::overrideCursor();
        seen.waitCursor = cursor != nullptr && cursor->shape() == Qt::WaitCursor;
        if (QWidget* owner = box->parentWidget()) {
            for (const auto* button : owner->window()->findChildren<QPushButton*>()) {
                if (button->window() == owner->window() && !button->objectName().isEmpty()) {
                    seen.buttonsEnabled[button->objectName()] = button->isEnabled();
                }
            }
        }
        seen.shownAfterMs = state->clock.elapsed();
        state->boxes.push_back(seen);
        box->button(QMessageBox::Ok)->click();
    });
    state_->timer.start();
}

BoxCatcher::~BoxCatcher() = default;

const std::vector<SeenBox>& BoxCatcher::boxes() const { return state_->boxes; }

bool BoxCatcher::WaitForBoxes(std::size_t count, int timeoutMs) {
    return WaitUntil([this, count] { return state_->boxes.size() >= count; }, timeoutMs);
}

std::unique_ptr<config::TfrmMain> OpenWindow() {
    auto window = std::make_unique<config::TfrmMain>();
    window->show();
    return window;
}

bool Search(config::TfrmMain& window, int lines, int timeoutMs) {
    window.btnFindTerminal->click();
    return WaitUntil([&window, lines] { return window.checkTerminal->count() >= lines; }, timeoutMs);
}

std::vector<QString> ListLines(const config::TfrmMain& window) {
    std::vector<QString> lines;
    for (int i = 0; i < window.checkTerminal->count(); ++i) {
        lines.push_back(window.checkTerminal->item(i)->text());
    }
    return lines;
}

bool TickTerminal(config::TfrmMain& window, int index) {
    const QString prefix = QString::fromStdString(VirtualLan::terminalAddress(index)) + "[";
    for (int i = 0; i < window.checkTerminal->count(); ++i) {
        if (window.checkTerminal->item(i)->text().startsWith(prefix)) {
            window.checkTerminal->item(i)->setCheckState(Qt::Checked);
            return true;
        }
    }
    return false;
}

}  // namespace ostrabel::test
