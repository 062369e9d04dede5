// What `ostrabel --help` and `ostrabel SUBCOMMAND --help` print.
#pragma once

#include <string>
#include <string_view>

namespace ostrabel::cli {

// The help of one subcommand, or the overview for an empty or unknown name.
std::string HelpText(std::string_view subcommand);

bool IsSubcommand(std::string_view name);

}  // namespace ostrabel::cli
