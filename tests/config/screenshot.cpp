// Takes the picture of the window for the documentation: the window in the PC
// host of a virtual LAN with three simulated terminals listed and one ticked.
// Run it under an X server, e.g.  xvfb-run -a build/bin/config_screenshot docs/pOstrabel.png
#include <QApplication>
#include <QPixmap>

#include <cstdio>

#include "gui_support.h"
#include "simulated_terminal.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
        return 2;
    }
    ostrabel::test::VirtualLan lan(3);
    lan.EnterPc();
    ostrabel::test::RequireTestNamespace();
    QApplication application(argc, argv);
    ostrabel::test::SimulatedTerminals terminals(lan);
    auto window = ostrabel::test::OpenWindow();
    if (!window->presenter().linkProblem().empty() || !ostrabel::test::Search(*window, 3)) {
        std::fprintf(stderr, "the terminals were not found\n");
        return 1;
    }
    window->checkTerminal->sortItems();
    window->checkTerminal->item(1)->setCheckState(Qt::Checked);
    window->checkTerminal->setCurrentRow(1);
    ostrabel::test::Pump(500);
    if (!window->grab().save(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    window->close();
    return 0;
}
