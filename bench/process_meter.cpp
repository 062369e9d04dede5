#include "process_meter.h"

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace ostrabel::bench {
namespace {

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; }

double UsageSeconds(int who) {
    rusage usage{};
    if (::getrusage(who, &usage) != 0) {
        return 0;
    }
    return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

long StatusKib(const std::string& key, const std::string& process = "self") {
    std::ifstream status("/proc/" + process + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key + ":", 0) == 0) {
            return std::stol(line.substr(key.size() + 1));
        }
    }
    return -1;
}

}  // namespace

double ThreadCpuSeconds() { return UsageSeconds(RUSAGE_THREAD); }
double ProcessCpuSeconds() { return UsageSeconds(RUSAGE_SELF); }

double ProcessCpuSecondsOf(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    // The command name may hold spaces and parentheses: fields count from the
    // last closing parenthesis.  utime and stime are fields 14 and 15.
    const auto close = text.rfind(')');
    if (close == std::string::npos) {
        return -1;
    }
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double utime = -1, stime = -1;
    for (int index = 3; fields >> field; ++index) {
        if (index == 14) {
            utime = std::stod(field);
        } else if (index == 15) {
            stime = std::stod(field);
            break;
        }
    }
    if (utime < 0 || stime < 0) {
        return -1;
    }
    return (utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

long ResidentKib() { return StatusKib("VmRSS"); }
long PeakResidentKib() { return StatusKib("VmHWM"); }
long ResidentKibOf(int pid) { return StatusKib("VmRSS", std::to_string(pid)); }

SchedulerFigures SchedulerFiguresOf(int pid) {
    SchedulerFigures figures;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = ::opendir(tasks.c_str());
    if (dir == nullptr) {
        return figures;
    }
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        // Three numbers: time on a processor (ns), time waiting for one (ns),
        // times scheduled.
        std::ifstream stat(tasks + "/" + entry->d_name + "/schedstat");
        double onCpu = 0, waiting = 0;
        long slices = 0;
        if (stat >> onCpu >> waiting >> slices) {
            figures.runQueueWaitSeconds += waiting * 1e-9;
            figures.timesScheduled += slices;
        }
    }
    ::closedir(dir);
    return figures;
}

double MonotonicSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

}  // namespace ostrabel::bench
