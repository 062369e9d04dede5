// The endpoint's hidden window on the GLib main loop.  The owner thread's
// loop is the GLib main context that is thread-default for it when the window
// is made (the global default context on the main thread, which Qt's event
// loop also runs).  Replies reach that loop through a custom source with a
// locked FIFO; a wait sleeps in the same context until its deadline.
#include <glib.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <deque>
#include <mutex>

#include "src/platform/platform.h"

namespace ostrabel::platform {
namespace {

// Enough passes to drain what a busy loop has ready, few enough that a loop
// whose sources are always ready cannot keep the reply wait from checking its
// state.
constexpr int kMaxPassesPerPump = 64;

// The most replies that wait for the owner thread at once, as many as a
// window's message queue holds.  A frame that finds the queue full is refused
// and dropped, so that a host that floods the PC with valid frames while the
// owner thread is busy elsewhere cannot make the queue grow without end.
constexpr std::size_t kMaxQueuedReplies = 10000;

}  // namespace

struct OwnerWindow::Impl {
    GMainContext* context = nullptr;
    OwnerSink* sink = nullptr;  // null once closed; owner thread only
    GSource* mailbox = nullptr;

    std::mutex mutex;
    std::deque<ByteBlock> queue;  // guarded by mutex
    bool closed = false;          // guarded by mutex
    // True once a reply may be queued; set after a post has given up the
    // lock.  The loop looks at it for every pass (the reply wait passes
    // again and again at first), so that a looking owner thread never holds
    // the lock that the receive thread needs to post, nor waits for it.
    std::atomic<bool> posted{false};

    bool HasMessages() const { return posted.load(std::memory_order_acquire); }

    void DeliverPending() {
        std::deque<ByteBlock> ready;
        {
            std::lock_guard lock(mutex);
            posted.store(false, std::memory_order_relaxed);
            ready.swap(queue);
        }
        for (ByteBlock& block : ready) {
            if (sink != nullptr) {
                sink->OnReply(std::move(block));
            }
        }
    }

    void DestroySource(GSource*& source) {
        if (source != nullptr) {
            g_source_destroy(source);
            g_source_unref(source);
            source = nullptr;
        }
    }
};

namespace {

struct MailboxSource {
    GSource base;
    OwnerWindow::Impl* impl;
};

OwnerWindow::Impl* ImplOf(GSource* source) { return reinterpret_cast<MailboxSource*>(source)->impl; }

gboolean MailboxPrepare(GSource* source, gint* timeout) {
    *timeout = -1;
    return ImplOf(source)->HasMessages() ? TRUE : FALSE;
}

gboolean MailboxCheck(GSource* source) { return ImplOf(source)->HasMessages() ? TRUE : FALSE; }

gboolean MailboxDispatch(GSource* source, GSourceFunc, gpointer) {
    ImplOf(source)->DeliverPending();
    return G_SOURCE_CONTINUE;
}

GSourceFuncs g_mailboxFuncs = {MailboxPrepare, MailboxCheck, MailboxDispatch, nullptr, nullptr, nullptr};

gboolean WakeOnly(gpointer) { return G_SOURCE_REMOVE; }

}  // namespace

std::shared_ptr<OwnerWindow> OwnerWindow::CreateOnCurrentThread(OwnerSink& sink) {
    auto impl = std::make_unique<Impl>();
    impl->context = g_main_context_ref_thread_default();
    if (impl->context == nullptr) {
        return nullptr;
    }
    impl->sink = &sink;
    GSource* source = g_source_new(&g_mailboxFuncs, sizeof(MailboxSource));
    reinterpret_cast<MailboxSource*>(source)->impl = impl.get();
    g_source_set_name(source, "ostrabel link replies");
    g_source_attach(source, impl->context);
    impl->mailbox = source;
    return std::shared_ptr<OwnerWindow>(new OwnerWindow(std::move(impl)));
}

OwnerWindow::OwnerWindow(std::unique_ptr<Impl> impl) : impl_(std::move(impl)), owner_(CurrentThreadToken()) {}

OwnerWindow::~OwnerWindow() {
    Close();
    g_main_context_unref(impl_->context);
}

bool OwnerWindow::PostReply(ByteBlock& frame) {
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->closed || impl_->queue.size() >= kMaxQueuedReplies) {
            return false;
        }
        impl_->queue.push_back(std::move(frame));
    }
    impl_->posted.store(true, std::memory_order_release);
    g_main_context_wakeup(impl_->context);
    return true;
}

void OwnerWindow::PumpPending() {
    for (int pass = 0; pass < kMaxPassesPerPump; ++pass) {
        if (!g_main_context_iteration(impl_->context, FALSE)) {
            return;
        }
    }
}

void OwnerWindow::WaitForActivity(std::chrono::steady_clock::time_point deadline) {
    const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (remaining.count() <= 0) {
        return;
    }
    // A one-shot source at the deadline guarantees that the blocking
    // iteration returns by then even if nothing else happens.
    GSource* wake =
        g_timeout_source_new(static_cast<guint>(std::min<std::chrono::milliseconds::rep>(remaining.count(), G_MAXINT)));
    g_source_set_callback(wake, WakeOnly, nullptr, nullptr);
    g_source_attach(wake, impl_->context);
    g_main_context_iteration(impl_->context, TRUE);
    g_source_destroy(wake);
    g_source_unref(wake);
}

void OwnerWindow::Close() {
    std::deque<ByteBlock> dropped;
    {
        std::lock_guard lock(impl_->mutex);
        impl_->closed = true;
        dropped.swap(impl_->queue);
    }
    impl_->sink = nullptr;
    impl_->DestroySource(impl_->mailbox);
}

}  // namespace ostrabel::platform
