// The machine's own IPv4 addresses, as a worker thread consults them for
// every datagram: a cache of the platform's list, read again only when the
// system has announced a change (or, where its notices may never come, now
// and then), with a generation that tells the thread's users that the list
// changed.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "wire/ipv4.h"
#include "src/platform/platform.h"

namespace ostrabel {

class LocalAddresses {
public:
    using Clock = std::chrono::steady_clock;

    // Looking for a notice is a system call (a non-blocking receive on
    // Linux), about half of what receiving and walking a datagram costs; so
    // it is made at most this often, and a burst of answers pays for it once.
    static constexpr std::chrono::microseconds kNoticeInterval{100};
    // Where the system's notices may never come, the list is read again at
    // least this often while it is consulted.
    static constexpr std::chrono::milliseconds kReloadInterval{250};

    // Where the list and the news of its changes come from: the system (the
    // default) or a test's stand-in.
    class Source {
    public:
        virtual ~Source() = default;
        virtual std::optional<platform::AddressList> Read() = 0;
        // Whether notices come at all, and whether every change gives one.
        virtual bool NoticesAvailable() const = 0;
        virtual bool NoticesDependable() const = 0;
        // True when a notice has come since the last call.
        virtual bool TakeNotices() = 0;
        virtual Clock::time_point Now() const { return Clock::now(); }
        // The system's notices, for a wait that is to end at one; null when
        // there are none to wait for.
        virtual const platform::AddressNotices* Notices() const { return nullptr; }
    };

    // Follows the system's list, as the calling thread sees it.
    LocalAddresses();
    explicit LocalAddresses(std::unique_ptr<Source> source);
    ~LocalAddresses();
    LocalAddresses(const LocalAddresses&) = delete;
    LocalAddresses& operator=(const LocalAddresses&) = delete;

    // Reads the list again if the system has announced a change since the
    // last look (or, without dependable notices, when it is time to); looks
    // at most once per kNoticeInterval.
    void RefreshIfChanged();
    bool Contains(const Ipv4Address& address) const;
    const std::vector<Ipv4Address>& All() const;
    // Moves when the list of addresses changed, and only then: a notice that
    // changed nothing (a link that changed state) or a read that failed
    // leaves it, and the list, as they were.
    std::uint64_t Generation() const;
    // The interfaces that a broadcast leaves by, as last read.
    const std::vector<platform::BroadcastInterface>& BroadcastInterfaces() const;
    // The notices that this list follows, for the receive wait; null when
    // there are none.
    const platform::AddressNotices* Notices() const;

private:
    void Load(Clock::time_point now);

    std::unique_ptr<Source> source_;
    std::vector<Ipv4Address> addresses_;
    std::vector<platform::BroadcastInterface> broadcastInterfaces_;
    std::uint64_t generation_ = 0;
    Clock::time_point lastCheck_{};
    Clock::time_point lastLoad_{};
};

}  // namespace ostrabel
