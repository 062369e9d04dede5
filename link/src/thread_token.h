// Which thread is calling, as a number that no other thread of the process
// ever has.  A thread id is no such thing: the system gives the id of a thread
// that has ended to a thread that it makes later (glibc at once), and that
// thread must not be taken for the first.
#pragma once

#include <atomic>
#include <cstdint>

namespace ostrabel {

using ThreadToken = std::uint64_t;

// No thread has it.
inline constexpr ThreadToken kNoThread = 0;

// The calling thread's token, the same for all its life.
inline ThreadToken CurrentThreadToken() {
    static std::atomic<ThreadToken> next{1};
    thread_local const ThreadToken token = next.fetch_add(1, std::memory_order_relaxed);
    return token;
}

}  // namespace ostrabel
