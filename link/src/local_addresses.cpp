#include "src/local_addresses.h"

#include <algorithm>

namespace ostrabel {

namespace {

// The system's list and notices.
class SystemSource final : public LocalAddresses::Source {
public:
    std::optional<platform::AddressList> Read() override { return platform::ReadLocalAddresses(); }
    bool NoticesAvailable() const override { return notices_.Available(); }
    bool NoticesDependable() const override { return notices_.Dependable(); }
    bool TakeNotices() override { return notices_.Drain(); }
    const platform::AddressNotices* Notices() const override { return notices_.Available() ? &notices_ : nullptr; }

private:
    platform::AddressNotices notices_;
};

}  // namespace

LocalAddresses::LocalAddresses() : LocalAddresses(std::make_unique<SystemSource>()) {}

LocalAddresses::LocalAddresses(std::unique_ptr<Source> source) : source_(std::move(source)) {
    // The source subscribes to the notices when it is made, before this first
    // read: a change between the two shows as a notice.
    Load(source_->Now());
}

LocalAddresses::~LocalAddresses() = default;

void LocalAddresses::Load(Clock::time_point now) {
    lastLoad_ = now;
    std::optional<platform::AddressList> list = source_->Read();
    if (!list) {
        return;  // the last list stands: an empty one would let this machine's own datagrams through
    }
    if (list->addresses != addresses_) {
        addresses_ = std::move(list->addresses);
        ++generation_;
    }
    broadcastInterfaces_ = std::move(list->broadcastInterfaces);
}

void LocalAddresses::RefreshIfChanged() {
    const Clock::time_point now = source_->Now();
    if (now - lastCheck_ < kNoticeInterval) {
        return;
    }
    lastCheck_ = now;
    // Notices are drained on every look, so that a notice already covered by
    // a reload does not cause another one later.
    bool reload = source_->TakeNotices();
    if (!source_->NoticesAvailable()) {
        reload = true;
    } else if (!source_->NoticesDependable() && now - lastLoad_ >= kReloadInterval) {
        reload = true;
    }
    if (reload) {
        Load(now);
    }
}

bool LocalAddresses::Contains(const Ipv4Address& address) const {
    return std::find(addresses_.begin(), addresses_.end(), address) != addresses_.end();
}

const std::vector<Ipv4Address>& LocalAddresses::All() const { return addresses_; }

std::uint64_t LocalAddresses::Generation() const { return generation_; }

const std::vector<platform::BroadcastInterface>& LocalAddresses::BroadcastInterfaces() const {
    return broadcastInterfaces_;
}

const platform::AddressNotices* LocalAddresses::Notices() const { return source_->Notices(); }

}  // namespace ostrabel
