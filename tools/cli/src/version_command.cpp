// `ostrabel version` and `ostrabel --version`.
#include <iostream>

#include "front_end.h"
#include "subcommands.h"

namespace ostrabel::cli {

int RunVersion(const Invocation& invocation) {
    if (invocation.toolVersion) {
        std::cout << "ostrabel " << OSTRABEL_TOOL_VERSION << "\nlink library ";
    }
    std::cout << LinkVersion() << std::endl;
    return kExitOk;
}

}  // namespace ostrabel::cli
