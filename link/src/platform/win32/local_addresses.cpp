// The machine's own IPv4 addresses on Windows: every unicast address of every
// adapter (GetAdaptersAddresses) with the adapters that a broadcast leaves
// by, and the system's notice of an address change (NotifyAddrChange, an
// overlapped request whose event is set by the change).  What is done with
// them (the cache, how often to look, when the list counts as changed) is
// the core's.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "src/platform/platform.h"

namespace ostrabel::platform {

namespace {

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

std::optional<AddressList> ReadLocalAddresses() {
    const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    std::vector<unsigned char> buffer(16 * 1024);
    ULONG size = static_cast<ULONG>(buffer.size());
    ULONG result = ERROR_BUFFER_OVERFLOW;
    // The list may grow between the two calls; a few tries settle it.
    for (int attempt = 0; attempt < 4 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer.resize(size);
        result = ::GetAdaptersAddresses(AF_INET, flags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()),
                                        &size);
    }
    if (result == ERROR_NO_DATA) {
        return AddressList{};  // no adapter at all
    }
    if (result != NO_ERROR) {
        return std::nullopt;
    }
    AddressList list;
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
            list.addresses.push_back(bytes);
            if (canBroadcast && !listed) {
                list.broadcastInterfaces.push_back({adapter->IfIndex, bytes, NameOf(*adapter)});
                listed = true;
            }
        }
    }
    return list;
}

struct AddressNotices::Impl {
    HANDLE event = nullptr;  // manual reset; null: no notices
    OVERLAPPED request{};

    // Asks for the next notice; false when the system will not give one.
    bool Request() {
        HANDLE ignored = nullptr;
        std::memset(&request, 0, sizeof request);
        request.hEvent = event;
        const DWORD result = ::NotifyAddrChange(&ignored, &request);
        return result == ERROR_IO_PENDING || result == NO_ERROR;
    }
};

AddressNotices::AddressNotices() : impl_(std::make_unique<Impl>()) {
    impl_->event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (impl_->event != nullptr && !impl_->Request()) {
        ::CloseHandle(impl_->event);
        impl_->event = nullptr;
    }
}

AddressNotices::~AddressNotices() {
    if (impl_->event != nullptr) {
        ::CancelIPChangeNotify(&impl_->request);
        ::CloseHandle(impl_->event);
    }
}

bool AddressNotices::Available() const { return impl_->event != nullptr; }

// Wine accepts the request and never completes it; a real Windows completes
// it at the change.  Which of the two runs cannot be told from here.
bool AddressNotices::Dependable() const { return false; }

bool AddressNotices::Drain() {
    if (impl_->event == nullptr || ::WaitForSingleObject(impl_->event, 0) != WAIT_OBJECT_0) {
        return false;
    }
    // One request gives one notice: the next is asked for at once, and a
    // change between the two shows in the list that the caller reads now.
    ::ResetEvent(impl_->event);
    impl_->Request();
    return true;
}

std::intptr_t AddressNotices::WaitHandle() const { return reinterpret_cast<std::intptr_t>(impl_->event); }

}  // namespace ostrabel::platform
