#include "ops/link/link_session.h"

#include <algorithm>
#include <thread>

#include "src/endpoint.h"
#include "wire/ipv4.h"
#include "ops/address_text.h"
#include "ops/platform/network_system.h"
#include "src/version.h"
#include "wire/wire.h"

namespace ostrabel::ops {
using wire::kLinkPort;

std::unique_ptr<LinkSession> LinkSession::Start(std::string& error, const std::string& interfaceName) {
    if (!interfaceName.empty() && !HasNetworkInterface(interfaceName)) {
        error = "--interface: this machine has no network interface named " + interfaceName;
        return nullptr;
    }
    std::unique_ptr<LinkSession> session(new LinkSession);
    session->interfaceName_ = interfaceName;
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
    FrameRecorder* recorder = inbox_->recorder.load();
    if (recorder == nullptr) {
        return endpoint_.BroadcastNow(frame, kLinkPort);
    }
    // An answer may arrive before the send returns.  The receive thread
    // records what it keeps under the inbox's lock, held here from the send
    // until the request is recorded, so that the record has the request
    // first.
    std::lock_guard lock(inbox_->mutex);
    auto why = endpoint_.BroadcastNow(frame, kLinkPort);
    if (!why) {
        recorder->OnSent(frame, interfaceName_);
    }
    return why;
}

void LinkSession::SetRecorder(FrameRecorder* recorder) { inbox_->recorder.store(recorder); }

namespace {

std::uint32_t KeyOf(const Ipv4Address& address) {
    return std::uint32_t{address[0]} << 24 | std::uint32_t{address[1]} << 16 | std::uint32_t{address[2]} << 8 |
           address[3];
}

std::string TextOf(std::uint32_t key) {
    return std::to_string(key >> 24) + "." + std::to_string(key >> 16 & 0xFF) + "." + std::to_string(key >> 8 & 0xFF) +
           "." + std::to_string(key & 0xFF);
}

}  // namespace

void LinkSession::Inbox::ClearHeld() {
    heldPerSender.clear();
    heldBytes = heldWatchedBytes = 0;
}

void LinkSession::Inbox::OnFrame(const ReceivedFrame& frame) {
    const std::uint32_t key = KeyOf(frame.sender().address);
    const auto bytes = frame.bytes();
    const std::size_t cost = CostOf(bytes.size());
    bool wake = false;
    {
        std::lock_guard lock(mutex);
        const bool isWatched = watched.count(key) != 0;
        std::size_t& held = isWatched ? heldWatchedBytes : heldBytes;
        auto ofSender = heldPerSender.find(key);
        if ((ofSender != heldPerSender.end() && ofSender->second >= kMaxHeldPerSender) || held + cost > kMaxHeldBytes) {
            // Counted, and told once per command, not per frame.
            ++dropped;
            if (const auto at = droppedPerSender.find(key); at != droppedPerSender.end()) {
                ++at->second;
            } else if (droppedPerSender.size() < kMaxDroppedSenders) {
                droppedPerSender.emplace(key, 1);
            } else {
                ++droppedElsewhere;
            }
            return;
        }
        if (ofSender == heldPerSender.end()) {
            ofSender = heldPerSender.emplace(key, 0).first;
        }
        ++ofSender->second;
        held += cost;
        char text[kMaxIpv4TextLength];
        const std::size_t length = FormatIpv4(frame.sender().address, text);
        std::string sender(text, length);
        // Recorded before the lock lets the frame be taken, so that nothing
        // which the front end makes of it (a result) comes first in the
        // record.  The frames that a flood drops are counted above and not
        // recorded: the record stays as bounded as the inbox.
        if (FrameRecorder* record = recorder.load(); record != nullptr) {
            record->OnReceived(bytes, sender, frame.sender().port);
        }
        frames.push_back(
            {std::move(sender), frame.sender().port, {bytes.begin(), bytes.end()}, frame.arrivalInterface()});
        // The first frame that a waiting thread waits for wakes it; the
        // others find it awake, or find their way into its next look.
        wake = waiting && frames.size() == 1;
    }
    if (wake) {
        arrived.notify_all();
    }
}

void LinkSession::Forget() {
    Inbox& in = *inbox_;
    std::lock_guard lock(in.mutex);
    in.frames.clear();
    in.frames.shrink_to_fit();
    in.ClearHeld();
    in.dropped = 0;
    in.droppedPerSender.clear();
    in.droppedElsewhere = 0;
}

void LinkSession::Watch(const std::vector<std::string>& addresses, bool add) {
    std::vector<std::uint32_t> keys;
    keys.reserve(addresses.size());
    for (const std::string& a : addresses) {
        if (IsDottedIpv4(a)) {
            keys.push_back(Ipv4Value(a));
        }
    }
    std::lock_guard lock(inbox_->mutex);
    if (!add) {
        inbox_->watched.clear();
    }
    inbox_->watched.insert(keys.begin(), keys.end());
}

void LinkSession::WaitUntil(Clock::time_point deadline) {
    // While frames pour in, the looks come no closer than kLookEvery: the
    // frames of those milliseconds are taken in one go.
    if (const auto earliest = std::min(deadline, lastLook_ + kLookEvery); Clock::now() < earliest) {
        std::this_thread::sleep_until(earliest);
    }
    Inbox& in = *inbox_;
    {
        std::unique_lock lock(in.mutex);
        in.waiting = true;
        in.arrived.wait_until(lock, deadline, [&] { return !in.frames.empty() || in.failure || Interrupted(); });
        in.waiting = false;
    }
    lastLook_ = Clock::now();
}

void LinkSession::Interrupt() {
    Session::Interrupt();
    // Under the inbox's lock, so that a wait that has just looked at the
    // flag and not yet slept cannot miss the wake-up.
    std::lock_guard lock(inbox_->mutex);
    inbox_->arrived.notify_all();
}

std::vector<HeardFrame> LinkSession::Take() {
    std::vector<HeardFrame> taken;
    std::lock_guard lock(inbox_->mutex);
    taken.swap(inbox_->frames);
    inbox_->ClearHeld();
    return taken;
}

DroppedFrames LinkSession::TakeDropped() {
    DroppedFrames dropped;
    std::vector<std::pair<std::uint32_t, std::size_t>> senders;
    {
        Inbox& in = *inbox_;
        std::lock_guard lock(in.mutex);
        senders.assign(in.droppedPerSender.begin(), in.droppedPerSender.end());
        dropped.total = in.dropped;
        dropped.elsewhere = in.droppedElsewhere;
        in.droppedPerSender.clear();
        in.dropped = in.droppedElsewhere = 0;
    }
    dropped.senders.reserve(senders.size());
    for (const auto& [key, count] : senders) {
        dropped.senders.emplace_back(TextOf(key), count);
    }
    return dropped;
}

void LinkSession::Inbox::OnReceiveError(const ReceiveError& error) {
    if (!error.persistent()) {
        return;  // the link tries again after a pause; one failure may pass
    }
    {
        std::lock_guard lock(mutex);
        if (failure) {
            return;
        }
        failure = ReceiveFailure{error.reason};
    }
    arrived.notify_all();
}

std::optional<ReceiveFailure> LinkSession::ReceiveFailed() const {
    std::lock_guard lock(inbox_->mutex);
    return inbox_->failure;
}

std::vector<InterfaceNetwork> LinkSession::LocalNetworks() const { return InterfaceNetworks(); }

std::vector<ProbeAnswer> LinkSession::ProbeAddresses(const std::vector<ProbeRequest>& requests,
                                                     const ProbeSchedule& schedule) {
    return ops::ProbeAddresses(requests, schedule, &interrupted_);
}

int LinkSession::ReceiveBufferGranted() const { return endpoint_.ReceiveBufferGranted(); }

int LinkSession::ReceiveBufferAsked() const { return endpoint_.ReceiveBufferAsked(); }

std::string LinkVersion() { return kVersionText; }

}  // namespace ostrabel::ops
