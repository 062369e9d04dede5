// The switch of the failing receives (failing_receive.cpp), for a test
// program that links the library in.  A program that has it preloaded
// (LD_PRELOAD) fails every receive of the link's socket from its start.
#pragma once

extern "C" {
// From now on every receive of a UDP socket bound to port 5002 fails with
// EIO (`on`), or reaches the system as usual.
void ostrabel_fail_receives(int on);
// The receives that failed so far.
long ostrabel_failed_receives();
}
