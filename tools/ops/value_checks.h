// Checks beyond syntax: values that are well formed but that no terminal can
// use as they stand (a subnet mask with a gap, a broadcast address as a
// terminal's own, port 0).  A terminal's firmware may still think otherwise,
// so the user may send them all the same with --force.
#pragma once

#include <string>
#include <vector>

#include "ops/config_command.h"

namespace ostrabel::ops {

struct DoubtfulValue {
    std::string field;    // "address", "mask", "port"
    std::string message;  // what is wrong with the value, without the field's name
};

// Every doubtful value of `command`, in the order of the fields.
std::vector<DoubtfulValue> DoubtfulValues(const ConfigCommand& command);

// The hint that follows each such message.
inline constexpr const char* kForceHint = " (--force sends it all the same)";

}  // namespace ostrabel::ops
