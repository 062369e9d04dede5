#include "link_session.h"

#include "endpoint.h"
#include "ipv4.h"
#include "platform/tool_system.h"
#include "version.h"
#include "wire.h"

namespace ostrabel::cli {
using wire::kLinkPort;

std::unique_ptr<LinkSession> LinkSession::Start(std::string& error, const std::string& interfaceName) {
    if (!interfaceName.empty() && !HasNetworkInterface(interfaceName)) {
        error = "--interface: this machine has no network interface named " + interfaceName;
        return nullptr;
    }
    std::unique_ptr<LinkSession> session(new LinkSession);
    EndpointOptions options;
    options.local = {kAnyAddress, kLinkPort};
    options.onlyInterface = interfaceName;
    if (!session->endpoint_.Start(session->inbox_, options)) {
        const std::string why = WhyPortUnavailable(kLinkPort);
        error = "cannot listen on UDP port 5002" + (why.empty() ? std::string() : ": " + why);
        return nullptr;
    }
    return session;
}

LinkSession::~LinkSession() { endpoint_.Stop(); }

std::optional<std::string> LinkSession::Broadcast(std::span<const std::uint8_t> frame) {
    return endpoint_.BroadcastNow(frame, kLinkPort);
}

void LinkSession::Inbox::OnFrame(const ReceivedFrame& frame) {
    char text[kMaxIpv4TextLength];
    const std::size_t length = FormatIpv4(frame.sender().address, text);
    const auto bytes = frame.bytes();
    HeardFrame heard{std::string(text, length), frame.sender().port, {bytes.begin(), bytes.end()},
                     frame.arrivalInterface()};
    bool wake = false;
    {
        std::lock_guard lock(mutex);
        if (frames.size() >= kMaxHeldFrames) {
            ++dropped;
            return;
        }
        frames.push_back(std::move(heard));
        wake = waiting > 0;
    }
    // Ten thousand answers in a few milliseconds: a wake-up for each would
    // slow this thread down while nobody waits for them.
    if (wake) {
        arrived.notify_all();
    }
}

void LinkSession::Forget() {
    Inbox& in = *inbox_;
    std::lock_guard lock(in.mutex);
    in.frames.clear();
    in.frames.shrink_to_fit();
    in.dropped = 0;
}

std::vector<HeardFrame> LinkSession::Collect(
    Clock::time_point until, const std::function<bool(const std::vector<HeardFrame>&)>& enough) {
    Inbox& in = *inbox_;
    std::unique_lock lock(in.mutex);
    ++in.waiting;
    while (Clock::now() < until && !(enough && enough(in.frames))) {
        const std::size_t before = in.frames.size();
        in.arrived.wait_until(lock, until, [&] { return in.frames.size() != before; });
    }
    --in.waiting;
    return in.frames;
}

std::vector<HeardFrame> LinkSession::Take() {
    std::vector<HeardFrame> taken;
    std::lock_guard lock(inbox_->mutex);
    taken.swap(inbox_->frames);
    return taken;
}

std::size_t LinkSession::dropped() const {
    std::lock_guard lock(inbox_->mutex);
    return inbox_->dropped;
}

int LinkSession::ReceiveBufferGranted() const { return endpoint_.ReceiveBufferGranted(); }

std::string LinkVersion() { return kVersionText; }

}  // namespace ostrabel::cli
