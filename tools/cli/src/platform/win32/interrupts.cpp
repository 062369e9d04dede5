// The console's control events on Windows: the system calls the handler on a
// thread of its own, which may wake the run's waits; returning TRUE keeps
// the process from ending at once.
#include "platform/interrupts.h"

#include <windows.h>

#include <atomic>
#include <cstdlib>

namespace ostrabel::cli {
namespace {

constexpr int kSigInt = 2;     // Ctrl+C, as SIGINT
constexpr int kSigBreak = 21;  // Ctrl+Break, as the C library's SIGBREAK
constexpr int kSigPipe = 13;   // standard output that nobody reads any more

std::atomic<void (*)(int)> theCallback{nullptr};
std::atomic<int> requests{0};

BOOL WINAPI OnControl(DWORD event) {
    int signal = 0;
    switch (event) {
        case CTRL_C_EVENT: signal = kSigInt; break;
        case CTRL_BREAK_EVENT: signal = kSigBreak; break;
        default: return FALSE;  // closing the console or logging off ends the process, as by default
    }
    if (requests.fetch_add(1) > 0) {
        std::_Exit(128 + signal);
    }
    if (auto* callback = theCallback.load()) {
        callback(signal);
    }
    return TRUE;
}

}  // namespace

void WatchInterrupts(void (*onInterrupt)(int signal)) {
    theCallback.store(onInterrupt);
    // A process started with Ctrl+C ignored (CREATE_NEW_PROCESS_GROUP) takes
    // it again.
    ::SetConsoleCtrlHandler(nullptr, FALSE);
    ::SetConsoleCtrlHandler(OnControl, TRUE);
}

const char* SignalName(int signal) {
    switch (signal) {
        case kSigInt: return "Ctrl+C";
        case kSigBreak: return "Ctrl+Break";
        case kSigPipe: return "a closed standard output";
        default: return "a signal";
    }
}

}  // namespace ostrabel::cli
