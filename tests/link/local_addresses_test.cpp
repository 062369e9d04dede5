// The own-address list's rules, with a stand-in for the system: the list is
// read again only on a notice (or, without dependable notices, now and then),
// looks are throttled, and the generation moves only when the list changed.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "src/local_addresses.h"

namespace ostrabel::test {
namespace {

using Clock = LocalAddresses::Clock;

struct FakeSystem {
    std::optional<platform::AddressList> list = platform::AddressList{{{198, 18, 0, 1}}, {}};
    bool available = true;
    bool dependable = true;
    bool notice = false;
    int reads = 0;
    Clock::time_point now = Clock::time_point{} + std::chrono::hours(1);
};

class FakeSource final : public LocalAddresses::Source {
public:
    explicit FakeSource(FakeSystem& system) : system_(system) {}
    std::optional<platform::AddressList> Read() override {
        ++system_.reads;
        return system_.list;
    }
    bool NoticesAvailable() const override { return system_.available; }
    bool NoticesDependable() const override { return system_.dependable; }
    bool TakeNotices() override { return std::exchange(system_.notice, false); }
    Clock::time_point Now() const override { return system_.now; }

private:
    FakeSystem& system_;
};

// Lets time pass beyond the throttle, then looks.
void LookLater(LocalAddresses& own, FakeSystem& system) {
    system.now += LocalAddresses::kNoticeInterval;
    own.RefreshIfChanged();
}

TEST(LocalAddressesPolicy, TheGenerationMovesWhenTheListChangedAndOnlyThen) {
    FakeSystem system;
    LocalAddresses own(std::make_unique<FakeSource>(system));
    const std::uint64_t first = own.Generation();
    EXPECT_TRUE(own.Contains({198, 18, 0, 1}));

    // A notice that changed nothing: read again, same generation.
    system.notice = true;
    LookLater(own, system);
    EXPECT_EQ(system.reads, 2);
    EXPECT_EQ(own.Generation(), first);

    // A change without a notice is not seen: no read at all.
    system.list->addresses.push_back({198, 18, 0, 77});
    LookLater(own, system);
    EXPECT_EQ(system.reads, 2);
    EXPECT_FALSE(own.Contains({198, 18, 0, 77}));

    system.notice = true;
    LookLater(own, system);
    EXPECT_TRUE(own.Contains({198, 18, 0, 77}));
    EXPECT_EQ(own.Generation(), first + 1);

    // A read that fails keeps the last list: an empty one would let this
    // machine's own datagrams through.
    system.list.reset();
    system.notice = true;
    LookLater(own, system);
    EXPECT_TRUE(own.Contains({198, 18, 0, 77}));
    EXPECT_EQ(own.Generation(), first + 1);
}

TEST(LocalAddressesPolicy, LooksAreThrottledAndWithoutDependableNoticesTheListIsReadNowAndThen) {
    FakeSystem system;
    LocalAddresses own(std::make_unique<FakeSource>(system));
    // Nothing announced: no read.  Within the throttle a notice waits for
    // the next look.
    own.RefreshIfChanged();
    system.notice = true;
    own.RefreshIfChanged();
    EXPECT_EQ(system.reads, 1);
    LookLater(own, system);
    EXPECT_EQ(system.reads, 2);

    // No notices at all: every look that the throttle lets through reads.
    system.available = false;
    LookLater(own, system);
    LookLater(own, system);
    EXPECT_EQ(system.reads, 4);
    own.RefreshIfChanged();
    EXPECT_EQ(system.reads, 4);

    // Notices that may never come: read at least every reload interval.
    system.available = true;
    system.dependable = false;
    LookLater(own, system);
    EXPECT_EQ(system.reads, 4);
    system.now += LocalAddresses::kReloadInterval;
    own.RefreshIfChanged();
    EXPECT_EQ(system.reads, 5);
}

}  // namespace
}  // namespace ostrabel::test
