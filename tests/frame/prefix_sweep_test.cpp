// Every parser of the wire, fed every prefix of a valid input: each prefix
// gets the answer that its length calls for, and no parser reads past the
// end of what it was given (each prefix lies in a buffer of its own size,
// so that the sanitizer builds see any read beyond it).
#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <vector>

#include "bytes.h"
#include "wire/frame.h"
#include "wire/wire.h"

namespace ostrabel::wire {
namespace {

using frame::CheckFrameAt;
using frame::FrameCheck;
using frame::WalkEnd;
using frame::WalkFrames;
using test::Bytes;
using test::Concat;
using test::ParseBytes;

const Mac kMac = {0x02, 0x4F, 0x53, 0x00, 0x00, 0x07};

template <std::size_t N>
Bytes AsBytes(const std::array<std::uint8_t, N>& data) {
    return Bytes(data.begin(), data.end());
}

// The first `n` bytes of `whole`, in a buffer of exactly that size.
Bytes Prefix(const Bytes& whole, std::size_t n) { return Bytes(whole.begin(), whole.begin() + static_cast<long>(n)); }

TEST(EveryPrefix, OfADiscoveryAnswerHasTheMacOnceItIsWhole) {
    const Bytes answer = Concat({Bytes(kMac.begin(), kMac.end()), ParseBytes("C6 12 01 07 13 9C")});
    for (std::size_t n = 0; n <= answer.size(); ++n) {
        SCOPED_TRACE(n);
        const std::optional<Mac> mac = DiscoveryAnswerMac(Prefix(answer, n));
        if (n < kMac.size()) {
            EXPECT_FALSE(mac);
        } else {
            EXPECT_EQ(mac, kMac);
        }
    }
}

TEST(EveryPrefix, OfCommandDataParsesOnlyWhenWhole) {
    const Bytes server = AsBytes(BuildServerAddressData({5020, "192.168.1.100", kMac}));
    const Bytes client = AsBytes(BuildClientAddressData({"192.168.1.100", 5020, "192.168.1.1", "255.255.255.0", kMac}));
    const Bytes mode = AsBytes(BuildModeData(TerminalMode::Server));
    for (std::size_t n = 0; n <= server.size(); ++n) {
        SCOPED_TRACE(n);
        const auto parsed = ParseServerAddressData(Prefix(server, n));
        EXPECT_EQ(parsed.value.has_value(), n == server.size());
        EXPECT_EQ(parsed.error, n == server.size() ? DataError::None : DataError::WrongSize);
    }
    for (std::size_t n = 0; n <= client.size(); ++n) {
        SCOPED_TRACE(n);
        const auto parsed = ParseClientAddressData(Prefix(client, n));
        EXPECT_EQ(parsed.value.has_value(), n == client.size());
        EXPECT_EQ(parsed.error, n == client.size() ? DataError::None : DataError::WrongSize);
    }
    for (std::size_t n = 0; n <= mode.size(); ++n) {
        SCOPED_TRACE(n);
        const auto parsed = ParseModeData(Prefix(mode, n));
        EXPECT_EQ(parsed.value, n == mode.size() ? std::optional(TerminalMode::Server) : std::nullopt);
        EXPECT_EQ(parsed.error, n == mode.size() ? DataError::None : DataError::WrongSize);
    }
}

TEST(EveryPrefix, OfAFrameIsTooShortThenTruncatedThenValid) {
    // A reply with seven data bytes: 18 bytes, its length field 8.
    const Bytes reply = frame::BuildFrame(0x29, ParseBytes("08 01 02 03 04 05 06"));
    ASSERT_EQ(reply.size(), 18u);
    for (std::size_t n = 0; n <= reply.size(); ++n) {
        SCOPED_TRACE(n);
        const Bytes prefix = Prefix(reply, n);
        const FrameCheck expected = n < frame::kMinFrameSize ? FrameCheck::TooShort
                                    : n < reply.size()       ? FrameCheck::Truncated
                                                             : FrameCheck::Valid;
        EXPECT_EQ(CheckFrameAt(prefix, 0), expected);
        const std::optional<std::uint16_t> length = frame::LengthField(prefix);
        EXPECT_EQ(length, n > frame::kLengthOffset + 1 ? std::optional<std::uint16_t>(8) : std::nullopt);
    }
}

TEST(EveryPrefix, OfADatagramHandsOnTheFramesThatItHoldsWhole) {
    const Bytes search = ParseBytes("55 55 7E FF FF FF FF 00 01 78 79");
    const Bytes reply = frame::BuildFrame(0x29, ParseBytes("08 01 02"));
    const Bytes datagram = Concat({search, reply, search});
    const std::size_t ends[] = {search.size(), search.size() + reply.size(), datagram.size()};
    for (std::size_t n = 0; n <= datagram.size(); ++n) {
        SCOPED_TRACE(n);
        std::size_t whole = 0;
        bool boundary = n == 0;
        for (const std::size_t end : ends) {
            whole += end <= n ? 1 : 0;
            boundary = boundary || end == n;
        }
        std::size_t seen = 0;
        const auto result = WalkFrames(Prefix(datagram, n), [&](std::span<const std::uint8_t>) {
            ++seen;
            return true;
        });
        EXPECT_EQ(seen, whole);
        EXPECT_EQ(result.frames, whole);
        EXPECT_EQ(result.end, boundary ? WalkEnd::Complete : WalkEnd::Rejected);
        EXPECT_EQ(result.endOffset, whole == 0 ? 0 : ends[whole - 1]);
    }
}

}  // namespace
}  // namespace ostrabel::wire
