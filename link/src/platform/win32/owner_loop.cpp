// The owner thread's event loop on Windows: the calling thread's message
// queue, where the link's endpoint window lives.  The endpoint
// window's pump is this one too (OwnerWindow::PumpPending).
#include "src/platform/owner_loop.h"

#include <windows.h>

#include <climits>

namespace ostrabel::owner_loop {
namespace {

// The request to end the thread's loop (WM_QUIT) that a pass took inside a
// wait, per thread.
struct QuitTaken {
    int scopes = 0;  // WaitScopes open on this thread
    bool taken = false;
    int code = 0;
};
thread_local QuitTaken t_quit;

}  // namespace

WaitScope::WaitScope() { ++t_quit.scopes; }

WaitScope::~WaitScope() {
    if (--t_quit.scopes == 0 && t_quit.taken) {
        t_quit.taken = false;
        ::PostQuitMessage(t_quit.code);
    }
}

void PumpMessages(int limit) {
    MSG message;
    for (int i = 0; i < limit; ++i) {
        if (!::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            return;
        }
        if (message.message == WM_QUIT) {
            if (t_quit.scopes == 0) {
                // No wait to keep it for: back to the queue, and this pass
                // ends, since the queue would hand it out again at once.
                ::PostQuitMessage(static_cast<int>(message.wParam));
                return;
            }
            t_quit.taken = true;
            t_quit.code = static_cast<int>(message.wParam);
            continue;
        }
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
}

void Drain() {
    const WaitScope wait;
    PumpMessages(INT_MAX);
}

bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    const WaitScope wait;
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        PumpMessages(INT_MAX);
        if (done()) {
            return true;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            return false;
        }
        // Sleeps until a message arrives or a few milliseconds have passed,
        // when `done` is asked again.
        ::MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(left < 5 ? left : 5), QS_ALLINPUT,
                                      MWMO_INPUTAVAILABLE);
    }
}

void RunFor(std::chrono::milliseconds duration) {
    using Clock = std::chrono::steady_clock;
    const WaitScope wait;
    const auto deadline = Clock::now() + duration;
    for (;;) {
        PumpMessages(INT_MAX);
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            return;
        }
        ::MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(left), QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
}

}  // namespace ostrabel::owner_loop
