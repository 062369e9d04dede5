// What the fault tests share: the process's resources (threads, descriptors,
// resident memory), a clock, and raw UDP senders on terminal hosts for
// datagrams that no terminal would send, alone or as a bounded flood.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "virtual_lan.h"

namespace ostrabel::test {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

inline long MsSince(Clock::time_point since) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// The resident size says something about our own memory only without the
// address and thread sanitizers: they keep freed memory aside and map shadow
// memory of their own as the process touches more.  (Leaks are what the
// address sanitizer's leak check is for.)
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define OSTRABEL_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define OSTRABEL_TEST_SANITIZED 1
#endif
#endif
#ifdef OSTRABEL_TEST_SANITIZED
inline constexpr bool kResidentSizeIsOurs = false;
#else
inline constexpr bool kResidentSizeIsOurs = true;
#endif

int ThreadCount();
int DescriptorCount();
// Resident set size of this process in KiB, from /proc/self/status.
long ResidentKiB();

// A UDP socket made on terminal host `terminal` of `lan`, bound to `port`
// there and connected to port 5002 of the PC host; sends from any thread and
// never reads what comes back.
class RawSender {
public:
    RawSender(const VirtualLan& lan, int terminal, std::uint16_t port);
    ~RawSender();
    RawSender(const RawSender&) = delete;
    RawSender& operator=(const RawSender&) = delete;

    // To the PC's port 5002.  False when the system refused the datagram
    // (a full send buffer), which a flood may meet.
    bool Send(const Bytes& datagram) const;

private:
    int fd_ = -1;
};

// Sends `datagrams` in turn, over and over, from a thread of its own at
// `perSecond` datagrams a second, until `total` are sent or `limit` has passed.
// Bounded both ways, so that no test floods for longer than it means to.
class Flood {
public:
    Flood(const RawSender& sender, std::vector<Bytes> datagrams, long perSecond, long total,
          std::chrono::milliseconds limit);
    ~Flood();  // waits for the thread
    Flood(const Flood&) = delete;
    Flood& operator=(const Flood&) = delete;

    void Join();
    long sent() const { return sent_; }
    bool running() const { return running_; }

private:
    std::atomic<long> sent_{0};
    std::atomic<bool> running_{true};
    std::thread thread_;
};

}  // namespace ostrabel::test
