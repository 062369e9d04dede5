// The checks before a change goes out (change_checks.h), with the one that
// asks the LAN: an ARP probe for every new address.  Tells the user each
// conflict and warning; a probe that the system does not allow is told once.
#pragma once

#include <string>
#include <vector>

#include "change_checks.h"

namespace ostrabel::cli {

struct GateOptions {
    bool force = false;         // conflicts are told, and the changes go out
    std::string onlyInterface;  // --interface: the probes go out there
    std::string prefix;         // "ostrabel set-client: ", "ostrabel apply: plan.csv: "
};

// Whether `commands`, in their order, may go out to the terminals of `found`
// (as the search found them): true when none conflicts, or with --force.
// `commands` of a plan carry their line numbers, a single command line 0.
bool ChangesMayGoOut(const std::vector<NumberedCommand>& commands, std::vector<FoundTerminal> found,
                     const GateOptions& options);

}  // namespace ostrabel::cli
