#include "ops/probe_schedule.h"

namespace ostrabel::ops {

ProbeSchedule ScheduleOfProbes(std::optional<std::int32_t> waitMs, std::mt19937& random) {
    ProbeSchedule schedule;
    if (waitMs) {
        const std::chrono::milliseconds wait(*waitMs);
        schedule.probesAt = {std::chrono::milliseconds(0), wait / 4, wait / 2};
        schedule.listenUntil = wait;
        return schedule;
    }
    std::uniform_int_distribution<long long> gap(kProbeMinGap.count(), kProbeMaxGap.count());
    std::chrono::milliseconds at(0);
    for (int i = 0; i < kProbes; ++i) {
        if (i > 0) {
            at += std::chrono::milliseconds(gap(random));
        }
        schedule.probesAt.push_back(at);
    }
    schedule.listenUntil = at + kListenAfterProbes;
    return schedule;
}

}  // namespace ostrabel::ops
