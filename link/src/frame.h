// The terminal frame: three start bytes, four fill bytes, a big-endian length L
// (command byte plus data), the command byte, the data and a check byte that is
// the XOR of everything from the first fill byte through the last data byte.
//
// Pure functions over byte buffers, shared by the link library, the simulated
// terminal and the tools.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ostrabel::frame {

inline constexpr std::uint8_t kStart[3] = {0x55, 0x55, 0x7E};
inline constexpr std::uint8_t kFill = 0xFF;
inline constexpr std::size_t kLengthOffset = 7;
inline constexpr std::size_t kCommandOffset = 9;
inline constexpr std::size_t kDataOffset = 10;
// Header (start, fill, length) plus command byte plus check byte.
inline constexpr std::size_t kOverhead = 11;
inline constexpr std::size_t kMinFrameSize = kOverhead;
// Received frames carry 1 <= L <= 1190, so a frame is at most 1200 bytes long
// and always fits the data field of a datagram record.
inline constexpr std::uint16_t kMaxReceivedLength = 1190;
inline constexpr std::size_t kMaxReceivedFrameSize = kMaxReceivedLength + 10u;

inline std::uint16_t ReadBe16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

inline void WriteBe16(std::uint8_t* p, std::uint16_t value) {
    p[0] = static_cast<std::uint8_t>(value >> 8);
    p[1] = static_cast<std::uint8_t>(value & 0xFF);
}

// The XOR of `count` bytes from `data`; 0 for a count of 0 or less.
std::uint8_t XorSum(const std::uint8_t* data, int count);

// Total size of the frame that carries `dataLength` data bytes.
constexpr std::size_t FrameSize(std::size_t dataLength) { return dataLength + kOverhead; }

// Writes the frame of `command` with `data` into `out` and returns its size,
// or 0 when it does not fit `out` or the length field.
std::size_t BuildFrame(std::uint8_t command, std::span<const std::uint8_t> data,
                       std::span<std::uint8_t> out);
std::vector<std::uint8_t> BuildFrame(std::uint8_t command, std::span<const std::uint8_t> data);

// How the walk over one datagram ended.
enum class WalkEnd {
    Complete,  // every byte belonged to a valid frame
    Rejected,  // a frame was rejected; it and the rest were dropped
    Stopped,   // the visitor asked to drop the rest
};

struct WalkResult {
    WalkEnd end;
    std::size_t frames;     // valid frames handed to the visitor
    std::size_t endOffset;  // offset of the rejected frame, or of the end
};

// Why a frame at some offset is rejected, if it is.
enum class FrameCheck { Valid, TooShort, BadLength, Truncated, BadCheckByte };

// Checks the frame that starts at `offset` of `datagram` by the receive rules:
// at least 11 bytes left, 1 <= L <= 1190, wholly inside the datagram, right
// check byte.  The start bytes are not examined.
FrameCheck CheckFrameAt(std::span<const std::uint8_t> datagram, std::size_t offset);

// Walks the frames that lie back to back in one received datagram.  Each valid
// frame goes to `visit(std::span<const std::uint8_t> frame)`, in order; the
// visitor returns false to drop the rest of the datagram.  The walk ends at the
// first rejected frame and drops everything from there on.
template <typename Visitor>
WalkResult WalkFrames(std::span<const std::uint8_t> datagram, Visitor&& visit) {
    std::size_t offset = 0;
    std::size_t frames = 0;
    while (offset < datagram.size()) {
        if (CheckFrameAt(datagram, offset) != FrameCheck::Valid) {
            return {WalkEnd::Rejected, frames, offset};
        }
        const std::size_t size = ReadBe16(datagram.data() + offset + kLengthOffset) + 10u;
        ++frames;
        if (!visit(datagram.subspan(offset, size))) {
            return {WalkEnd::Stopped, frames, offset + size};
        }
        offset += size;
    }
    return {WalkEnd::Complete, frames, offset};
}

}  // namespace ostrabel::frame
