// The tool's system side on Linux.
#include "platform/tool_system.h"

#include <unistd.h>

namespace ostrabel::cli {

void PrepareConsole() {}

bool StandardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

}  // namespace ostrabel::cli
