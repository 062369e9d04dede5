#include "frame.h"

#include <algorithm>

namespace ostrabel::frame {

std::uint8_t XorSum(const std::uint8_t* data, int count) {
    std::uint8_t sum = 0;
    for (int i = 0; i < count; ++i) {
        sum ^= data[i];
    }
    return sum;
}

std::size_t BuildFrame(std::uint8_t command, std::span<const std::uint8_t> data,
                       std::span<std::uint8_t> out) {
    const std::size_t size = FrameSize(data.size());
    if (size > out.size() || data.size() + 1 > 0xFFFF) {
        return 0;
    }
    std::copy(std::begin(kStart), std::end(kStart), out.begin());
    std::fill_n(out.begin() + 3, 4, kFill);
    WriteBe16(out.data() + kLengthOffset, static_cast<std::uint16_t>(data.size() + 1));
    out[kCommandOffset] = command;
    std::copy(data.begin(), data.end(), out.begin() + kDataOffset);
    out[kDataOffset + data.size()] = XorSum(out.data() + 3, static_cast<int>(data.size() + 7));
    return size;
}

std::vector<std::uint8_t> BuildFrame(std::uint8_t command, std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> frame(FrameSize(data.size()));
    frame.resize(BuildFrame(command, data, frame));
    return frame;
}

FrameCheck CheckFrameAt(std::span<const std::uint8_t> datagram, std::size_t offset) {
    const std::size_t n = datagram.size();
    if (offset + kMinFrameSize > n) {
        return FrameCheck::TooShort;
    }
    const std::uint8_t* p = datagram.data() + offset;
    const std::uint16_t length = ReadBe16(p + kLengthOffset);
    if (length == 0 || length > kMaxReceivedLength) {
        return FrameCheck::BadLength;
    }
    if (offset + length + 10u > n) {
        return FrameCheck::Truncated;
    }
    if (XorSum(p + 3, length + 6) != p[length + 9]) {
        return FrameCheck::BadCheckByte;
    }
    return FrameCheck::Valid;
}

}  // namespace ostrabel::frame
