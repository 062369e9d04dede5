// What the fault tests share: the process's resources (threads, descriptors,
// resident memory) and a bounded flood of datagrams that no terminal would
// send.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bytes.h"
#include "common.h"
#include "udp_peer.h"

namespace ostrabel::test {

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

// Sends `datagrams` in turn from `sender` to port 5002 of `to`, over and
// over, from a thread of its own at `perSecond` datagrams a second, until
// `total` are sent or `limit` has passed.  Bounded both ways, so that no test
// floods for longer than it means to.  A datagram that the system refuses (a
// full send buffer) counts as sent: a flood may meet that.
class Flood {
public:
    Flood(const UdpPeer& sender, std::string to, std::vector<Bytes> datagrams, long perSecond, long total,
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
