// The hidden `ostrabel complete WHAT`, asked by the build and by the bash
// completion rather than by users:
//   complete bash          the bash completion script, made from the option
//                          table (the build installs what this prints)
//   complete options       one line per subcommand: its name, then the options
//                          it takes, for tests that compare the help, the
//                          manual page and the completion with the table
//   complete macs [WORDS]  the MAC addresses that the completion offers after
//                          --mac, given the words of the command line so far;
//                          none yet
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace ostrabel::cli {

// Prints the answer to `out`; returns the exit code.
int RunComplete(const std::vector<std::string>& words, std::ostream& out, std::ostream& err);

// The bash completion script.
std::string BashCompletion();

}  // namespace ostrabel::cli
