// pOstrabel: finds the network terminals on the LAN and sets their addresses
// and working mode.  No command line, no settings: every start shows the same
// defaults.
#include <QApplication>

#include <exception>
#include <memory>
#include <string>

#include "frm_main.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    try {
        auto window = std::make_unique<ostrabel::config::TfrmMain>();
        window->show();
        QApplication::exec();
    } catch (const std::exception& error) {
        ostrabel::config::ShowStandardExceptionBox(nullptr, error.what());
    } catch (...) {
        // Whatever else was thrown is shown like an exception with an empty
        // message.
        ostrabel::config::ShowStandardExceptionBox(nullptr, std::string());
    }
    return 0;
}
