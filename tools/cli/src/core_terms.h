// The command line speaks in the operations core's terms: its types and
// helpers (ops/) are named here as the tool's own.
#pragma once

#include "ops/address_text.h"

namespace ostrabel::cli {
using namespace ::ostrabel::ops;
// Declared here by name too, so that a name of the command line's own (a
// test's helper Mac()) in a nested namespace does not make it ambiguous.
using ops::Mac;
}  // namespace ostrabel::cli
