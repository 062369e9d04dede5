// What a benchmark reads about its own process: CPU time of the calling
// thread and of the whole process, resident memory, and a monotonic clock
// that other processes on the machine share.
#pragma once

#include <cstdint>
#include <string>

namespace ostrabel::bench {

// User plus system CPU seconds (getrusage).
double ThreadCpuSeconds();
double ProcessCpuSeconds();
// User plus system CPU seconds of another process, from /proc/PID/stat;
// negative when it cannot be read.
double ProcessCpuSecondsOf(int pid);

// Resident set size in KiB (VmRSS of /proc/self/status), and its peak (VmHWM).
long ResidentKib();
long PeakResidentKib();
// VmRSS of another process; -1 when it cannot be read.
long ResidentKibOf(int pid);

// Scheduler figures of every thread of a process, summed (from
// /proc/PID/task/*/schedstat): the time its threads were ready but waited for
// a processor, and how many times they were put on one.
struct SchedulerFigures {
    double runQueueWaitSeconds = 0;
    long timesScheduled = 0;
};
SchedulerFigures SchedulerFiguresOf(int pid);

// CLOCK_MONOTONIC in seconds: comparable across processes.
double MonotonicSeconds();

}  // namespace ostrabel::bench
