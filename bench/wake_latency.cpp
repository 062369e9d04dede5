#include "wake_latency.h"

#include <glib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace ostrabel::bench {
namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point then) {
    return std::chrono::duration<double>(Clock::now() - then).count();
}

}  // namespace

std::vector<double> CondvarWakeLatencies(int samples) {
    std::vector<double> latencies;
    latencies.reserve(static_cast<std::size_t>(samples));
    std::mutex mutex;
    std::condition_variable changed;
    Clock::time_point sent;
    int posted = 0, taken = 0;
    std::thread sleeper([&] {
        std::unique_lock lock(mutex);
        while (taken < samples) {
            changed.wait(lock, [&] { return posted > taken; });
            latencies.push_back(Since(sent));
            ++taken;
            changed.notify_all();
        }
    });
    for (int i = 0; i < samples; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::unique_lock lock(mutex);
        sent = Clock::now();
        ++posted;
        changed.notify_all();
        changed.wait(lock, [&] { return taken == posted; });
    }
    sleeper.join();
    return latencies;
}

std::vector<double> GlibWakeLatencies(int samples) {
    std::vector<double> latencies;
    latencies.reserve(static_cast<std::size_t>(samples));
    GMainContext* context = g_main_context_new();
    std::atomic<bool> running{true};
    std::atomic<int> handled{0};
    std::thread sleeper([&] {
        g_main_context_push_thread_default(context);
        while (running.load()) {
            g_main_context_iteration(context, TRUE);
        }
        g_main_context_pop_thread_default(context);
    });
    struct Probe {
        Clock::time_point sent;
        std::vector<double>* latencies;
        std::atomic<int>* handled;
    };
    for (int i = 0; i < samples; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        auto* probe = new Probe{Clock::now(), &latencies, &handled};
        g_main_context_invoke_full(
            context, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                auto* p = static_cast<Probe*>(data);
                p->latencies->push_back(Since(p->sent));
                p->handled->fetch_add(1);
                return G_SOURCE_REMOVE;
            },
            probe, [](gpointer data) { delete static_cast<Probe*>(data); });
        while (handled.load() <= i) {
            std::this_thread::yield();
        }
    }
    running.store(false);
    g_main_context_wakeup(context);
    sleeper.join();
    g_main_context_unref(context);
    return latencies;
}

}  // namespace ostrabel::bench
