// The inventory of one run of the tool (tools/inventory): the store that
// --inventory, OSTRABEL_INVENTORY or the default names, unless
// --no-inventory, into which every search and command of the run records.  A
// fault of the store is told once on standard error and changes no exit
// code.
#pragma once

#include <string>
#include <vector>

#include "arguments.h"
#include "inventory_recorder.h"

namespace ostrabel::cli {

// The store that the invocation names: --no-inventory none, else
// --inventory, else $OSTRABEL_INVENTORY, else the default path; `why` says
// why there is none when the system names no default folder.
inventory::StoreChoice InventoryChoice(const Invocation& invocation, std::string& why);

// Begins recording the run of a subcommand that sends; `arguments` are
// those after the subcommand's name.
void OpenRunInventory(const Invocation& invocation, const std::vector<std::string>& arguments);

// The run's recorder; one that records nothing when none was opened.
inventory::Recorder& RunInventory();

// Records the run's exit code and gives it back unchanged.
int EndRunInventory(int exitCode);

}  // namespace ostrabel::cli
