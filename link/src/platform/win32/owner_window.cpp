// The endpoint's hidden window on Windows: a message-only window made on the
// owner thread.  Replies reach it as WM_LINK_REPLY, posted from the receive
// thread into the owner thread's message queue (which holds at most 10000
// messages: a post into a full queue fails).  Pumping is the owner loop's pass over everything the thread has
// (owner_loop.h), so the caller's own windows and timers keep
// running during a wait; waiting blocks in MsgWaitForMultipleObjectsEx until
// input arrives or the deadline comes.
#include <windows.h>

#include <chrono>
#include <memory>
#include <mutex>

#include "src/platform/owner_loop.h"
#include "src/platform/platform.h"

namespace ostrabel::platform {
namespace {

constexpr UINT kLinkReplyMessage = WM_USER + 107;  // WM_LINK_REPLY
// Enough passes to drain what a busy queue has ready, few enough that a
// queue that is never empty cannot keep the reply wait from checking its
// state.
constexpr int kMaxMessagesPerPump = 256;
constexpr wchar_t kClassName[] = L"OstrabelLinkEndpoint";

}  // namespace

struct OwnerWindow::Impl {
    HWND window = nullptr;
    OwnerSink* sink = nullptr;  // null once closed; owner thread only
    // Posts and the close exclude each other, so that no frame is posted to
    // a window that is gone (its handle could name another window by then).
    std::mutex mutex;
    bool closed = false;  // guarded by mutex

    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    void OnReply(WPARAM size, LPARAM block) {
        ByteBlock frame;
        frame.bytes.reset(reinterpret_cast<std::uint8_t*>(block));
        frame.size = static_cast<std::size_t>(size);
        if (sink != nullptr) {
            sink->OnReply(std::move(frame));
        }
    }

    // Frees the blocks of replies still queued for this window.
    void DropQueuedReplies() {
        MSG message;
        while (::PeekMessageW(&message, window, kLinkReplyMessage, kLinkReplyMessage, PM_REMOVE)) {
            delete[] reinterpret_cast<std::uint8_t*>(message.lParam);
        }
    }
};

LRESULT CALLBACK OwnerWindow::Impl::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* impl = reinterpret_cast<Impl*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
        case kLinkReplyMessage:
            if (impl != nullptr) {
                impl->OnReply(wParam, lParam);
            } else {
                delete[] reinterpret_cast<std::uint8_t*>(lParam);
            }
            return 0;
        default: return ::DefWindowProcW(window, message, wParam, lParam);
    }
}

namespace {

HINSTANCE OwnModule() {
    HMODULE module = nullptr;
    ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCWSTR>(reinterpret_cast<const void*>(&OwnModule)), &module);
    return module;
}

// The window class, registered by the first window of a module load.  Its
// procedure lives in this module, and nothing unregisters it: a later load of
// the library at the same address finds the class with its procedure at the
// same place, and a load at another address has another module handle, under
// which it registers a class of its own.
bool RegisterEndpointClass(HINSTANCE module) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &OwnerWindow::Impl::Procedure;
    wc.hInstance = module;
    wc.lpszClassName = kClassName;
    return ::RegisterClassExW(&wc) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

}  // namespace

std::shared_ptr<OwnerWindow> OwnerWindow::CreateOnCurrentThread(OwnerSink& sink) {
    const HINSTANCE module = OwnModule();
    if (!RegisterEndpointClass(module)) {
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->window = ::CreateWindowExW(0, kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, module, nullptr);
    if (impl->window == nullptr) {
        return nullptr;
    }
    impl->sink = &sink;
    ::SetWindowLongPtrW(impl->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(impl.get()));
    return std::shared_ptr<OwnerWindow>(new OwnerWindow(std::move(impl)));
}

OwnerWindow::OwnerWindow(std::unique_ptr<Impl> impl) : impl_(std::move(impl)), owner_(CurrentThreadToken()) {}

OwnerWindow::~OwnerWindow() { Close(); }

bool OwnerWindow::PostReply(ByteBlock& frame) {
    std::lock_guard lock(impl_->mutex);
    if (impl_->closed) {
        return false;
    }
    if (!::PostMessageW(impl_->window, kLinkReplyMessage, static_cast<WPARAM>(frame.size),
                        reinterpret_cast<LPARAM>(frame.bytes.get()))) {
        return false;  // the queue is full: the block stays with the caller
    }
    frame.bytes.release();  // the window's now
    frame.size = 0;
    return true;
}

// A request to end the thread's own loop met here is kept by the wait's
// owner_loop::WaitScope and handed back when the wait is over.
void OwnerWindow::PumpPending() { owner_loop::PumpMessages(kMaxMessagesPerPump); }

void OwnerWindow::WaitForActivity(std::chrono::steady_clock::time_point deadline) {
    const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (remaining.count() <= 0) {
        return;
    }
    // MWMO_INPUTAVAILABLE: wake also for input that an earlier look at the
    // queue has already seen but not taken.
    ::MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(remaining.count()), QS_ALLINPUT, MWMO_INPUTAVAILABLE);
}

void OwnerWindow::Close() {
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->closed) {
            return;
        }
        impl_->closed = true;
    }
    impl_->sink = nullptr;
    if (impl_->window != nullptr) {
        ::SetWindowLongPtrW(impl_->window, GWLP_USERDATA, 0);
        impl_->DropQueuedReplies();
        ::DestroyWindow(impl_->window);
        impl_->window = nullptr;
    }
}

}  // namespace ostrabel::platform
