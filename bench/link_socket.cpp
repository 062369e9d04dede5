#include "link_socket.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace ostrabel::bench {

int SetReceiveBuffer(int fd, int bytes) {
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    return ReceiveBufferOf(fd);
}

int AsOrdinaryUser(int fd) {
    // What the library's own fallback, SO_RCVBUF with 8 MiB, gets under the
    // stock limit.
    const int granted = SetReceiveBuffer(fd, kStockReceiveBufferLimit);
    // The library's threads are named ostrabel-*; they took their nice
    // values from the thread that started listening, which is this one.
    const int own = ::getpriority(PRIO_PROCESS, 0);
    DIR* dir = ::opendir("/proc/self/task");
    if (dir == nullptr) {
        return granted;
    }
    while (const dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        const long tid = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0') {
            continue;
        }
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        if (std::getline(comm, name) && name.rfind("ostrabel-", 0) == 0) {
            ::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), own);
        }
    }
    ::closedir(dir);
    return granted;
}

}  // namespace ostrabel::bench
