#include "link_session.h"

#include <exception>

#include "datagram.h"
#include "ipv4.h"
#include "platform/tool_system.h"
#include "version.h"
#include "wire.h"

namespace ostrabel::cli {
using wire::kLinkPort;

std::unique_ptr<LinkSession> LinkSession::Start(std::string& error, const std::string& interfaceName) {
    if (!interfaceName.empty()) {
        if (!HasNetworkInterface(interfaceName)) {
            error = "--interface: this machine has no network interface named " + interfaceName;
            return nullptr;
        }
        // The link reads the interface from its environment when it starts.
        SetEnvironment("OSTRABEL_INTERFACE", interfaceName);
    }
    std::unique_ptr<LinkSession> session(new LinkSession);
    try {
        session->endpoint_ = std::make_unique<CDatagram>(nullptr);
    } catch (const std::exception& e) {
        error = std::string("cannot open the link: ") + e.what();
        return nullptr;
    }
    session->endpoint_->SetFrameTap(session.get());
    // "127.0.0.1" is the link's name for all local interfaces.
    if (session->endpoint_->StartServerListen("127.0.0.1", kLinkPort) != 1) {
        const std::string why = WhyPortUnavailable(kLinkPort);
        error = "cannot listen on UDP port 5002" + (why.empty() ? std::string() : ": " + why);
        return nullptr;
    }
    return session;
}

LinkSession::~LinkSession() {
    // Ends the receive thread before the tap that it calls goes away.
    if (endpoint_) {
        endpoint_->StopServerListen();
        endpoint_.reset();
    }
}

std::optional<std::string> LinkSession::Broadcast(std::span<const std::uint8_t> frame) {
    return endpoint_->BroadcastNow(frame, kLinkPort);
}

void LinkSession::OnFrame(std::span<const std::uint8_t> frame, const platform::Ipv4Endpoint& sender) {
    char text[kMaxIpv4TextLength];
    const std::size_t length = FormatIpv4(sender.address, text);
    HeardFrame heard{std::string(text, length), sender.port, {frame.begin(), frame.end()}};
    bool wake = false;
    {
        std::lock_guard lock(mutex_);
        if (inbox_.size() >= kMaxHeldFrames) {
            ++dropped_;
            return;
        }
        inbox_.push_back(std::move(heard));
        wake = waiting_ > 0;
    }
    // Ten thousand answers in a few milliseconds: a wake-up for each would
    // slow this thread down while nobody waits for them.
    if (wake) {
        arrived_.notify_all();
    }
}

void LinkSession::Forget() {
    std::lock_guard lock(mutex_);
    inbox_.clear();
    inbox_.shrink_to_fit();
    dropped_ = 0;
}

std::vector<HeardFrame> LinkSession::Collect(
    Clock::time_point until, const std::function<bool(const std::vector<HeardFrame>&)>& enough) {
    std::unique_lock lock(mutex_);
    ++waiting_;
    while (Clock::now() < until && !(enough && enough(inbox_))) {
        const std::size_t before = inbox_.size();
        arrived_.wait_until(lock, until, [&] { return inbox_.size() != before; });
    }
    --waiting_;
    return inbox_;
}

std::vector<HeardFrame> LinkSession::Take() {
    std::vector<HeardFrame> taken;
    std::lock_guard lock(mutex_);
    taken.swap(inbox_);
    return taken;
}

std::size_t LinkSession::dropped() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

int LinkSession::ReceiveBufferGranted() const { return endpoint_->ReceiveBufferGranted(); }

std::string LinkVersion() { return kVersionText; }

}  // namespace ostrabel::cli
