/*
 * Times a token's trip from the calling thread through a condition variable to a worker, and back
 * through a wakeup of a private GLib context. Each direction has its own mutex and counter. One
 * token is under way at a time, since the next is queued only after the reply is taken.
 */
#include "wake_latency.h"

#include <glib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace ostrabel::bench {

std::vector<double> HandOffRoundTrips(int samples, std::chrono::microseconds gap) {
    using Clock = std::chrono::steady_clock;
    std::vector<double> trips;
    trips.reserve(static_cast<std::size_t>(samples));

    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);

    std::mutex mutex;
    std::condition_variable queued;
    int tokens = 0;        // guarded by mutex: the "send queue"
    bool stopping = false;  // guarded by mutex
    std::mutex replyMutex;
    int replies = 0;       // guarded by replyMutex: the "reply mailbox"

    std::thread worker([&] {
        for (;;) {
            {
                std::unique_lock lock(mutex);
                queued.wait(lock, [&] { return tokens > 0 || stopping; });
                if (stopping) {
                    return;
                }
                --tokens;
            }
            {
                std::lock_guard lock(replyMutex);
                ++replies;
            }
            // Comes after the count is raised, so the woken caller finds the reply. GLib keeps a
            // wakeup that arrives before the caller blocks.
            g_main_context_wakeup(context);
        }
    });

    auto replied = [&] {
        std::lock_guard lock(replyMutex);
        if (replies == 0) {
            return false;
        }
        --replies;
        return true;
    };
    for (int i = 0; i < samples; ++i) {
        std::this_thread::sleep_for(gap);
        const auto begin = Clock::now();
        {
            std::lock_guard lock(mutex);
            ++tokens;
        }
        queued.notify_one();
        // An iteration can return without a reply, so the count decides when the trip is over.
        while (!replied()) {
            g_main_context_iteration(context, TRUE);
        }
        trips.push_back(std::chrono::duration<double>(Clock::now() - begin).count());
    }
    {
        std::lock_guard lock(mutex);
        stopping = true;
    }
    queued.notify_one();
    // The worker may still be about to call the last wakeup, so it must end before the context is
    // released.
    worker.join();
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    return trips;
}

}  // namespace ostrabel::bench
