// Whether a host of the LAN that did not answer the search already holds an
// IPv4 address: asked by ARP before a terminal is given that address.  A
// printer or another PC at the address would share it with the terminal,
// and the two would take each other's traffic.  One implementation per
// system: platform/posix/ (an ARP probe in the form of RFC 5227, which needs
// CAP_NET_RAW), platform/win32/ (SendARP, which needs no rights).
#pragma once

#include <chrono>
#include <string>

namespace ostrabel::ops {

struct ProbeAnswer {
    enum class Kind {
        Free,     // nobody answered for the address
        Held,     // a host answered for it
        Skipped,  // the system did not let the probe go out
    };
    Kind kind = Kind::Skipped;
    std::string holder;  // Held: the answering host's MAC, as the tool prints MACs
    std::string why;     // Skipped: the reason, for the user
};

// Asks the LAN behind `interfaceName` (as --interface names it) who holds
// the dotted IPv4 `address`, waiting up to `wait` for an answer.
ProbeAnswer ProbeAddress(const std::string& address, const std::string& interfaceName, std::chrono::milliseconds wait);

}  // namespace ostrabel::ops
