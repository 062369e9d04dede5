/*
 * Counts the process's threads and open descriptors and reads its resident memory, all from
 * Linux's /proc.
 */
#include "fault_support.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

namespace ostrabel::test {
namespace {

int CountEntries(const char* directory) {
    int count = 0;
    if (DIR* dir = ::opendir(directory)) {
        while (const dirent* entry = ::readdir(dir)) {
            count += entry->d_name[0] != '.' ? 1 : 0;
        }
        ::closedir(dir);
    }
    return count;
}

}  // namespace

int ThreadCount() { return CountEntries("/proc/self/task"); }
// Includes the descriptor that opendir itself holds during the listing: with three others open,
// this gives 4.
int DescriptorCount() { return CountEntries("/proc/self/fd"); }

long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
        // Drops the values after a key, so that the next word read is a key again.
        status.ignore(1 << 12, '\n');
    }
    return -1;
}

}  // namespace ostrabel::test
