// The terminal frame: three start bytes, four fill bytes, a big-endian length L
// (command byte plus data), the command byte, the data and a check byte that is
// the XOR of everything from the first fill byte through the last data byte.
//
// Pure functions over byte buffers, shared by the link library, the simulated
// terminal and the tools.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "wire/byte_io.h"

namespace ostrabel::frame {

inline constexpr std::uint8_t kStart[3] = {0x55, 0x55, 0x7E};
inline constexpr std::uint8_t kFill = 0xFF;
inline constexpr Field kStartField{0, 3};
inline constexpr Field kFillField{3, 4};
inline constexpr std::size_t kLengthOffset = 7;
inline constexpr std::size_t kCommandOffset = 9;
inline constexpr std::size_t kDataOffset = 10;
// The check byte covers everything from the first fill byte through the last
// data byte.
inline constexpr std::size_t kCheckedFrom = kFillField.offset;
// Header (start, fill, length) plus command byte plus check byte.
inline constexpr std::size_t kOverhead = 11;
inline constexpr std::size_t kMinFrameSize = kOverhead;

// The size of the frame whose length field holds `length`: the bytes before
// the command byte, `length` bytes from the command byte on, the check byte.
constexpr std::size_t FrameSizeForLength(std::size_t length) { return kCommandOffset + length + 1; }

// Received frames carry 1 <= L <= 1190, so a frame is at most 1200 bytes long
// and always fits the data field of a datagram record.
inline constexpr std::uint16_t kMaxReceivedLength = 1190;
inline constexpr std::size_t kMaxReceivedFrameSize = FrameSizeForLength(kMaxReceivedLength);

// The XOR of `count` bytes from `data`; 0 for a count of 0 or less.
std::uint8_t XorSum(const std::uint8_t* data, int count);

// The check byte that belongs at the end of `frame`: the XOR of its bytes
// from the first fill byte through the one before its last.  0 for a span
// too short to hold a check byte after the fill bytes.
std::uint8_t CheckByte(std::span<const std::uint8_t> frame);

// The value of the length field of the frame at `offset`, or nullopt when
// the field does not lie inside `bytes`.
inline std::optional<std::uint16_t> LengthField(std::span<const std::uint8_t> bytes, std::size_t offset = 0) {
    return offset > bytes.size() ? std::nullopt : ByteReader(bytes.subspan(offset)).Be16(kLengthOffset);
}

// Total size of the frame that carries `dataLength` data bytes.
constexpr std::size_t FrameSize(std::size_t dataLength) { return dataLength + kOverhead; }

// Writes the frame of `command` with `data` into `out` and returns its size,
// or 0 when it does not fit `out` or the length field.
std::size_t BuildFrame(std::uint8_t command, std::span<const std::uint8_t> data, std::span<std::uint8_t> out);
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
        // A valid frame holds its length field.
        const std::size_t size = FrameSizeForLength(LengthField(datagram, offset).value_or(0));
        ++frames;
        if (!visit(datagram.subspan(offset, size))) {
            return {WalkEnd::Stopped, frames, offset + size};
        }
        offset += size;
    }
    return {WalkEnd::Complete, frames, offset};
}

}  // namespace ostrabel::frame
