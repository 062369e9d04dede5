// The command exchange, all of it on the owner thread: the command frame is
// handed to the send thread, and the wait runs the owner thread's loop until
// the endpoint window delivers a reply or the reply timer fires.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <span>

#include "src/datagram.h"
#include "wire/frame.h"
#include "src/platform/owner_loop.h"

namespace ostrabel {

namespace {

using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::milliseconds;

// A reply frame's data begin with the status byte; the command's result bytes
// follow it.
constexpr std::size_t kStatusOffset = frame::kDataOffset;
constexpr std::size_t kResultOffset = kStatusOffset + 1;
// The length of a reply that carries no result bytes: the frame's overhead
// and the status byte.
constexpr std::int64_t kReplyWithoutResults = frame::kOverhead + 1;

// Counts the waits in progress for as long as one of them runs.
class DepthGuard {
public:
    explicit DepthGuard(int& depth) : depth_(depth) { ++depth_; }
    ~DepthGuard() { --depth_; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;

private:
    int& depth_;
};

}  // namespace

std::int32_t CDatagram::SendCommand(std::int32_t command, const std::uint8_t* data, std::int32_t length,
                                    std::uint8_t* replyData, std::int32_t replyLength) {
    // The wait runs the owner thread's loop; on any other thread it would
    // wait on a loop that it cannot run.
    if (!IsOwnerThread()) {
        return StatusNoReply;
    }
    if (length < 0 || length > kMaxCommandData || (length > 0 && data == nullptr)) {
        return StatusNoReply;
    }
    std::uint8_t frameBuffer[kCommandFrameBuffer] = {};
    const std::size_t frameSize =
        frame::BuildFrame(static_cast<std::uint8_t>(command & 0xFF),
                          std::span<const std::uint8_t>(data, static_cast<std::size_t>(length)), frameBuffer);

    // With waiting off the reply slot holds whatever came last, which says
    // nothing about this command: report "no reply" and copy nothing.
    const bool waits = m_commandIsWait != 0;
    if (SendAndWait(frameBuffer, static_cast<std::int32_t>(frameSize)) == 0 || !waits) {
        return StatusNoReply;
    }
    return ReadStoredReply(m_reply, m_replyLength, replyData, replyLength);
}

std::uint8_t CDatagram::ReadStoredReply(std::span<const std::uint8_t, kReplySlotSize> reply, std::uint32_t replyLength,
                                        std::uint8_t* replyData, std::int32_t replyDataLength) {
    const std::uint8_t status = reply[kStatusOffset];
    // Copy only when the terminal accepted the command and sent exactly as
    // many result bytes as the caller expects.  A length beyond the slot
    // cannot describe what the slot holds.
    const std::int64_t resultBytes = static_cast<std::int64_t>(replyLength) - kReplyWithoutResults;
    if (status == StatusSuccess && replyDataLength >= 1 && resultBytes == replyDataLength &&
        replyLength <= reply.size() && replyData != nullptr) {
        std::memcpy(replyData, reply.data() + kResultOffset, static_cast<std::size_t>(replyDataLength));
    }
    return status;
}

std::int32_t CDatagram::SendAndWait(const std::uint8_t* frame, std::int32_t length) {
    if (!m_endpoint.IsListening() || length < 1 || length > RECORD_DATA_SIZE) {
        return 0;
    }
    RecordBlock block = RecordForTarget(std::span<const std::uint8_t>(frame, static_cast<std::size_t>(length)));
    if (!block) {
        return 0;
    }
    m_endpoint.Post(block);  // a refused block is freed at the end of scope

    if (m_commandIsWait == 0) {
        m_waitState = WaitState::Idle;
        return 1;
    }
    // One deadline ends the wait: the loop below sleeps no longer than to it.
    m_waitState = WaitState::Waiting;
    const Clock::time_point deadline = Clock::now() + Milliseconds(std::max(m_waitTimeMs, kMinReplyWaitMs));
    {
        DepthGuard inWait(m_waitDepth);
        // A request to end the owner thread's own loop that the pumps meet
        // is the program's: it goes back to the loop when the wait ends.
        const owner_loop::WaitScope wait;
        // A reply from the LAN often comes within the first moments: until
        // then the loop is run again at once, so that the reply does not
        // have to wake this thread (kReplyLook).  A pass that ends the wait
        // there ends it for good.
        const bool ended = m_replyLook.For([this] {
            PumpMessages();
            return m_waitState != WaitState::Waiting;
        });
        while (!ended) {
            PumpMessages();
            if (m_waitState != WaitState::Waiting) {
                break;
            }
            if (Clock::now() >= deadline) {
                m_waitState = WaitState::TimedOut;
                break;
            }
            // Sleeps in the owner thread's loop until a reply, the deadline
            // or any other work of that loop comes.
            m_window->WaitForActivity(deadline);
        }
    }
    const WaitState ended = m_waitState;
    m_waitState = WaitState::Idle;
    return ended == WaitState::Replied ? 1 : 0;
}

void CDatagram::PumpMessages() { m_window->PumpPending(); }

void CDatagram::OnReply(ByteBlock frame) {
    StoreReply(frame.bytes.get(), static_cast<std::uint32_t>(frame.size));
    frame.bytes.reset();
    m_waitState = WaitState::Replied;
}

void CDatagram::StoreReply(const std::uint8_t* frame, std::uint32_t length) {
    std::memset(m_reply, 0, sizeof m_reply);
    m_replyLength = length;
    std::memcpy(m_reply, frame, std::min<std::size_t>(length, sizeof m_reply));
}

}  // namespace ostrabel
