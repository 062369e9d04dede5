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
        status.ignore(1 << 12, '\n');
    }
    return -1;
}

Flood::Flood(const UdpPeer& sender, std::string to, std::vector<Bytes> datagrams, long perSecond, long total,
             std::chrono::milliseconds limit) {
    thread_ =
        std::thread([this, &sender, to = std::move(to), datagrams = std::move(datagrams), perSecond, total, limit] {
            const auto start = Clock::now();
            std::size_t next = 0;
            long sent = 0;
            while (sent < total && Clock::now() - start < limit) {
                // Where the schedule says we should be by now.
                const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
                const long due = std::min<long>(total, static_cast<long>(elapsed.count() * perSecond / 1000000) + 1);
                while (sent < due) {
                    sender.trySendTo(to, kLinkPort, datagrams[next]);
                    next = (next + 1) % datagrams.size();
                    ++sent;
                }
                sent_ = sent;
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
            sent_ = sent;
            running_ = false;
        });
}

Flood::~Flood() { Join(); }

void Flood::Join() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

}  // namespace ostrabel::test
