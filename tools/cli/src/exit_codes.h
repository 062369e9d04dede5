// The exit codes of `ostrabel`, for scripts.  The help texts and the README
// list them; keep all three in step.
#pragma once

namespace ostrabel::cli {

enum ExitCode : int {
    kExitOk = 0,          // done: terminals found, the command accepted, every row done
    kExitRefused = 1,     // a terminal refused the command; apply: at least one row failed
    kExitUsage = 2,       // bad arguments or a bad plan: nothing was sent
    kExitNoAnswer = 3,    // no terminal answered (search, or the command's wait ran out)
    kExitLinkFailed = 4,  // the link could not start (UDP port 5002 taken, no permission, ...)
};

}  // namespace ostrabel::cli
