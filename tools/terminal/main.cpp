// ostrabel-terminal: simulated network terminals for tests and demos.  Each
// terminal lives in a network namespace of a virtual LAN (scripts/vlan) and
// answers the system's UDP frames on port 5002 there.
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "event_log.h"
#include "knobs.h"
#include "terminal_lan.h"

int main(int argc, char** argv) {
    using namespace ostrabel::terminal;
    std::optional<Config> config;
    try {
        config = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const UsageError& e) {
        std::fprintf(stderr, "ostrabel-terminal: %s\n\n%s", e.what(), UsageText());
        return 2;
    }
    if (!config) {
        std::fputs(UsageText(), stdout);
        return 0;
    }
    if (config->versionOnly) {
        std::puts("ostrabel-terminal " OSTRABEL_VERSION);
        return 0;
    }

    // Signals arrive through a descriptor in the event loop, never in the
    // middle of a send or a log line.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGHUP);
    if (sigprocmask(SIG_BLOCK, &stopSignals, nullptr) != 0) {
        std::fprintf(stderr, "ostrabel-terminal: cannot block signals: %s\n", std::strerror(errno));
        return 1;
    }
    const int signalFd = signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK);
    if (signalFd < 0) {
        std::fprintf(stderr, "ostrabel-terminal: cannot watch signals: %s\n", std::strerror(errno));
        return 1;
    }
    ::signal(SIGPIPE, SIG_IGN);

    // The signals stay blocked until the event loop reads them; while the
    // terminals are being made, a pending one ends the start.
    const auto stopRequested = [] {
        sigset_t pending;
        if (sigpending(&pending) != 0) {
            return false;
        }
        return sigismember(&pending, SIGTERM) == 1 || sigismember(&pending, SIGINT) == 1 ||
               sigismember(&pending, SIGHUP) == 1;
    };

    try {
        EventLog log(config->eventsPath);
        try {
            TerminalLan lan(*config, log, stopRequested);
            return lan.Run(signalFd, config->untilStdinCloses);
        } catch (const StartStopped&) {
            log.Write(log.Begin("stopped").Add("reason", "a stop signal came during start-up"));
            return 0;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ostrabel-terminal: %s\n", e.what());
        return 1;
    }
}
