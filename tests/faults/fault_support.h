// What the fault tests share: the process's resources (threads, descriptors,
// resident memory), and the bounded floods of datagrams that no terminal
// would send (flood.h, which the flood benchmark shares).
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
#include "flood.h"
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

}  // namespace ostrabel::test
