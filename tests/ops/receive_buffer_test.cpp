// The tool's warning when the system grants the link's socket less receive
// buffer than the link asks for.
#include "ops/receive_buffer.h"

#include <gtest/gtest.h>

namespace ostrabel::ops {
namespace {

TEST(ReceiveBuffer, WarnsOnlyWhenLessWasGranted) {
    constexpr int kAsked = 8 << 20;  // what the link asks for
    // As root: the forced request, doubled by the kernel's bookkeeping.
    EXPECT_EQ(ReceiveBufferWarning(kAsked, 2 * kAsked), "");
    EXPECT_EQ(ReceiveBufferWarning(kAsked, kAsked), "");
    // Nothing known: no guess either way.
    EXPECT_EQ(ReceiveBufferWarning(kAsked, 0), "");

    // An ordinary user on a stock Debian (net.core.rmem_max 212992).
    const std::string warning = ReceiveBufferWarning(kAsked, 425984);
    EXPECT_NE(warning.find("416 KiB, less than the 8192 KiB"), std::string::npos) << warning;
    EXPECT_NE(warning.find("sysctl -w net.core.rmem_max=8388608"), std::string::npos) << warning;
    EXPECT_EQ(warning.back(), '\n');
}

}  // namespace
}  // namespace ostrabel::ops
