// Opening a plan file on Linux: never from a kernel file system, never with a
// read that can wait.  Opening the log: never a FIFO, a socket or a device
// but standard output and error, and never with an open that can wait.
#include "platform/file_open.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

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

// Whether `status` is the file of this process's standard output or error,
// which the log may be whatever it is (`--log /dev/stdout | jq`).
bool IsStandardOutput(const struct stat& status) {
    for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        struct stat standard {};
        if (::fstat(fd, &standard) == 0 && standard.st_dev == status.st_dev && standard.st_ino == status.st_ino) {
            return true;
        }
    }
    return false;
}

// Why a log may not be a file of type `mode`.
std::string NoLogText(mode_t mode) {
    const char* kind = S_ISFIFO(mode)   ? "a FIFO, whose open waits for a reader"
                       : S_ISSOCK(mode) ? "a socket"
                       : S_ISDIR(mode)  ? "a directory"
                                        : "a device";
    return std::string("it is ") + kind +
           "; a log is a regular file, or /dev/stdout or /dev/stderr for this run's own output";
}

// Why a log may not be `status`; empty when it may.
std::string WhyNoLog(const struct stat& status) {
    return S_ISREG(status.st_mode) || IsStandardOutput(status) ? std::string() : NoLogText(status.st_mode);
}

}  // namespace

std::FILE* OpenLogToAppend(const std::string& path, std::string& error) {
    // Looked at before it is opened: opening a FIFO without a reader waits,
    // and opening a device may act on it.
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0) {
        if (error = WhyNoLog(status); !error.empty()) {
            return nullptr;
        }
    }
    // O_NONBLOCK: should the path have become a FIFO since it was looked
    // at, the open fails at once instead of waiting.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = errno == ENXIO ? NoLogText(S_IFIFO) : std::strerror(errno);
        return nullptr;
    }
    if (::fstat(fd, &status) != 0 || !(error = WhyNoLog(status)).empty()) {
        error = error.empty() ? std::strerror(errno) : error;
        ::close(fd);
        return nullptr;
    }
    // Writes wait for room again, as on standard output: a log that drops
    // lines when a pipe is full is no record.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::FILE* file = ::fdopen(fd, "ab");
    if (file == nullptr) {
        error = std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    std::setvbuf(file, nullptr, _IONBF, 0);
    return file;
}

std::optional<std::string> WriteWhole(std::FILE* file, const std::string& text) {
    // A pipe whose reader has gone raises SIGPIPE in the writing thread,
    // which would end the process: blocked here, and taken back when this
    // write raised it, so that the log's failure is told like any other.
    sigset_t pipe{}, before{}, pending{};
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe, &before);
    sigpending(&pending);
    const bool pendingBefore = sigismember(&pending, SIGPIPE) == 1;
    const int fd = ::fileno(file);
    std::optional<std::string> failure;
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            failure = n < 0 ? std::strerror(errno) : "the system took none of it";
            if (n < 0 && errno == EPIPE && !pendingBefore) {
                const timespec now{};
                ::sigtimedwait(&pipe, nullptr, &now);
            }
            // A full disk takes the start of a line and then nothing: the
            // start is taken back, so that the log holds whole lines alone.
            struct stat status {};
            if (done > 0 && ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
                const off_t end = ::lseek(fd, 0, SEEK_CUR);
                if (end >= static_cast<off_t>(done) && ::ftruncate(fd, end - static_cast<off_t>(done)) != 0) {
                    *failure += "; the log's last line is cut short";
                }
            }
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return failure;
}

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
