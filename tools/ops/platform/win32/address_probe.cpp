// The ARP probe on Windows: SendARP, which any user may call.  Windows picks
// the interface by its routes and sends the request from its own address on
// it, not from 0.0.0.0 as a probe of RFC 5227 does; the answer is the same.
// SendARP keeps its own timing, which cannot be told otherwise: the
// schedule is not used, and the addresses are asked on threads side by
// side so that a plan waits for SendARP once.
#include "ops/platform/address_probe.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "ops/address_text.h"

namespace ostrabel::ops {
namespace {

// Threads that wait in SendARP at once: a plan of hundreds of rows waits a
// few times, not hundreds.
constexpr std::size_t kAtOnce = 32;

ProbeAnswer Ask(const std::string& address) {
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

}  // namespace

std::vector<ProbeAnswer> ProbeAddresses(const std::vector<ProbeRequest>& requests, const ProbeSchedule& /*schedule*/,
                                        const std::atomic<bool>* interrupted) {
    std::vector<ProbeAnswer> answers(requests.size());
    for (std::size_t first = 0; first < requests.size(); first += kAtOnce) {
        if (interrupted != nullptr && interrupted->load()) {
            for (std::size_t i = first; i < requests.size(); ++i) {
                answers[i] = {ProbeAnswer::Kind::Skipped, {}, "the run was interrupted"};
            }
            break;
        }
        std::vector<std::thread> asking;
        for (std::size_t i = first; i < std::min(requests.size(), first + kAtOnce); ++i) {
            asking.emplace_back([&answers, &requests, i] { answers[i] = Ask(requests[i].address); });
        }
        for (std::thread& t : asking) {
            t.join();
        }
    }
    return answers;
}

}  // namespace ostrabel::ops
