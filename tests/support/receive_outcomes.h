// Each way that one receive of the link's platform layer can end, checked
// the same on Linux (tests/link) and under Wine (tests/windows): a datagram
// with its sender, one longer than the buffer, the receive time-out with
// nothing to take, and a stopped socket.  A receive that did not keep to the
// time-out would never return here.  The socket talks to itself on the
// loopback interface of the test's own namespace.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "src/platform/platform.h"

namespace ostrabel::test {

inline void ExpectEachReceiveOutcome() {
    platform::SocketLayer layer;
    ASSERT_TRUE(layer.Start());
    const platform::SocketHandle socket = platform::OpenUdpSocket();
    ASSERT_NE(socket, platform::kNoSocket);
    ASSERT_TRUE(platform::BindSocket(socket, {{0, 0, 0, 0}, 47003}));
    ASSERT_TRUE(platform::SetReceiveTimeout(socket, 200));
    const platform::Ipv4Endpoint self{{127, 0, 0, 1}, 47003};
    std::uint8_t buffer[8];
    platform::Ipv4Endpoint sender;

    const std::uint8_t small[] = {1, 2, 3};
    ASSERT_TRUE(platform::SendDatagram(socket, self, small));
    platform::Received r = platform::ReceiveDatagram(socket, buffer, sender);
    EXPECT_EQ(r.outcome, platform::ReceiveOutcome::Datagram);
    EXPECT_EQ(r.size, 3u);
    EXPECT_EQ(sender.port, 47003);

    const std::uint8_t large[20] = {};
    ASSERT_TRUE(platform::SendDatagram(socket, self, large));
    r = platform::ReceiveDatagram(socket, buffer, sender);
    EXPECT_EQ(r.outcome, platform::ReceiveOutcome::TooLong);
    EXPECT_EQ(r.size, 0u);

    r = platform::ReceiveDatagram(socket, buffer, sender);
    EXPECT_EQ(r.outcome, platform::ReceiveOutcome::Nothing) << "the time-out, with nothing queued";

    platform::StopSocket(socket);
    EXPECT_EQ(platform::ReceiveDatagram(socket, buffer, sender).outcome, platform::ReceiveOutcome::Stopped);
    platform::ReleaseSocket(socket);
}

}  // namespace ostrabel::test
