// The command line's name for the core's configuration command
// (ops/config_command.h), in the core's terms.
#pragma once

#include "core_terms.h"
#include "ops/config_command.h"
