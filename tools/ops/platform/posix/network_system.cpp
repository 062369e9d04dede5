// The machine's network on Linux: POSIX sockets and getifaddrs.
#include "ops/platform/network_system.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ostrabel::ops {

std::string WhyPortUnavailable(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return std::strerror(errno);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    std::string why;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        why = errno == EADDRINUSE ? "another program uses it (pOstrabel or another ostrabel?)" : std::strerror(errno);
    }
    ::close(fd);
    return why;
}

bool HasNetworkInterface(const std::string& name) { return ::if_nametoindex(name.c_str()) != 0; }

std::vector<InterfaceNetwork> InterfaceNetworks() {
    std::vector<InterfaceNetwork> networks;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return networks;
    }
    for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
        if (a->ifa_addr == nullptr || a->ifa_netmask == nullptr || a->ifa_addr->sa_family != AF_INET ||
            (a->ifa_flags & IFF_UP) == 0) {
            continue;
        }
        InterfaceNetwork n;
        n.name = a->ifa_name;
        n.address = ntohl(reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr);
        n.mask = ntohl(reinterpret_cast<const sockaddr_in*>(a->ifa_netmask)->sin_addr.s_addr);
        networks.push_back(std::move(n));
    }
    ::freeifaddrs(list);
    return networks;
}

}  // namespace ostrabel::ops
