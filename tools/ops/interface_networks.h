// Which of the PC's network interfaces a terminal answered on.  A discovery
// answer tells only who sent it, not by which card it came in; the card is
// the one whose IPv4 network holds the sender's address.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ostrabel::ops {

// One IPv4 address of an interface of this machine, in host byte order.
struct InterfaceNetwork {
    std::string name;  // as --interface takes it
    std::uint32_t address = 0;
    std::uint32_t mask = 0;
};

// The interface whose network holds `ip` (a dotted address); of several, the
// one with the longest mask, and of those the first listed.  Empty when none
// does, or when `ip` is no dotted address.
std::string InterfaceHolding(std::string_view ip, const std::vector<InterfaceNetwork>& networks);

}  // namespace ostrabel::ops
