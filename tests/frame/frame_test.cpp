// The frame rules, as tables of literal frames.
#include "wire/frame.h"

#include <gtest/gtest.h>

#include "bytes.h"

#include <string>
#include <vector>

namespace {

using ostrabel::frame::BuildFrame;
using ostrabel::frame::WalkEnd;
using ostrabel::frame::WalkFrames;
using ostrabel::frame::XorSum;
using ostrabel::test::Bytes;
using ostrabel::test::Concat;
using ostrabel::test::ParseBytes;

// A frame of `dataLength` data bytes 0, 1, 2, ... of command `command`.
Bytes FrameOf(std::uint8_t command, std::size_t dataLength) {
    Bytes data(dataLength);
    for (std::size_t i = 0; i < dataLength; ++i) {
        data[i] = static_cast<std::uint8_t>(i);
    }
    return BuildFrame(command, data);
}

const Bytes kDiscover = ParseBytes("55 55 7E FF FF FF FF 00 01 78 79");
const Bytes kModeServer = ParseBytes("55 55 7E FF FF FF FF 00 02 79 01 7A");
const Bytes kModeClient = ParseBytes("55 55 7E FF FF FF FF 00 02 79 00 7B");

TEST(BuildFrame, MatchesLiteralFrames) {
    struct Case {
        std::uint8_t command;
        Bytes data;
        Bytes expected;
    } cases[] = {
        {0x78, {}, kDiscover},
        {0x79, {0x01}, kModeServer},
        {0x79, {0x00}, kModeClient},
        // A reply with status 8 and six result bytes: 18 bytes, L = 8.
        {0x29, ParseBytes("08 01 02 03 04 05 06"), ParseBytes("55 55 7E FF FF FF FF 00 08 29 08 01 02 03 04 05 06 2E")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BuildFrame(c.command, c.data), c.expected) << "command " << int(c.command);
    }
}

TEST(BuildFrame, RefusesAnOutputThatIsTooSmall) {
    std::uint8_t out[11] = {};
    const std::uint8_t one = 1;
    EXPECT_EQ(BuildFrame(0x78, {}, out), 11u);
    EXPECT_EQ(BuildFrame(0x79, {&one, 1}, out), 0u);
}

TEST(XorSum, CountsOfZeroOrLessGiveZero) {
    const std::uint8_t bytes[] = {0x12, 0x34};
    EXPECT_EQ(XorSum(bytes, 2), 0x26);
    EXPECT_EQ(XorSum(bytes, 0), 0);
    EXPECT_EQ(XorSum(bytes, -5), 0);
    // The fill bytes cancel each other out: the discovery check byte is 00 ^ 01 ^ 78.
    EXPECT_EQ(XorSum(kDiscover.data() + 3, 7), 0x79);
}

TEST(CheckByte, OfWholeFramesAndTheirLengthField) {
    using ostrabel::frame::CheckByte;
    using ostrabel::frame::LengthField;
    EXPECT_EQ(CheckByte(kDiscover), 0x79);
    EXPECT_EQ(CheckByte(kModeServer), 0x7A);
    EXPECT_EQ(CheckByte(ParseBytes("55 55 7E 42")), 0) << "the check byte right after the start bytes";
    EXPECT_EQ(CheckByte(ParseBytes("55 55 7E")), 0);
    EXPECT_EQ(CheckByte({}), 0);

    EXPECT_EQ(LengthField(kModeServer), 2);
    EXPECT_EQ(LengthField(Concat({kDiscover, kModeServer}), kDiscover.size()), 2);
    EXPECT_FALSE(LengthField(Bytes(8, 0xFF))) << "the field's low byte is missing";
    EXPECT_FALSE(LengthField(kDiscover, 3));
    EXPECT_FALSE(LengthField(kDiscover, 12)) << "an offset past the end";
}

struct WalkCase {
    std::string name;
    Bytes datagram;
    std::vector<Bytes> handedOn;
    WalkEnd end;
};

Bytes WithCheckByte(Bytes frame, std::uint8_t check) {
    frame.back() = check;
    return frame;
}

Bytes WithLength(Bytes frame, std::uint16_t length) {
    ostrabel::ByteWriter(frame).Be16(ostrabel::frame::kLengthOffset, length);
    frame.back() = XorSum(frame.data() + 3, static_cast<int>(frame.size()) - 4);
    return frame;
}

std::vector<WalkCase> WalkCases() {
    const Bytes reply = FrameOf(0x29, 7);
    const Bytes biggest = FrameOf(0x29, 1189);  // L = 1190, 1200 bytes
    Bytes zeroStart = kDiscover;
    zeroStart[0] = zeroStart[1] = zeroStart[2] = 0x00;
    return {
        {"discovery request", kDiscover, {kDiscover}, WalkEnd::Complete},
        {"largest frame accepted", biggest, {biggest}, WalkEnd::Complete},
        {"L = 1191 rejected", FrameOf(0x29, 1190), {}, WalkEnd::Rejected},
        {"L = 0 rejected", WithLength(kDiscover, 0), {}, WalkEnd::Rejected},
        {"two frames in order", Concat({kDiscover, reply}), {kDiscover, reply}, WalkEnd::Complete},
        {"bad check byte drops it and the rest",
         Concat({reply, WithCheckByte(kDiscover, 0x00), kDiscover}),
         {reply},
         WalkEnd::Rejected},
        {"last frame declares more than remains",
         Concat({kDiscover, Bytes(reply.begin(), reply.end() - 1)}),
         {kDiscover},
         WalkEnd::Rejected},
        {"fewer than 11 bytes after a frame", Concat({kDiscover, Bytes(10, 0x55)}), {kDiscover}, WalkEnd::Rejected},
        {"start bytes are not examined", zeroStart, {zeroStart}, WalkEnd::Complete},
        {"one byte", {0x55}, {}, WalkEnd::Rejected},
    };
}

TEST(WalkFrames, HandsOnValidFramesInOrderAndStopsAtTheFirstRejected) {
    for (const auto& c : WalkCases()) {
        std::vector<Bytes> seen;
        const auto result = WalkFrames(c.datagram, [&](std::span<const std::uint8_t> f) {
            seen.emplace_back(f.begin(), f.end());
            return true;
        });
        EXPECT_EQ(seen, c.handedOn) << c.name;
        EXPECT_EQ(result.end, c.end) << c.name;
        EXPECT_EQ(result.frames, c.handedOn.size()) << c.name;
    }
}

TEST(WalkFrames, VisitorCanDropTheRest) {
    const Bytes datagram = Concat({kDiscover, kDiscover, kDiscover});
    int seen = 0;
    const auto result = WalkFrames(datagram, [&](std::span<const std::uint8_t>) { return ++seen < 2; });
    EXPECT_EQ(seen, 2);
    EXPECT_EQ(result.end, WalkEnd::Stopped);
    EXPECT_EQ(result.endOffset, 22u);
}

}  // namespace
