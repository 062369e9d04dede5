// The machine's own IPv4 addresses: every unicast address of every adapter
// (GetAdaptersAddresses), and the adapters that a broadcast leaves by; loaded
// again when the system announces an address change (NotifyAddrChange).  Looking for the notice is one wait of zero
// length, made at most once per kNoticeInterval.  Some systems accept the
// request for notices and never deliver one (Wine does so), so the list is
// also loaded again at least every kReloadInterval while datagrams arrive.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace ostrabel::platform {

namespace {
constexpr std::chrono::microseconds kNoticeInterval{100};
constexpr std::chrono::milliseconds kReloadInterval{250};

// Up, and of a kind that has a broadcast domain: loopback, tunnels and
// point-to-point links have none.
bool CanBroadcast(const IP_ADAPTER_ADDRESSES& adapter) {
    return adapter.OperStatus == IfOperStatusUp && adapter.IfType != IF_TYPE_SOFTWARE_LOOPBACK &&
           adapter.IfType != IF_TYPE_TUNNEL && adapter.IfType != IF_TYPE_PPP;
}

// The name that users see and give: the adapter's friendly name
// ("Ethernet 2", "Wi-Fi"; what ipconfig and the network connections show;
// under Wine the Linux interface's name), in the ANSI code page, as the
// program's command line and environment give it.
std::string NameOf(const IP_ADAPTER_ADDRESSES& adapter) {
    if (adapter.FriendlyName == nullptr) {
        return {};
    }
    char name[512] = {};
    const int length = ::WideCharToMultiByte(CP_ACP, 0, adapter.FriendlyName, -1, name, sizeof name, nullptr, nullptr);
    return length > 0 ? std::string(name) : std::string();
}
}  // namespace

struct LocalAddresses::Impl {
    HANDLE noticeEvent = nullptr;  // null: no notices; rely on the reload interval
    OVERLAPPED notice{};
    std::vector<Ipv4Address> addresses;
    std::vector<BroadcastInterface> broadcast;
    std::uint64_t generation = 0;
    std::chrono::steady_clock::time_point lastCheck{};
    std::chrono::steady_clock::time_point lastLoad{};

    // Asks for the next change notice; false when the system will not give one.
    bool RequestNotice() {
        HANDLE ignored = nullptr;
        std::memset(&notice, 0, sizeof notice);
        notice.hEvent = noticeEvent;
        const DWORD result = ::NotifyAddrChange(&ignored, &notice);
        return result == ERROR_IO_PENDING || result == NO_ERROR;
    }

    void Load() {
        lastLoad = std::chrono::steady_clock::now();
        ++generation;
        addresses.clear();
        broadcast.clear();
        const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
        std::vector<unsigned char> buffer(16 * 1024);
        ULONG size = static_cast<ULONG>(buffer.size());
        ULONG result = ERROR_BUFFER_OVERFLOW;
        // The list may grow between the two calls; a few tries settle it.
        for (int attempt = 0; attempt < 4 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
            buffer.resize(size);
            result = ::GetAdaptersAddresses(AF_INET, flags, nullptr,
                                            reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
        }
        if (result != NO_ERROR) {
            return;
        }
        for (auto* adapter = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter != nullptr;
             adapter = adapter->Next) {
            const bool canBroadcast = CanBroadcast(*adapter);
            bool listed = false;
            for (const IP_ADAPTER_UNICAST_ADDRESS* unicast = adapter->FirstUnicastAddress; unicast != nullptr;
                 unicast = unicast->Next) {
                const SOCKADDR* address = unicast->Address.lpSockaddr;
                if (address == nullptr || address->sa_family != AF_INET) {
                    continue;
                }
                sockaddr_in in{};
                std::memcpy(&in, address, sizeof in);
                Ipv4Address bytes{};
                std::memcpy(bytes.data(), &in.sin_addr.s_addr, 4);
                addresses.push_back(bytes);
                if (canBroadcast && !listed) {
                    broadcast.push_back({adapter->IfIndex, bytes, NameOf(*adapter)});
                    listed = true;
                }
            }
        }
    }
};

LocalAddresses::LocalAddresses() : impl_(std::make_unique<Impl>()) {
    // Ask for notices first, then load: a change between the two shows as one.
    impl_->noticeEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (impl_->noticeEvent != nullptr && !impl_->RequestNotice()) {
        ::CloseHandle(impl_->noticeEvent);
        impl_->noticeEvent = nullptr;
    }
    impl_->Load();
}

LocalAddresses::~LocalAddresses() {
    if (impl_->noticeEvent != nullptr) {
        ::CancelIPChangeNotify(&impl_->notice);
        ::CloseHandle(impl_->noticeEvent);
    }
}

void LocalAddresses::RefreshIfChanged() {
    const auto now = std::chrono::steady_clock::now();
    if (now - impl_->lastCheck < kNoticeInterval) {
        return;
    }
    impl_->lastCheck = now;
    bool changed = now - impl_->lastLoad >= kReloadInterval;
    if (impl_->noticeEvent != nullptr && ::WaitForSingleObject(impl_->noticeEvent, 0) == WAIT_OBJECT_0) {
        ::ResetEvent(impl_->noticeEvent);
        impl_->RequestNotice();
        changed = true;
    }
    if (changed) {
        impl_->Load();
    }
}

bool LocalAddresses::Contains(const Ipv4Address& address) const {
    return std::find(impl_->addresses.begin(), impl_->addresses.end(), address) != impl_->addresses.end();
}

const std::vector<Ipv4Address>& LocalAddresses::All() const { return impl_->addresses; }

std::uint64_t LocalAddresses::Generation() const { return impl_->generation; }

const std::vector<LocalAddresses::BroadcastInterface>& LocalAddresses::BroadcastInterfaces() const {
    return impl_->broadcast;
}

}  // namespace ostrabel::platform
