// The frame walk over one received datagram, against the step-by-step walk
// of reference_walk.h: both must find the same frames at the same offsets and
// end at the same place.  A walk whose visitor drops the rest after some
// frame, and the frame builder's output, are checked on the same input.
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "wire/frame.h"
#include "fuzz_check.h"
#include "reference_walk.h"

namespace {

namespace frame = ostrabel::frame;
namespace fuzz = ostrabel::fuzz;

using fuzz::ReferenceWalk;
using fuzz::WalkByTheRules;

void CheckFullWalk(std::span<const std::uint8_t> datagram, const ReferenceWalk& expected) {
    std::vector<std::pair<std::size_t, std::size_t>> seen;
    const auto result = frame::WalkFrames(datagram, [&](std::span<const std::uint8_t> f) {
        // Every frame handed on lies inside the datagram and passes the
        // single-frame check where it starts.
        FUZZ_CHECK(f.data() >= datagram.data());
        FUZZ_CHECK(f.data() + f.size() <= datagram.data() + datagram.size());
        const auto offset = static_cast<std::size_t>(f.data() - datagram.data());
        FUZZ_CHECK(frame::CheckFrameAt(datagram, offset) == frame::FrameCheck::Valid);
        FUZZ_CHECK(f.size() >= frame::kMinFrameSize && f.size() <= frame::kMaxReceivedFrameSize);
        seen.emplace_back(offset, f.size());
        return true;
    });
    FUZZ_CHECK(seen == expected.frames);
    FUZZ_CHECK(result.frames == expected.frames.size());
    FUZZ_CHECK(result.endOffset == expected.end);
    FUZZ_CHECK((result.end == frame::WalkEnd::Complete) == expected.complete);
    FUZZ_CHECK(result.end != frame::WalkEnd::Stopped);
    if (!expected.complete) {
        FUZZ_CHECK(frame::CheckFrameAt(datagram, result.endOffset) != frame::FrameCheck::Valid);
    }
}

// A visitor that drops the rest after its `stopAfter`-th frame sees exactly
// that many frames, and the walk ends right behind the last one.
void CheckStoppedWalk(std::span<const std::uint8_t> datagram, const ReferenceWalk& expected, std::size_t stopAfter) {
    if (stopAfter == 0 || stopAfter > expected.frames.size()) {
        return;
    }
    std::size_t visits = 0;
    const auto result = frame::WalkFrames(datagram, [&](std::span<const std::uint8_t>) {
        ++visits;
        return visits < stopAfter;
    });
    const auto& last = expected.frames[stopAfter - 1];
    FUZZ_CHECK(visits == stopAfter);
    FUZZ_CHECK(result.end == frame::WalkEnd::Stopped);
    FUZZ_CHECK(result.frames == stopAfter);
    FUZZ_CHECK(result.endOffset == last.first + last.second);
}

// Whatever the command and data (up to the 1189 data bytes that a received
// frame can carry), a built frame is accepted whole, alone in its datagram.
void CheckBuiltFrame(std::span<const std::uint8_t> input) {
    if (input.empty()) {
        return;
    }
    const std::uint8_t command = input[0];
    auto data = input.subspan(1);
    if (data.size() > frame::kMaxReceivedLength - 1u) {
        data = data.first(frame::kMaxReceivedLength - 1u);
    }
    const auto built = frame::BuildFrame(command, data);
    FUZZ_CHECK(built.size() == frame::FrameSize(data.size()));
    FUZZ_CHECK(built[frame::kCommandOffset] == command);
    FUZZ_CHECK(frame::LengthField(built) == data.size() + 1);
    const auto walk = WalkByTheRules(built.data(), built.size());
    FUZZ_CHECK(walk.complete && walk.frames.size() == 1);
    FUZZ_CHECK(frame::CheckFrameAt(built, 0) == frame::FrameCheck::Valid);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> datagram(data, size);
    const ReferenceWalk expected = WalkByTheRules(data, size);
    CheckFullWalk(datagram, expected);
    CheckStoppedWalk(datagram, expected, size == 0 ? 0 : 1u + data[size - 1] % 4u);
    CheckBuiltFrame(datagram);
    FUZZ_CHECK(frame::XorSum(data, 0) == 0);
    FUZZ_CHECK(frame::XorSum(data, -1) == 0);
    return 0;
}
