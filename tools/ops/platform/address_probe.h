// Whether a host of the LAN that did not answer the search already holds an
// IPv4 address: asked by ARP before a terminal is given that address.  A
// printer or another PC at the address would share it with the terminal,
// and the two would take each other's traffic.  One implementation per
// system: platform/posix/ (ARP probes in the form of RFC 5227, which need
// CAP_NET_RAW), platform/win32/ (SendARP, which needs no rights).  When the
// probes go out is the core's (probe_schedule.h); the platform sends them.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

namespace ostrabel::ops {

struct ProbeAnswer {
    enum class Kind {
        Free,     // nobody answered for the address
        Held,     // a host answered for it
        Skipped,  // the system did not let the probe go out, or the run was interrupted
    };
    Kind kind = Kind::Skipped;
    std::string holder;  // Held: the answering host's MAC, as the tool prints MACs
    std::string why;     // Skipped: the reason, for the user
};

// One address to ask about, on the LAN behind `interfaceName` (as
// --interface names it).
struct ProbeRequest {
    std::string address;  // dotted IPv4
    std::string interfaceName;
};

// When the probes go out and how long their answers are listened for, both
// counted from the start.
struct ProbeSchedule {
    std::vector<std::chrono::milliseconds> probesAt;  // ascending
    std::chrono::milliseconds listenUntil{0};         // after the last probe
};

// Asks about every request at once: each probe of the schedule goes out for
// every address together, and every answer is listened for until
// `listenUntil`, so that a plan pays the wait once; it ends sooner when
// every address is held, or when `interrupted` is set (the addresses not
// yet answered for are Skipped then).  One answer per request, in order.
std::vector<ProbeAnswer> ProbeAddresses(const std::vector<ProbeRequest>& requests, const ProbeSchedule& schedule,
                                        const std::atomic<bool>* interrupted);

}  // namespace ostrabel::ops
