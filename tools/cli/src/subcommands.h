// The subcommands of `ostrabel`, one file each: each runs the operations
// core, prints what it tells, and returns the exit code.
#pragma once

#include "arguments.h"

namespace ostrabel::cli {

int RunSearch(const Invocation& invocation);            // search_command.cpp
int RunSet(const Invocation& invocation);               // set_command.cpp: set-server, set-client, set-mode
int RunApply(const Invocation& invocation);             // apply_command.cpp
int RunInventoryCommand(const Invocation& invocation);  // inventory_command.cpp
int RunVersion(const Invocation& invocation);           // version_command.cpp
int RunHelp(const Invocation& invocation);              // help_command.cpp
int RunServe(const Invocation& invocation);             // serve_command.cpp: the site page

}  // namespace ostrabel::cli
