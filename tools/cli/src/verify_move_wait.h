// How long the tool looks for a terminal at its new address after it has
// accepted one (verify_move.h), by default: kDefaultVerifyWaitMs of defaults.h.
#pragma once

#include "defaults.h"
