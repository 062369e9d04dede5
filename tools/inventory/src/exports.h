// What the inventory gives to other tools: an inventory for Ansible and a
// plan that `ostrabel apply` takes.
#pragma once

#include <string>
#include <vector>

#include "inventory_records.h"

namespace ostrabel::inventory {

// A YAML inventory that `ansible-inventory -i FILE.yml --list` reads (the
// name must end in .yml, .yaml or .json for Ansible's YAML reader): one group
// per network, each host named by its address, with the variables mac,
// state (present or missing) and last_seen, and ostrabel_interface and
// ostrabel_subnet for the group.  When two terminals share an address, the
// one seen last is named by it and the others by address and MAC, with
// ansible_host set to the address.
std::string AnsibleInventory(const std::vector<TerminalRow>& terminals);

// A group name that Ansible takes (letters, digits and '_', not beginning
// with a digit) for a network: "net_eth0_198_18_0_0_15", "net_outside" for
// terminals outside every network of the PC.
std::string AnsibleGroupName(const Network& network);

// A CSV plan of the settings last accepted, one set-client and one
// set-server row per terminal where known: applied to a terminal that
// replaces one, it gives it the settings of the one it replaces (change the
// MAC first).  A mode last accepted is a comment, since a set-mode row
// reaches every terminal.
std::string PlanCsv(const std::vector<AcceptedSettings>& settings);

}  // namespace ostrabel::inventory
