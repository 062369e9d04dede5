#include "interruption.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <mutex>

#include "platform/interrupts.h"

namespace ostrabel::cli {
namespace {

constexpr int kSigPipe = 13;

std::atomic<int> theSignal{0};
std::atomic<bool> outputFailure{false};
std::mutex sessionMutex;
ops::Session* theSession = nullptr;  // under sessionMutex

void Interrupt(int signal) {
    int none = 0;
    theSignal.compare_exchange_strong(none, signal);
    std::lock_guard lock(sessionMutex);
    if (theSession != nullptr) {
        theSession->Interrupt();
    }
}

}  // namespace

void StartInterruptWatch() { WatchInterrupts(Interrupt); }

void InterruptsReach(ops::Session* session) {
    std::lock_guard lock(sessionMutex);
    theSession = session;
    if (session != nullptr && theSignal.load() != 0) {
        session->Interrupt();
    }
}

std::optional<int> InterruptSignal() {
    const int signal = theSignal.load();
    return signal != 0 ? std::optional<int>(signal) : std::nullopt;
}

int InterruptedExitCode() { return 128 + theSignal.load(); }

std::string InterruptText() {
    const int signal = theSignal.load();
    return signal == kSigPipe ? std::string("standard output was closed (SIGPIPE)")
                              : std::string("interrupted by ") + SignalName(signal);
}

bool FlushOutput() {
    errno = 0;
    std::cout.flush();
    if (std::cout) {
        return true;
    }
    // A pipe whose reader has gone is the end of the run's output; any
    // other failure (a full disk) is told, and the run goes on.
    if (errno == EPIPE) {
        Interrupt(kSigPipe);
    } else if (!outputFailure.exchange(true)) {
        std::cerr << "ostrabel: standard output cannot be written: "
                  << (errno != 0 ? std::strerror(errno) : "the system took none of it")
                  << "; the run goes on without it and ends with exit code 7 unless worse happens\n";
    }
    return false;
}

bool OutputFailed() { return outputFailure.load(); }

}  // namespace ostrabel::cli
