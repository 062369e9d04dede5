// The interrupting signals on Linux, taken by a thread of their own with
// sigwait: every other thread has them blocked, so none is interrupted in
// the middle of what it does, and the watcher may do what a signal handler
// may not (take a lock, wake a wait).
#include "platform/interrupts.h"

#include <pthread.h>
#include <signal.h>

#include <cstdlib>
#include <thread>

namespace ostrabel::cli {
namespace {

sigset_t Interrupting() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

}  // namespace

void WatchInterrupts(void (*onInterrupt)(int signal)) {
    ::signal(SIGPIPE, SIG_IGN);
    const sigset_t set = Interrupting();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set, onInterrupt] {
        int signal = 0;
        if (::sigwait(&set, &signal) != 0) {
            return;
        }
        onInterrupt(signal);
        // A second request does not wait for the order of the first.
        int again = 0;
        if (::sigwait(&set, &again) == 0) {
            std::_Exit(128 + again);
        }
    }).detach();
}

const char* SignalName(int signal) {
    switch (signal) {
        case SIGINT: return "SIGINT";
        case SIGTERM: return "SIGTERM";
        case SIGHUP: return "SIGHUP";
        case SIGPIPE: return "SIGPIPE";
        default: return "a signal";
    }
}

}  // namespace ostrabel::cli
