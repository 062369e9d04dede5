// A plan: the batch of commands that `ostrabel apply` runs, read from CSV.
//
//   mac,command,address,port,gateway,mask,mode
//   0012AB34CD56,set-client,198.18.2.1,5020,198.18.0.1,255.254.0.0,
//   0012AB34CD57,set-server,192.168.1.10,5020,,,
//   ,set-mode,,,,,server
//
// The first record that is not a comment is the header; it names the columns
// in any order and in any case, and only `command` is required.  Command
// names and modes are taken in any case too.  Lines whose first field
// begins with '#' are comments.  An empty field is an absent value.  Each row
// must give exactly the values its command needs (see command_fields.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ops/config_command.h"

namespace ostrabel::ops {

struct PlanRow {
    int line = 0;  // where the row stands in the file, for messages
    ConfigCommand command;
};

struct Plan {
    std::vector<PlanRow> rows;
    // One message per problem, each beginning with "line N: ", the first
    // kMaxPlanMessages of them; a plan with any problem must not be run at
    // all.  The last message counts the problems beyond them.
    std::vector<std::string> problems;
    // The doubtful values that `force` let through, told all the same; as
    // bounded as the problems.
    std::vector<std::string> warnings;
};

inline constexpr std::size_t kMaxPlanMessages = 20;

// With `force`, doubtful values (value_checks.h) are warnings, not problems.
Plan ParsePlan(std::string_view text, bool force = false);

}  // namespace ostrabel::ops
