// Checks of a change against what the tool knows of the LAN before anything
// is sent: the search's terminals and this PC's own networks.  A new address
// that another terminal or this PC already has, or a gateway that the new
// subnet cannot reach, would cut a terminal off the LAN or take another's
// place on it; the user sends such a change only with --force.  Pure
// functions, so that the cases are tested without a network.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ops/config_command.h"
#include "ops/discovery.h"
#include "ops/interface_networks.h"

namespace ostrabel::ops {

struct ChangeFindings {
    std::vector<std::string> conflicts;  // each refuses the change unless --force
    std::vector<std::string> warnings;   // told, and the change goes out
};

// The checks of one address command whose terminal the search found among
// `found` (the terminals as they will be when the command goes out).
// set-client: the new address is another terminal's or this PC's; the
// gateway lies outside the new subnet or is the new address; a new address
// outside every network of this PC is a warning.  set-server: the server is
// the terminal itself.  set-mode has none.  The terminals of `movedByPlan`
// stand where earlier rows of a plan put them, not where the search heard
// them: one of them at the new address is another row's doing, which
// SameAddressTwice tells, and no terminal that answered the search from it.
ChangeFindings CheckChange(const ConfigCommand& command, const std::vector<FoundTerminal>& found,
                           const std::vector<InterfaceNetwork>& networks, const std::vector<Mac>& movedByPlan = {});

// Rows of a plan that give two terminals the same new address: one message
// for each row that repeats an address given before, naming both lines.
struct NumberedCommand {
    int line = 0;
    ConfigCommand command;
};
std::vector<std::string> SameAddressTwice(const std::vector<NumberedCommand>& commands);

// `found` after the terminal with `mac` has taken `address`.
void MoveFound(std::vector<FoundTerminal>& found, const Mac& mac, const std::string& address);

// The address at which the search found `mac`, when it found it at one.
std::optional<std::string> FoundAt(const std::vector<FoundTerminal>& found, const Mac& mac);

}  // namespace ostrabel::ops
