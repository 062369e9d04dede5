// The tool's use of the link: the endpoint of the link library's core, made
// and used on the main thread, with a sink of its own that keeps every valid
// frame that arrives together with the address and port it came from.  That
// is what lets the tool tie each answer to the terminal it addressed, which
// the library's exports, taking the next frame from anyone as the reply,
// cannot.  The exports' façade is not involved: no callback, no reply wait,
// and no settling second; the session is ready once its threads say so.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "discovery.h"
#include "src/endpoint.h"

namespace ostrabel::cli {

class FrameLog;

class LinkSession final {
public:
    using Clock = std::chrono::steady_clock;

    // Listens on UDP port 5002 of every interface.  On failure returns null
    // and puts a message for the user into `error`.  `interfaceName`, when
    // not empty, keeps the link's broadcasts to that network interface.
    static std::unique_ptr<LinkSession> Start(std::string& error, const std::string& interfaceName = {});
    ~LinkSession();
    LinkSession(const LinkSession&) = delete;
    LinkSession& operator=(const LinkSession&) = delete;

    // Sends `frame` to every terminal at once.  Nothing when the system took
    // it; otherwise the system's reason, and nothing went out.
    std::optional<std::string> Broadcast(std::span<const std::uint8_t> frame);

    // Forgets the frames heard so far: none of them can answer what is sent
    // next.
    void Forget();

    // The frames heard since the last Forget, after waiting until `until`, or
    // until `enough` holds for them.
    std::vector<HeardFrame> Collect(Clock::time_point until,
                                    const std::function<bool(const std::vector<HeardFrame>&)>& enough = {});

    // The frames heard since the last Take or Forget, which leave the inbox.
    // Does not wait: a caller that looks now and then costs the receive
    // thread no wake-up per frame.
    std::vector<HeardFrame> Take();

    // Frames from these senders keep a share of the inbox of their own, so
    // that a flood from anywhere else (forged senders included) cannot crowd
    // them out: the addressed terminal, or every terminal found so far.  With
    // `add`, the addresses join those watched already.
    void Watch(const std::vector<std::string>& addresses, bool add = false);

    // Frames that did not fit the inbox (a flood) since the last
    // TakeDropped or Forget.
    std::size_t dropped() const;
    // "1200 frame(s) dropped in a flood, not read: 900 from 198.18.1.2, ..."
    // for the frames dropped since the last call, which it forgets; empty
    // when none was.
    std::string TakeDropped();

    // The receive buffer, in bytes as the system reports them, that the
    // link's socket was granted; 0 when unknown.
    int ReceiveBufferGranted() const;
    // What the link asked the system for.
    int ReceiveBufferAsked() const;

    // From now on every frame sent and heard goes to `log` too (null:
    // none), which outlives the session.
    void SetLog(FrameLog* log);

private:
    // What the receive thread fills and the main thread empties.
    class Inbox final : public FrameSink {
    public:
        void OnFrame(const ReceivedFrame& frame) override;

        // Bounds what a flood can make the tool hold between two looks of
        // its caller (a few milliseconds): frames of one sender, and bytes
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
        // Threads waiting in Collect: only they need a wake-up per frame.
        int waiting = 0;
        // Set on the main thread while the receive thread may be reading it.
        std::atomic<FrameLog*> log{nullptr};
    };

    LinkSession() = default;

    std::shared_ptr<Inbox> inbox_ = std::make_shared<Inbox>();
    Endpoint endpoint_;
    std::string interfaceName_;  // --interface, for the log
};

// The link's version text.
std::string LinkVersion();

}  // namespace ostrabel::cli
