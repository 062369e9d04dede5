// The configuration program under measurement: the same window and start-up as
// pOstrabel (an application object, the main window, its message loop), plus
// a few lines on standard output that say when it got where, and a small
// command reader on standard input through which program_bench drives it.
//
//   out: "main T", "created T", "shown T" (CLOCK_MONOTONIC seconds), "problem TEXT"
//   in:  "rss"              out: "rss KIB PEAK_KIB"
//        "cpu"              out: "cpu SECONDS" (getrusage of the whole process)
//        "search N MS"      clicks the search button, waits until N lines are
//                           listed or MS ms pass; out: "listed LINES DISTINCT MS"
//        "quit"             closes the window; the program ends
//
// It binds port 5002, so it refuses to run outside the network namespace
// named by --netns, which the benchmark made.
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QListWidget>
#include <QPushButton>
#include <QSet>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include "frm_main.h"
#include "process_meter.h"

namespace {

using ostrabel::bench::MonotonicSeconds;

void Say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

std::string Stamp(const char* what) {
    char text[64];
    std::snprintf(text, sizeof text, "%s %.6f", what, MonotonicSeconds());
    return text;
}

ino_t InodeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The thread must be in the named namespace, and that must not be the
// machine's own.
bool InTestNamespace(const std::string& name) {
    const ino_t here = InodeOf("/proc/thread-self/ns/net");
    const ino_t wanted = InodeOf("/run/netns/" + name);
    const ino_t machine = InodeOf("/proc/1/ns/net");
    return !name.empty() && here != 0 && here == wanted && here != machine;
}

// Says "shown" at the first paint of the window: that is when it is on screen.
class FirstPaint : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!done_ && event->type() == QEvent::Paint) {
            done_ = true;
            Say(Stamp("shown"));
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool done_ = false;
};

class Driver {
public:
    explicit Driver(ostrabel::config::TfrmMain& window)
        : window_(window), notifier_(STDIN_FILENO, QSocketNotifier::Read) {
        QObject::connect(&notifier_, &QSocketNotifier::activated, [this] { ReadCommands(); });
    }

private:
    void ReadCommands() {
        char chunk[256];
        const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (n <= 0) {
            notifier_.setEnabled(false);
            window_.close();  // the benchmark has gone: end as a closed window would
            return;
        }
        pending_.append(chunk, static_cast<std::size_t>(n));
        for (auto end = pending_.find('\n'); end != std::string::npos; end = pending_.find('\n')) {
            const std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            Run(line);
        }
    }

    void Run(const std::string& line) {
        std::istringstream words(line);
        std::string verb;
        words >> verb;
        if (verb == "rss") {
            Say("rss " + std::to_string(ostrabel::bench::ResidentKib()) + " " +
                std::to_string(ostrabel::bench::PeakResidentKib()));
        } else if (verb == "cpu") {
            char text[64];
            std::snprintf(text, sizeof text, "cpu %.6f", ostrabel::bench::ProcessCpuSeconds());
            Say(text);
        } else if (verb == "search") {
            int wanted = 0, timeoutMs = 0;
            words >> wanted >> timeoutMs;
            Search(wanted, timeoutMs);
        } else if (verb == "quit") {
            window_.close();
        } else {
            Say("error unknown command '" + line + "'");
        }
    }

    void Search(int wanted, int timeoutMs) {
        window_.btnFindTerminal->click();
        auto* clock = new QElapsedTimer;
        clock->start();
        auto* poll = new QTimer(&window_);
        poll->setInterval(2);
        QObject::connect(poll, &QTimer::timeout, [this, poll, clock, wanted, timeoutMs] {
            const int lines = window_.checkTerminal->count();
            if (lines < wanted && clock->elapsed() < timeoutMs) {
                return;
            }
            QSet<QString> distinct;
            for (int i = 0; i < lines; ++i) {
                distinct.insert(window_.checkTerminal->item(i)->text());
            }
            Say("listed " + std::to_string(lines) + " " + std::to_string(distinct.size()) + " " +
                std::to_string(clock->elapsed()));
            poll->stop();
            poll->deleteLater();
            delete clock;
        });
        poll->start();
    }

    ostrabel::config::TfrmMain& window_;
    QSocketNotifier notifier_;
    std::string pending_;
};

}  // namespace

int main(int argc, char** argv) {
    Say(Stamp("main"));
    std::string netns, library;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--netns") {
            netns = argv[i + 1];
        } else if (key == "--library") {
            library = argv[i + 1];
        }
    }
    if (!InTestNamespace(netns)) {
        std::fprintf(stderr,
                     "program_window: refusing to bind port 5002 outside the benchmark's network "
                     "namespace (--netns NAME)\n");
        return 2;
    }
    QApplication application(argc, argv);
    std::vector<std::string> candidates = ostrabel::config::DefaultLibraryCandidates();
    if (!library.empty()) {
        candidates = {library};
    }
    auto window = std::make_unique<ostrabel::config::TfrmMain>(candidates);
    Say(Stamp("created"));
    if (!window->presenter().linkProblem().empty()) {
        Say("problem " + window->presenter().linkProblem());
    }
    FirstPaint firstPaint;
    window->installEventFilter(&firstPaint);
    Driver driver(*window);
    window->show();
    QApplication::exec();
    return 0;
}
