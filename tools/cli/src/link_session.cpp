#include "link_session.h"

#include <algorithm>

#include "address_text.h"
#include "src/endpoint.h"
#include "frame_log.h"
#include "wire/ipv4.h"
#include "platform/tool_system.h"
#include "src/version.h"
#include "wire/wire.h"

namespace ostrabel::cli {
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
    auto why = endpoint_.BroadcastNow(frame, kLinkPort);
    if (FrameLog* log = inbox_->log.load(); log != nullptr && !why) {
        log->sent(frame, interfaceName_);
    }
    return why;
}

void LinkSession::SetLog(FrameLog* log) { inbox_->log.store(log); }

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
        frames.push_back(
            {std::string(text, length), frame.sender().port, {bytes.begin(), bytes.end()}, frame.arrivalInterface()});
        wake = waiting > 0;
    }
    // The frames that a flood drops are counted above and not logged: the
    // log stays as bounded as the inbox.
    if (FrameLog* record = log.load(); record != nullptr) {
        char text[kMaxIpv4TextLength];
        const std::size_t length = FormatIpv4(frame.sender().address, text);
        record->received(bytes, std::string(text, length), frame.sender().port);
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

std::vector<HeardFrame> LinkSession::Collect(Clock::time_point until,
                                             const std::function<bool(const std::vector<HeardFrame>&)>& enough) {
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
    inbox_->ClearHeld();
    return taken;
}

std::size_t LinkSession::dropped() const {
    std::lock_guard lock(inbox_->mutex);
    return inbox_->dropped;
}

std::string LinkSession::TakeDropped() {
    std::vector<std::pair<std::uint32_t, std::size_t>> senders;
    std::size_t total = 0, elsewhere = 0;
    {
        Inbox& in = *inbox_;
        std::lock_guard lock(in.mutex);
        senders.assign(in.droppedPerSender.begin(), in.droppedPerSender.end());
        total = in.dropped;
        elsewhere = in.droppedElsewhere;
        in.droppedPerSender.clear();
        in.dropped = in.droppedElsewhere = 0;
    }
    if (total == 0) {
        return {};
    }
    // The busiest senders first, a few of them by name.
    constexpr std::size_t kNamed = 5;
    std::sort(senders.begin(), senders.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::string text = std::to_string(total) + " frame(s) dropped in a flood, not read: ";
    for (std::size_t i = 0; i < senders.size() && i < kNamed; ++i) {
        text += (i == 0 ? "" : ", ") + std::to_string(senders[i].second) + " from " + TextOf(senders[i].first);
    }
    if (senders.size() > kNamed || elsewhere > 0) {
        std::size_t rest = elsewhere;
        for (std::size_t i = kNamed; i < senders.size(); ++i) {
            rest += senders[i].second;
        }
        const std::size_t others = senders.size() - std::min(senders.size(), kNamed);
        text += ", " + std::to_string(rest) + " from " + (elsewhere > 0 ? "more than " : "") + std::to_string(others) +
                " other sender(s)";
    }
    return text;
}

int LinkSession::ReceiveBufferGranted() const { return endpoint_.ReceiveBufferGranted(); }

int LinkSession::ReceiveBufferAsked() const { return endpoint_.ReceiveBufferAsked(); }

std::string LinkVersion() { return kVersionText; }

}  // namespace ostrabel::cli
