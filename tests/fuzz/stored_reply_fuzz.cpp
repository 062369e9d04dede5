// SendCommand's reading of the reply frame stored for it: the status byte and
// the rule by which result bytes are copied (status 8, at least one expected,
// exactly that many carried, a buffer given).  The slot is filled the way the
// owner thread stores a handed-over frame: cleared, then the frame's bytes.
//
// Input: the expected number of result bytes (two bytes, high first, taken as
// a signed 16-bit value), then the stored frame.  The frame's length is the
// stored length as long as it fits the slot; longer inputs keep their first
// bytes and claim more.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>

#include "src/datagram.h"
#include "fuzz_check.h"
#include "ostrabel/ostrabel.h"

namespace {

using ostrabel::CDatagram;
constexpr std::size_t kSlot = CDatagram::kReplySlotSize;
constexpr std::uint8_t kUntouched = 0xA5;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const auto expected = static_cast<std::int16_t>(static_cast<std::uint16_t>(data[0] << 8 | data[1]));
    const std::uint8_t* frame = data + 2;
    const std::size_t frameSize = size - 2;

    std::uint8_t slot[kSlot] = {};
    std::memcpy(slot, frame, std::min(frameSize, kSlot));
    const auto storedLength = static_cast<std::uint32_t>(frameSize);

    // A buffer of exactly the expected size, so that any write past it shows;
    // a null buffer when none is expected, as a caller without one passes.
    const std::size_t bufferSize = expected > 0 ? static_cast<std::size_t>(expected) : 0;
    const auto buffer = std::make_unique<std::uint8_t[]>(bufferSize);
    std::memset(buffer.get(), kUntouched, bufferSize);
    std::uint8_t* replyData = bufferSize > 0 ? buffer.get() : nullptr;

    const std::uint8_t status = CDatagram::ReadStoredReply(slot, storedLength, replyData, expected);
    FUZZ_CHECK(status == slot[10]);

    // A stored length beyond the slot cannot describe what the slot holds.
    const bool copies = status == StatusSuccess && expected >= 1 && storedLength <= kSlot &&
                        static_cast<std::int64_t>(storedLength) - 12 == expected;
    for (std::size_t i = 0; i < bufferSize; ++i) {
        FUZZ_CHECK(buffer[i] == (copies ? slot[11 + i] : kUntouched));
    }
    // With a null buffer nothing is written anywhere, whatever the reply says.
    const std::uint8_t again = CDatagram::ReadStoredReply(slot, storedLength, nullptr, expected);
    FUZZ_CHECK(again == status);
    return 0;
}
