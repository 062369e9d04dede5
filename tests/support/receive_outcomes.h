// Each way that one receive of the link's platform layer can end, and a
// batch receive, checked the same on Linux (tests/link) and under Wine
// (tests/windows): a datagram with its sender, one longer than the buffer,
// the receive time-out with nothing to take, and a stopped socket.  A
// receive that did not keep to the time-out would never return here.  The
// socket talks to itself on the loopback interface of the test's own
// namespace.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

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
    EXPECT_EQ(r.outcome, platform::ReceiveOutcome::TimedOut) << "the time-out, with nothing queued";

    platform::StopSocket(socket);
    EXPECT_EQ(platform::ReceiveDatagram(socket, buffer, sender).outcome, platform::ReceiveOutcome::Stopped);
    platform::ReleaseSocket(socket);
}

// A batch takes what is queued at once and marks a datagram longer than its
// slot instead of ending there; a receive that waits tells its time-out from
// a look that finds nothing.
inline void ExpectEachBatchOutcome() {
    platform::SocketLayer layer;
    ASSERT_TRUE(layer.Start());
    const platform::SocketHandle socket = platform::OpenUdpSocket();
    ASSERT_NE(socket, platform::kNoSocket);
    ASSERT_TRUE(platform::BindSocket(socket, {{0, 0, 0, 0}, 47004}));
    ASSERT_TRUE(platform::SetReceiveTimeout(socket, 200));
    const platform::Ipv4Endpoint self{{127, 0, 0, 1}, 47004};
    platform::DatagramBatch batch(4, 8);

    const std::vector<std::vector<std::uint8_t>> sent = {{1, 2, 3}, std::vector<std::uint8_t>(20, 7), {4, 5, 6, 7, 8}};
    for (const auto& datagram : sent) {
        ASSERT_TRUE(platform::SendDatagram(socket, self, datagram));
    }
    platform::DatagramBatch::Outcome r = batch.Receive(socket, true);
    ASSERT_EQ(r.outcome, platform::ReceiveOutcome::Datagram);
    ASSERT_EQ(r.count, 3u) << "the datagram behind the long one is taken too";
    EXPECT_FALSE(batch.Truncated(0));
    EXPECT_EQ(std::vector<std::uint8_t>(batch.Bytes(0).begin(), batch.Bytes(0).end()), sent[0]);
    EXPECT_EQ(batch.Sender(0).port, 47004);
    EXPECT_TRUE(batch.Truncated(1)) << "longer than its slot of 8 bytes";
    EXPECT_LE(batch.Bytes(1).size(), 8u);
    EXPECT_FALSE(batch.Truncated(2));
    EXPECT_EQ(std::vector<std::uint8_t>(batch.Bytes(2).begin(), batch.Bytes(2).end()), sent[2]);

    EXPECT_EQ(batch.Receive(socket, false).outcome, platform::ReceiveOutcome::Nothing) << "a look, nothing queued";
    EXPECT_EQ(batch.Receive(socket, true).outcome, platform::ReceiveOutcome::TimedOut);

    platform::StopSocket(socket);
    EXPECT_EQ(batch.Receive(socket, true).outcome, platform::ReceiveOutcome::Stopped);
    platform::ReleaseSocket(socket);
}

}  // namespace ostrabel::test
