// The subcommands at work: each prints its results and returns the exit code.
#pragma once

#include "arguments.h"

namespace ostrabel::cli {

int RunSearch(const Invocation& invocation);
int RunSet(const Invocation& invocation);
int RunApply(const Invocation& invocation);
int RunVersion(const Invocation& invocation);

}  // namespace ostrabel::cli
