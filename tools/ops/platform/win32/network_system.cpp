// The machine's network on Windows: Windows Sockets and the IP helper.
#include "ops/platform/network_system.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <windows.h>

#include <cstring>
#include <vector>

namespace ostrabel::ops {

std::string WhyPortUnavailable(std::uint16_t port) {
    WSADATA data;
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        return "Windows Sockets cannot be started";
    }
    std::string why;
    const SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) {
        why = "no socket can be made (error " + std::to_string(::WSAGetLastError()) + ")";
    } else {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = ::htons(port);
        address.sin_addr.s_addr = ::htonl(INADDR_ANY);
        if (::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            const int error = ::WSAGetLastError();
            why = error == WSAEADDRINUSE || error == WSAEACCES
                      ? "another program uses it (pOstrabel or another ostrabel?)"
                      : "error " + std::to_string(error);
        }
        ::closesocket(s);
    }
    ::WSACleanup();
    return why;
}

namespace {

// The adapters with their IPv4 addresses; empty when the system cannot tell.
std::vector<unsigned char> Adapters() {
    std::vector<unsigned char> buffer(64 * 1024);
    ULONG size = static_cast<ULONG>(buffer.size());
    ULONG result = ERROR_BUFFER_OVERFLOW;
    // The list may grow between two calls; a few tries settle it.
    for (int attempt = 0; attempt < 4 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer.resize(size);
        result =
            ::GetAdaptersAddresses(AF_INET, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
                                   nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    if (result != NO_ERROR) {
        buffer.clear();
    }
    return buffer;
}

const IP_ADAPTER_ADDRESSES* First(const std::vector<unsigned char>& buffer) {
    return buffer.empty() ? nullptr : reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.data());
}

// An adapter's name as users see and give it, and as the link matches
// OSTRABEL_INTERFACE: its friendly name ("Ethernet 2"; under Wine the Linux
// interface's), by default in the ANSI code page as the command line gives
// it; in UTF-8 for what the tool prints.
std::string FriendlyName(const IP_ADAPTER_ADDRESSES& adapter, UINT codePage = CP_ACP) {
    char name[512] = {};
    if (adapter.FriendlyName == nullptr ||
        ::WideCharToMultiByte(codePage, 0, adapter.FriendlyName, -1, name, sizeof name, nullptr, nullptr) <= 0) {
        return {};
    }
    return name;
}

}  // namespace

bool HasNetworkInterface(const std::string& name) {
    const auto buffer = Adapters();
    for (auto* a = First(buffer); a != nullptr; a = a->Next) {
        if (!name.empty() && FriendlyName(*a) == name) {
            return true;
        }
    }
    return false;
}

std::vector<InterfaceNetwork> InterfaceNetworks() {
    std::vector<InterfaceNetwork> networks;
    const auto buffer = Adapters();
    for (auto* a = First(buffer); a != nullptr; a = a->Next) {
        if (a->OperStatus != IfOperStatusUp) {
            continue;
        }
        for (const IP_ADAPTER_UNICAST_ADDRESS* u = a->FirstUnicastAddress; u != nullptr; u = u->Next) {
            const SOCKADDR* address = u->Address.lpSockaddr;
            if (address == nullptr || address->sa_family != AF_INET || u->OnLinkPrefixLength > 32) {
                continue;
            }
            sockaddr_in in{};
            std::memcpy(&in, address, sizeof in);
            InterfaceNetwork n;
            n.name = FriendlyName(*a, CP_UTF8);
            n.address = ::ntohl(in.sin_addr.s_addr);
            n.mask = u->OnLinkPrefixLength == 0 ? 0u : ~0u << (32 - u->OnLinkPrefixLength);
            networks.push_back(std::move(n));
        }
    }
    return networks;
}

}  // namespace ostrabel::ops
