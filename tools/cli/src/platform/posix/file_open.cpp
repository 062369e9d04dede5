// Opening a plan file on Linux: never from a kernel file system, never with a
// read that can wait.
#include "platform/file_open.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ostrabel::cli {
namespace {

// The kernel's own file systems: their "regular" files are interfaces of the
// kernel, some of whose reads wait for events (/proc/kmsg waits for the next
// kernel message and takes it from the log) or change what they read.
bool IsKernelFileSystem(const struct statfs& fs) {
    switch (static_cast<unsigned long>(fs.f_type)) {
        case PROC_SUPER_MAGIC:
        case SYSFS_MAGIC:
        case DEBUGFS_MAGIC:
        case TRACEFS_MAGIC:
        case SECURITYFS_MAGIC:
        case CGROUP_SUPER_MAGIC:
        case CGROUP2_SUPER_MAGIC:
        case BPF_FS_MAGIC: return true;
        default: return false;
    }
}

}  // namespace

std::FILE* OpenWithoutWaiting(const std::string& path, std::string& error) {
    struct statfs fs {};
    if (::statfs(path.c_str(), &fs) == 0 && IsKernelFileSystem(fs)) {
        error = "it is a file of the kernel, whose read may wait or take what it reads";
        return nullptr;
    }
    // O_NONBLOCK: should the path have become something whose read waits
    // since it was looked at, no read waits for it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        error = "it is not a regular file";
        return nullptr;
    }
    std::FILE* file = ::fdopen(fd, "rb");
    if (file == nullptr) {
        error = std::strerror(errno);
        ::close(fd);
    }
    return file;
}

}  // namespace ostrabel::cli
