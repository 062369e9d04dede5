// The checks before a change goes out (change_checks.h), with the one that
// asks the LAN: an ARP probe for every new address.  Reports each conflict
// and warning; a probe that the system does not allow is reported once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ops/change_checks.h"
#include "ops/events.h"
#include "ops/session.h"

namespace ostrabel::ops {

// What `commands`, in their order, would meet when they go out to the
// terminals of `found` (as the search found them): the change may go out
// when the report has no conflict, or with `force`.  `commands` of a plan
// carry their line numbers, a single command line 0.  The probes of every
// new address go out together (probe_schedule.h: RFC 5227's timing, or
// `probeWaitMs` in all), by `onlyInterface` when it names one.
CheckReport CheckChanges(Session& session, const std::vector<NumberedCommand>& commands,
                         std::vector<FoundTerminal> found, bool force, const std::string& onlyInterface,
                         std::optional<std::int32_t> probeWaitMs = std::nullopt);

}  // namespace ostrabel::ops
