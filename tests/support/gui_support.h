// What the window tests share: a program main that puts the test into the PC
// host of a virtual LAN before the application object exists, a helper that
// answers the window's modal boxes, and waiting while the event loop runs.
#pragma once

#include <QMessageBox>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "frm_main.h"
#include "virtual_lan.h"

namespace ostrabel::test {

// The LAN of this test program; the main thread is in its PC host.
const VirtualLan& Lan();

// Runs the tests of one program with a LAN of `terminals` terminal hosts and
// one QApplication on the offscreen platform.
int RunWindowTests(int argc, char** argv, int terminals);

// Pumps the event loop until `done` holds or `timeoutMs` passes.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs);
// Pumps the event loop for `ms`.
void Pump(int ms);

// One modal box as the operator saw it, and the window's state at that time.
struct SeenBox {
    QString text;
    QString title;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    bool waitCursor = false;                 // the hour-glass was on
    std::map<QString, bool> buttonsEnabled;  // the window's buttons by name
    qint64 shownAfterMs = 0;                 // since the catcher was made
};

// Presses OK on every modal box that comes up while it lives, after noting
// what it showed.
class BoxCatcher {
public:
    BoxCatcher();
    ~BoxCatcher();
    BoxCatcher(const BoxCatcher&) = delete;
    BoxCatcher& operator=(const BoxCatcher&) = delete;

    const std::vector<SeenBox>& boxes() const;
    bool WaitForBoxes(std::size_t count, int timeoutMs);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// A window with the real link library, shown.
std::unique_ptr<config::TfrmMain> OpenWindow();

// Clicks the search and waits until `lines` lines are listed.
bool Search(config::TfrmMain& window, int lines, int timeoutMs = 5000);

// The list's lines, in order.
std::vector<QString> ListLines(const config::TfrmMain& window);

// Ticks the line that names terminal `index` of the LAN; false when none does.
bool TickTerminal(config::TfrmMain& window, int index);

}  // namespace ostrabel::test
