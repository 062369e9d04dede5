// The machine's own IPv4 addresses on Linux: the list from getifaddrs, and
// the kernel's notices of a change on a netlink socket.  What is done with
// them (the cache, how often to look, when the list counts as changed) is
// the core's.
#include <ifaddrs.h>
#include <net/if.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "src/platform/platform.h"

namespace ostrabel::platform {

std::optional<AddressList> ReadLocalAddresses() {
    ifaddrs* entries = nullptr;
    if (::getifaddrs(&entries) != 0) {
        return std::nullopt;
    }
    AddressList list;
    for (const ifaddrs* entry = entries; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) {
            continue;
        }
        sockaddr_in address{};
        std::memcpy(&address, entry->ifa_addr, sizeof address);
        Ipv4Address bytes{};
        std::memcpy(bytes.data(), &address.sin_addr.s_addr, 4);
        list.addresses.push_back(bytes);
        const unsigned flags = entry->ifa_flags;
        if ((flags & IFF_UP) == 0 || (flags & IFF_BROADCAST) == 0 || (flags & IFF_LOOPBACK) != 0) {
            continue;
        }
        const unsigned index = ::if_nametoindex(entry->ifa_name);
        const bool known = std::any_of(list.broadcastInterfaces.begin(), list.broadcastInterfaces.end(),
                                       [&](const BroadcastInterface& i) { return i.index == index; });
        if (index != 0 && !known) {
            list.broadcastInterfaces.push_back({index, bytes, entry->ifa_name});
        }
    }
    ::freeifaddrs(entries);
    return list;
}

struct AddressNotices::Impl {
    int netlink = -1;  // -1: the kernel gives no notices
};

AddressNotices::AddressNotices() : impl_(std::make_unique<Impl>()) {
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0) {
        return;
    }
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    // Addresses, and links going up or down (which changes the interfaces
    // that a broadcast can leave by).
    local.nl_groups = RTMGRP_IPV4_IFADDR | RTMGRP_LINK;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0) {
        impl_->netlink = fd;
    } else {
        ::close(fd);
    }
}

AddressNotices::~AddressNotices() {
    if (impl_->netlink >= 0) {
        ::close(impl_->netlink);
    }
}

bool AddressNotices::Available() const { return impl_->netlink >= 0; }

// The kernel sends a notice for every change, and says so when its notices
// overflowed the socket's buffer (ENOBUFS), which Drain counts as one.
bool AddressNotices::Dependable() const { return true; }

bool AddressNotices::Drain() {
    if (impl_->netlink < 0) {
        return false;
    }
    bool noticed = false;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(impl_->netlink, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0 || (n < 0 && errno == ENOBUFS)) {
            noticed = true;
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return noticed;
    }
}

std::intptr_t AddressNotices::WaitHandle() const { return impl_->netlink; }

}  // namespace ostrabel::platform
