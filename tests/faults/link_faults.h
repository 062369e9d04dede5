// The fault tests of the library: the link tests' LAN, peers and collector,
// and the owner thread's loop run while a condition is awaited.
#pragma once

#include <functional>

#include "fault_support.h"
#include "link_test_support.h"

namespace ostrabel::test {

// Polls `done` every few milliseconds, running the owner thread's GLib loop
// in between, until it holds or `timeout` passes.
inline bool LoopUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto start = Clock::now();
    while (!done()) {
        if (Clock::now() - start >= timeout) {
            return false;
        }
        RunLoopFor(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace ostrabel::test
