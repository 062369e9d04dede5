// When the ARP probes before a change go out (platform/address_probe.h).
// RFC 5227's timing by default: three probes one to two seconds apart at
// random, and two seconds of listening after the last, so that a host slow
// to answer (a busy printer, a PC waking its card) is still heard.  A
// shorter wait (--probe-wait) is a trade: a host that answers later than
// it is not heard, and its address is taken for free.
#pragma once

#include <cstdint>
#include <optional>
#include <random>

#include "ops/platform/address_probe.h"

namespace ostrabel::ops {

// RFC 5227's PROBE_NUM, PROBE_MIN, PROBE_MAX and ANNOUNCE_WAIT (its
// PROBE_WAIT, a random wait before the first probe that keeps hosts booted
// together apart, is no matter for a tool that one person starts).
inline constexpr int kProbes = 3;
inline constexpr std::chrono::milliseconds kProbeMinGap{1000}, kProbeMaxGap{2000}, kListenAfterProbes{2000};

// RFC 5227's schedule with gaps drawn from `random`; with `waitMs`, probes at
// its start, a quarter and a half of it, and listening until its end.
ProbeSchedule ScheduleOfProbes(std::optional<std::int32_t> waitMs, std::mt19937& random);

}  // namespace ostrabel::ops
