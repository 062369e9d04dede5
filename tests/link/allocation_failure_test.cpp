// The send path when the heap has no room: each record or block that an
// export allocates for the send thread can fail, and then the export reports
// that nothing was sent (0; SendCommand: no reply) and keeps nothing (the
// sanitizer build's leak check sees the rest).  The failures are injected by
// this program's own nothrow operator new, which the library's core, linked
// in statically, calls; only the calling thread's next allocations fail, so
// that the library's worker threads go on as ever.
#include <gtest/gtest.h>

#include <cstddef>
#include <new>

#include "src/datagram.h"
#include "link_test_support.h"

namespace {

// How many of the calling thread's next nothrow allocations fail.
thread_local int t_failNext = 0;

void* Allocate(std::size_t size, bool array) noexcept {
    if (t_failNext > 0) {
        --t_failNext;
        return nullptr;
    }
    try {
        // The ordinary operators underneath, so that the ordinary deletes
        // match what was allocated.
        return array ? ::operator new[](size) : ::operator new(size);
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size, false); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size, true); }

namespace ostrabel::test {
namespace {

TEST(LinkAllocationFailure, AnExportWhoseRecordCannotBeMadeSendsNothingAndSaysSo) {
    Lan();
    RequireTestNamespace();
    CDatagram endpoint(nullptr);
    ASSERT_EQ(endpoint.StartServerListen("127.0.0.1", 5002), 1);
    endpoint.ConnectTcpTerminal("0.0.0.0", 5002);
    const std::uint8_t search[] = {0x55, 0x55, 0x7E, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x01, 0x78, 0x79};
    const std::uint8_t mode = 1;
    DatagramRecord record{};

    t_failNext = 1;
    EXPECT_EQ(endpoint.WriteTcpData(search, sizeof search), 0);
    t_failNext = 1;
    EXPECT_EQ(endpoint.SendRealTimeResponse(&record, sizeof record), 0);
    t_failNext = 1;
    EXPECT_EQ(endpoint.SendCommand(CmdSetMode, &mode, 1, nullptr, 0), StatusNoReply);
    EXPECT_EQ(t_failNext, 0) << "each call allocated";

    // With room again, the same calls go out.
    EXPECT_EQ(endpoint.WriteTcpData(search, sizeof search), 1);
    EXPECT_NE(endpoint.StopServerListen(), 0);
}

}  // namespace
}  // namespace ostrabel::test
