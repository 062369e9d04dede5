// The exit codes of `ostrabel`, for scripts.  The help texts and the README
// list them; keep all three in step.
#pragma once

namespace ostrabel::cli {

enum ExitCode : int {
    kExitOk = 0,          // done: terminals found, every terminal accepted, every row done
    kExitRefused = 1,     // a terminal refused, its answers contradicted each other, or its
                          // MAC answered from several addresses (nothing sent); apply: at
                          // least one row failed
    kExitUsage = 2,       // bad arguments (an unknown --interface too) or a bad plan:
                          // nothing was sent
    kExitNoAnswer = 3,    // no answer: no terminal answered the search, the MAC was not
                          // found (nothing sent), or the terminal's wait ran out
    kExitLinkFailed = 4,  // the link could not start (UDP port 5002 taken, no permission, ...)
                          // or receiving failed while it waited
    kExitNetwork = 5,     // a request could not be sent (no route, network unreachable,
                          // no interface up)
    kExitNotSeen = 6,     // set-client, apply: the terminal accepted a new address but
                          // did not answer a search from there in time
    kExitLogFailed = 7,   // the log (--log, OSTRABEL_LOG) or standard output could not be
                          // written (a full disk, an I/O error), told at the first
                          // failure; the run itself had nothing worse to tell
    // An interrupted run (a signal, Ctrl+C, standard output closed) ends
    // with 128 + the signal's number (interruption.h).
    kExitAmbiguous = 8,  // set-client, apply: after the change the MAC answered from the
                         // old and the new address at once (or accepted from the new
                         // while it still answered at the old): never "moved"
};

}  // namespace ostrabel::cli
