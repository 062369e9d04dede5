// Turns the named text values of one command (from the command line or from a
// row of a plan) into a checked ConfigCommand, or into the list of what is
// wrong with them.  Both callers name the fields the same way: mac, address,
// port, gateway, mask, mode.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "config_command.h"

namespace ostrabel::cli {

struct FieldValues {
    std::optional<std::string> mac;
    std::optional<std::string> address;
    std::optional<std::string> port;
    std::optional<std::string> gateway;
    std::optional<std::string> mask;
    std::optional<std::string> mode;
};

struct FieldProblem {
    enum class Kind { Missing, Unused, Invalid };
    Kind kind;
    std::string field;    // "mac", "gateway", ...
    std::string message;  // for Invalid: what is wrong with the value
};

// The field names in the order in which they are checked and reported.
const std::vector<std::string>& FieldNames();

// Every field that `kind` needs must be there and valid, every other field
// must be absent.  Returns the command when there is no problem.
std::optional<ConfigCommand> BuildCommand(CommandKind kind, const FieldValues& values,
                                          std::vector<FieldProblem>& problems);

}  // namespace ostrabel::cli
