// The tool's use of the link: the endpoint of the link library's core, made
// and used on the main thread, with a tap that hands over every valid frame
// that arrives together with the address and port it came from.  That is
// what lets the tool tie each answer to the terminal it addressed, which the
// library's exports, taking the next frame from anyone as the reply, cannot.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "discovery.h"
#include "frame_tap.h"

namespace ostrabel {
class CDatagram;
}

namespace ostrabel::cli {

class LinkSession final : private FrameTap {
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

    // Frames that did not fit the inbox (a flood) since the last Forget.
    std::size_t dropped() const;

    // The receive buffer, in bytes as the system reports them, that the
    // link's socket was granted; 0 when unknown.
    int ReceiveBufferGranted() const;

private:
    LinkSession() = default;
    void OnFrame(std::span<const std::uint8_t> frame, const platform::Ipv4Endpoint& sender) override;

    // Bounds what a flood can make the tool hold.
    static constexpr std::size_t kMaxHeldFrames = 1 << 18;

    std::unique_ptr<CDatagram> endpoint_;
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<HeardFrame> inbox_;
    std::size_t dropped_ = 0;
    // Threads waiting in Collect: only they need a wake-up per frame.
    int waiting_ = 0;
};

// The link's version text.
std::string LinkVersion();

}  // namespace ostrabel::cli
