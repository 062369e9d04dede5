// Turns the named text values of one command (from the command line or from a
// row of a plan) into a checked ConfigCommand, or into the list of what is
// wrong with them.  Both callers name the fields the same way: mac, address,
// port, gateway, mask, mode.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ops/config_command.h"

namespace ostrabel::ops {

struct FieldValues {
    std::optional<std::string> mac;
    std::optional<std::string> address;
    std::optional<std::string> port;
    std::optional<std::string> gateway;
    std::optional<std::string> mask;
    std::optional<std::string> mode;
};

struct FieldProblem {
    // Doubtful: well formed, but no terminal can use it as it stands
    // (value_checks.h); the user may send it all the same with --force.
    enum class Kind { Missing, Unused, Invalid, Doubtful };
    Kind kind;
    std::string field;    // "mac", "gateway", ...
    std::string message;  // for Invalid and Doubtful: what is wrong with the value
};

// Whether `problem` stops the command: every problem does, a doubtful value
// only without --force.
bool Blocks(const FieldProblem& problem, bool force);

// The mode that a word names: client, server, 0, 1, 客户端 or 服务端, in any
// case.
std::optional<TerminalMode> ParseMode(std::string_view text);

// The text with its ASCII letters in lower case, for keywords that are taken
// in any case.
std::string LowerAscii(std::string_view text);

// The field names in the order in which they are checked and reported.
const std::vector<std::string>& FieldNames();

// Every field that `kind` needs must be there and valid, every other field
// must be absent.  Returns the command when there is no problem, or when every
// problem is a doubtful value (the caller decides, see Blocks).
std::optional<ConfigCommand> BuildCommand(CommandKind kind, const FieldValues& values,
                                          std::vector<FieldProblem>& problems);

}  // namespace ostrabel::ops
