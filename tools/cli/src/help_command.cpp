// `ostrabel help [SUBCOMMAND]`, `--help` and a subcommand's `--help`.
#include <iostream>

#include "exit_codes.h"
#include "help_text.h"
#include "subcommands.h"

namespace ostrabel::cli {

int RunHelp(const Invocation& invocation) {
    std::cout << HelpText(invocation.helpTopic);
    return kExitOk;
}

}  // namespace ostrabel::cli
