// The machine's own IPv4 addresses: read with getifaddrs, and read again only
// when the kernel announces an address change on a netlink socket.  Looking
// for such a notice is a system call (a non-blocking receive), about half of
// what receiving and walking a datagram costs; so it is made at most once per
// kNoticeInterval, and a burst of answers pays for it once.  An address change
// is therefore seen within that interval, far sooner than anyone can send from
// a new address.
#include <ifaddrs.h>
#include <net/if.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "platform/platform.h"

namespace ostrabel::platform {

namespace {
constexpr std::chrono::microseconds kNoticeInterval{100};
}  // namespace

struct LocalAddresses::Impl {
    int netlink = -1;  // -1: no change notices; reload for every check
    std::vector<Ipv4Address> addresses;
    std::vector<BroadcastInterface> broadcastInterfaces;
    std::chrono::steady_clock::time_point lastCheck{};
    std::uint64_t generation = 0;

    // Reads the list again.  A notice need not change the addresses (a link
    // that changes state, a wireless event), so the generation moves only
    // when they differ, and the receive thread's filter stays installed.
    void Load() {
        std::vector<Ipv4Address> before;
        before.swap(addresses);
        broadcastInterfaces.clear();
        ReadInto();
        if (addresses != before) {
            ++generation;
        }
    }

    void ReadInto() {
        ifaddrs* list = nullptr;
        if (::getifaddrs(&list) != 0) {
            return;
        }
        for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
            if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) {
                continue;
            }
            sockaddr_in address{};
            std::memcpy(&address, entry->ifa_addr, sizeof address);
            Ipv4Address bytes{};
            std::memcpy(bytes.data(), &address.sin_addr.s_addr, 4);
            addresses.push_back(bytes);
            const unsigned flags = entry->ifa_flags;
            if ((flags & IFF_UP) == 0 || (flags & IFF_BROADCAST) == 0 || (flags & IFF_LOOPBACK) != 0) {
                continue;
            }
            const unsigned index = ::if_nametoindex(entry->ifa_name);
            const bool known = std::any_of(broadcastInterfaces.begin(), broadcastInterfaces.end(),
                                           [&](const BroadcastInterface& i) { return i.index == index; });
            if (index != 0 && !known) {
                broadcastInterfaces.push_back({index, bytes, entry->ifa_name});
            }
        }
        ::freeifaddrs(list);
    }

    // True when the kernel has announced something since the last call (or
    // its notices overflowed, which means the same).
    bool DrainNotices() const {
        bool changed = false;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(netlink, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                changed = true;
                continue;
            }
            if (n < 0 && errno == ENOBUFS) {
                changed = true;
                continue;
            }
            return changed;
        }
    }
};

LocalAddresses::LocalAddresses() : impl_(std::make_unique<Impl>()) {
    // Subscribe first, then load: a change between the two shows as a notice.
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd >= 0) {
        sockaddr_nl local{};
        local.nl_family = AF_NETLINK;
        // Addresses, and links going up or down.
        local.nl_groups = RTMGRP_IPV4_IFADDR | RTMGRP_LINK;
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0) {
            impl_->netlink = fd;
        } else {
            ::close(fd);
        }
    }
    impl_->Load();
}

LocalAddresses::~LocalAddresses() {
    if (impl_->netlink >= 0) {
        ::close(impl_->netlink);
    }
}

void LocalAddresses::RefreshIfChanged() {
    const auto now = std::chrono::steady_clock::now();
    if (now - impl_->lastCheck < kNoticeInterval) {
        return;
    }
    impl_->lastCheck = now;
    if (impl_->netlink < 0 || impl_->DrainNotices()) {
        impl_->Load();
    }
}

bool LocalAddresses::Contains(const Ipv4Address& address) const {
    return std::find(impl_->addresses.begin(), impl_->addresses.end(), address) != impl_->addresses.end();
}

}  // namespace ostrabel::platform

namespace ostrabel::platform {

const std::vector<Ipv4Address>& LocalAddresses::All() const { return impl_->addresses; }

std::uint64_t LocalAddresses::Generation() const { return impl_->generation; }

const std::vector<LocalAddresses::BroadcastInterface>& LocalAddresses::BroadcastInterfaces() const {
    return impl_->broadcastInterfaces;
}

}  // namespace ostrabel::platform
