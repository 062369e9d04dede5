// The core's real session: the endpoint of the link library's core, made and
// used on the front end's thread, with a sink of its own that keeps every
// valid frame that arrives together with the address and port it came from.
// That is what lets the core tie each answer to the terminal it addressed,
// which the library's exports, taking the next frame from anyone as the
// reply, cannot.  The exports' façade is not involved: no callback, no reply
// wait, and no settling second; the session is ready once its threads say so.
// The library ostrabel_ops_link, linked by the front ends; the core itself
// knows only the contract (ops/session.h).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "src/endpoint.h"
#include "ops/session.h"

namespace ostrabel::ops {

// Told of every frame that the session sends and of every frame it keeps
// (a flood's dropped frames are counted, not told), from the front end's
// thread and from the link's receive thread: a run's record, in order (a
// request before its answers, a frame before the front end can take it).
// Told under the session's lock: a recorder never calls the session.
class FrameRecorder {
public:
    virtual ~FrameRecorder() = default;
    // A frame broadcast by `interfaceName` (empty: by every interface).
    virtual void OnSent(std::span<const std::uint8_t> frame, const std::string& interfaceName) = 0;
    virtual void OnReceived(std::span<const std::uint8_t> frame, const std::string& address, std::uint16_t port) = 0;
};

class LinkSession final : public Session {
public:
    // Listens on UDP port 5002 of every interface.  On failure returns null
    // and puts a message for the user into `error`.  `interfaceName`, when
    // not empty, keeps the link's broadcasts to that network interface.
    static std::unique_ptr<LinkSession> Start(std::string& error, const std::string& interfaceName = {});
    ~LinkSession() override;
    LinkSession(const LinkSession&) = delete;
    LinkSession& operator=(const LinkSession&) = delete;

    std::optional<std::string> Broadcast(std::span<const std::uint8_t> frame) override;
    std::vector<HeardFrame> Take() override;
    // Frames that arrive while nobody waits wake nobody; a wait returns at
    // most once per kLookEvery while frames keep coming, so that ten
    // thousand answers cost the receive thread no wake-up each.
    void WaitUntil(Clock::time_point deadline) override;
    Clock::time_point Now() const override { return Clock::now(); }
    void Forget() override;
    void Watch(const std::vector<std::string>& addresses, bool add = false) override;
    DroppedFrames TakeDropped() override;
    std::optional<ReceiveFailure> ReceiveFailed() const override;
    int ReceiveBufferAsked() const override;
    int ReceiveBufferGranted() const override;
    std::vector<InterfaceNetwork> LocalNetworks() const override;
    std::vector<ProbeAnswer> ProbeAddresses(const std::vector<ProbeRequest>& requests,
                                            const ProbeSchedule& schedule) override;
    // Wakes a WaitUntil at once.
    void Interrupt() override;

    // From now on every frame sent and kept goes to `recorder` too (null:
    // none), which outlives the session.
    void SetRecorder(FrameRecorder* recorder);

    static constexpr std::chrono::milliseconds kLookEvery{5};

private:
    // What the receive thread fills and the front end's thread empties.
    class Inbox final : public FrameSink {
    public:
        void OnFrame(const ReceivedFrame& frame) override;
        // The first failure that persists is kept, and it wakes a waiter:
        // nothing more will come, so nobody waits for it in vain.
        void OnReceiveError(const ReceiveError& error) override;

        // Bounds what a flood can make the session hold between two looks
        // of the core (a few milliseconds): frames of one sender, and bytes
        // of all of them, once for the watched senders and once for all
        // others.  At most 2 x kMaxHeldBytes, however the LAN floods.
        static constexpr std::size_t kMaxHeldPerSender = 256;
        static constexpr std::size_t kMaxHeldBytes = 16u << 20;
        // Senders whose dropped frames are counted one by one; the rest as one.
        static constexpr std::size_t kMaxDroppedSenders = 1024;
        static std::size_t CostOf(std::size_t frameSize) { return frameSize + sizeof(HeardFrame) + 64; }

        // Empties what a look takes; under `mutex`.
        void ClearHeld();

        mutable std::mutex mutex;
        std::condition_variable arrived;
        std::vector<HeardFrame> frames;
        std::unordered_map<std::uint32_t, std::size_t> heldPerSender;
        std::size_t heldBytes = 0, heldWatchedBytes = 0;
        std::unordered_set<std::uint32_t> watched;
        std::size_t dropped = 0;
        std::unordered_map<std::uint32_t, std::size_t> droppedPerSender;
        std::size_t droppedElsewhere = 0;  // of senders beyond kMaxDroppedSenders
        // Whether a thread waits in WaitUntil for the first frame: only then
        // does a frame wake it.
        bool waiting = false;
        // Set by the receive thread once receiving keeps failing; for good.
        std::optional<ReceiveFailure> failure;
        // Set on the front end's thread while the receive thread may read it.
        std::atomic<FrameRecorder*> recorder{nullptr};
    };

    LinkSession() = default;

    std::shared_ptr<Inbox> inbox_ = std::make_shared<Inbox>();
    Endpoint endpoint_;
    std::string interfaceName_;  // --interface, for the record
    Clock::time_point lastLook_{};
};

// The link's version text.
std::string LinkVersion();

}  // namespace ostrabel::ops
