// The owner thread's event loop on Linux: the GLib main context that is
// thread-default for the calling thread, where the link's endpoint window
// has its sources.
#include "src/platform/owner_loop.h"

#include <glib.h>

namespace ostrabel::owner_loop {

// GLib's loop has no request to end it that a wait could take.
WaitScope::WaitScope() = default;
WaitScope::~WaitScope() = default;

void PumpMessages(int limit) {
    GMainContext* context = g_main_context_ref_thread_default();
    for (int i = 0; i < limit && g_main_context_iteration(context, FALSE); ++i) {
    }
    g_main_context_unref(context);
}

void RunFor(std::chrono::milliseconds duration) {
    GMainContext* context = g_main_context_ref_thread_default();
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    GSource* end = g_timeout_source_new(static_cast<guint>(duration.count() > 0 ? duration.count() : 0));
    g_source_set_callback(
        end,
        [](gpointer data) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(data));
            return G_SOURCE_REMOVE;
        },
        loop, nullptr);
    g_source_attach(end, context);
    g_main_loop_run(loop);
    g_source_destroy(end);
    g_source_unref(end);
    g_main_loop_unref(loop);
    g_main_context_unref(context);
}

void Drain() {
    GMainContext* context = g_main_context_ref_thread_default();
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_unref(context);
}

bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto start = std::chrono::steady_clock::now();
    while (!done()) {
        if (std::chrono::steady_clock::now() - start >= timeout) {
            return false;
        }
        RunFor(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace ostrabel::owner_loop
