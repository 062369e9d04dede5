#include "wire/frame.h"

#include <algorithm>

namespace ostrabel::frame {

std::uint8_t XorSum(const std::uint8_t* data, int count) {
    std::uint8_t sum = 0;
    for (int i = 0; i < count; ++i) {
        sum ^= data[i];
    }
    return sum;
}

std::uint8_t CheckByte(std::span<const std::uint8_t> frame) {
    if (frame.size() <= kCheckedFrom) {
        return 0;
    }
    const auto checked = frame.subspan(kCheckedFrom, frame.size() - kCheckedFrom - 1);
    return XorSum(checked.data(), static_cast<int>(checked.size()));
}

std::size_t BuildFrame(std::uint8_t command, std::span<const std::uint8_t> data, std::span<std::uint8_t> out) {
    const std::size_t size = FrameSize(data.size());
    if (size > out.size() || data.size() + 1 > 0xFFFF) {
        return 0;
    }
    const auto frame = out.first(size);
    ByteWriter writer(frame);
    writer.Bytes(kStartField, kStart);
    for (std::size_t i = 0; i < kFillField.width; ++i) {
        writer.U8(kFillField.offset + i, kFill);
    }
    writer.Be16(kLengthOffset, static_cast<std::uint16_t>(data.size() + 1))
        .U8(kCommandOffset, command)
        .Bytes({kDataOffset, data.size()}, data);
    writer.U8(size - 1, CheckByte(frame));
    return writer.ok() ? size : 0;
}

std::vector<std::uint8_t> BuildFrame(std::uint8_t command, std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> frame(FrameSize(data.size()));
    frame.resize(BuildFrame(command, data, frame));
    return frame;
}

FrameCheck CheckFrameAt(std::span<const std::uint8_t> datagram, std::size_t offset) {
    if (!Fits(datagram.size(), offset, kMinFrameSize)) {
        return FrameCheck::TooShort;
    }
    const std::uint16_t length = LengthField(datagram, offset).value_or(0);
    if (length == 0 || length > kMaxReceivedLength) {
        return FrameCheck::BadLength;
    }
    const auto frame = ByteReader(datagram).Bytes({offset, FrameSizeForLength(length)});
    if (!frame) {
        return FrameCheck::Truncated;
    }
    if (CheckByte(*frame) != frame->back()) {
        return FrameCheck::BadCheckByte;
    }
    return FrameCheck::Valid;
}

}  // namespace ostrabel::frame
