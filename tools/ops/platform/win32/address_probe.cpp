// The ARP probe on Windows: SendARP, which any user may call.  Windows picks
// the interface by its routes and sends the request from its own address on
// it, not from 0.0.0.0 as a probe of RFC 5227 does; the answer is the same.
#include "ops/platform/address_probe.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <windows.h>

#include <cstring>

#include "ops/address_text.h"

namespace ostrabel::ops {

ProbeAnswer ProbeAddress(const std::string& address, const std::string& /*interfaceName*/,
                         std::chrono::milliseconds /*wait*/) {
    // SendARP waits by itself, some seconds at most, and cannot be told
    // otherwise.
    const IPAddr target = htonl(Ipv4Value(address));
    ULONG mac[2] = {};
    ULONG length = 6;
    const DWORD result = ::SendARP(target, 0, mac, &length);
    if (result == NO_ERROR && length == 6) {
        Mac holder{};
        std::memcpy(holder.data(), mac, 6);
        return {ProbeAnswer::Kind::Held, FormatMac(holder), {}};
    }
    // No ARP reply came: "the network name cannot be found" since Vista, a
    // general failure before.
    if (result == ERROR_BAD_NET_NAME || result == ERROR_GEN_FAILURE) {
        return {ProbeAnswer::Kind::Free, {}, {}};
    }
    if (result == ERROR_NOT_SUPPORTED) {
        // Wine has no SendARP.
        return {ProbeAnswer::Kind::Skipped, {}, "this system does not support SendARP (Windows error 50)"};
    }
    return {ProbeAnswer::Kind::Skipped, {}, "SendARP failed with Windows error " + std::to_string(result)};
}

}  // namespace ostrabel::ops
