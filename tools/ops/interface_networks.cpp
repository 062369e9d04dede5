#include "ops/interface_networks.h"

#include <bit>

#include "ops/address_text.h"

namespace ostrabel::ops {

std::string InterfaceHolding(std::string_view ip, const std::vector<InterfaceNetwork>& networks) {
    if (!IsDottedIpv4(ip)) {
        return {};
    }
    const std::uint32_t address = Ipv4Value(ip);
    const InterfaceNetwork* best = nullptr;
    for (const InterfaceNetwork& n : networks) {
        const bool holds = (address & n.mask) == (n.address & n.mask);
        if (holds && (best == nullptr || std::popcount(n.mask) > std::popcount(best->mask))) {
            best = &n;
        }
    }
    return best != nullptr ? best->name : std::string();
}

}  // namespace ostrabel::ops
