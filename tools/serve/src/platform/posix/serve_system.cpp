// The server's system side on Linux.
#include "platform/serve_system.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace ostrabel::serve {

std::optional<std::vector<std::uint8_t>> SystemRandomBytes(std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    std::size_t filled = 0;
    while (filled < count) {
        const ssize_t got = ::getrandom(bytes.data() + filled, count - filled, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::nullopt;
        }
        filled += static_cast<std::size_t>(got);
    }
    return bytes;
}

std::optional<std::string> ReadPrivateFile(const std::string& path, std::size_t maxBytes, std::string& error) {
    // Opened without following a last symbolic link and without blocking, so
    // that neither a link to another file nor a pipe can stand in for it;
    // the checks then look at what was opened, not at the name again.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        error = std::string("cannot open it: ") + std::strerror(errno);
        return std::nullopt;
    }
    struct stat st {};
    std::optional<std::string> text;
    if (::fstat(fd, &st) != 0) {
        error = std::string("cannot read its mode: ") + std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        error = "it is not a regular file";
    } else if ((st.st_mode & 077) != 0) {
        error = "others than its owner may read or write it (chmod 600 it)";
    } else if (st.st_uid != ::geteuid() && st.st_uid != 0) {
        error = "it belongs to another user";
    } else if (static_cast<std::size_t>(st.st_size) > maxBytes) {
        error = "it is longer than " + std::to_string(maxBytes) + " bytes";
    } else {
        std::string read(static_cast<std::size_t>(st.st_size), '\0');
        std::size_t at = 0;
        while (at < read.size()) {
            const ssize_t got = ::read(fd, read.data() + at, read.size() - at);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                break;
            }
            at += static_cast<std::size_t>(got);
        }
        read.resize(at);
        text = std::move(read);
    }
    ::close(fd);
    return text;
}

bool WritePrivateFile(const std::string& path, const std::string& text, std::string& error) {
    const std::string temporary = path + ".new";
    ::unlink(temporary.c_str());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error = "cannot write " + temporary + ": " + std::strerror(errno);
        return false;
    }
    std::size_t at = 0;
    bool ok = true;
    while (at < text.size()) {
        const ssize_t put = ::write(fd, text.data() + at, text.size() - at);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            ok = false;
            break;
        }
        at += static_cast<std::size_t>(put);
    }
    if (::close(fd) != 0) {
        ok = false;
    }
    if (!ok || ::rename(temporary.c_str(), path.c_str()) != 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

std::string StateFolder() {
    if (const char* state = std::getenv("XDG_STATE_HOME"); state != nullptr && state[0] == '/') {
        return std::string(state) + "/ostrabel";
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        return std::string(home) + "/.local/state/ostrabel";
    }
    return {};
}

std::string SystemStateFolder() { return "/var/lib/ostrabel"; }

bool MakePrivateFolder(const std::string& path, std::string& error) {
    // Each missing parent gets the usual mode; the state folder itself is
    // for its owner alone, since it holds the certificate's key.
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        const std::string parent = path.substr(0, slash);
        if (::mkdir(parent.c_str(), 0755) != 0 && errno != EEXIST) {
            error = "cannot make " + parent + ": " + std::strerror(errno);
            return false;
        }
    }
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "cannot make " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = path + " is not a folder";
        return false;
    }
    return true;
}

std::int64_t OwnProcessId() { return ::getpid(); }

bool ProcessRuns(std::int64_t pid) {
    if (pid <= 0) {
        return false;
    }
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

void OnStopRequest(std::function<void()> stop) {
    // The signals are blocked in this thread, and so in every thread made
    // after it, and taken by one thread that waits for them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread([signals, stop = std::move(stop)] {
        int taken = 0;
        while (sigwait(&signals, &taken) != 0) {
        }
        stop();
    }).detach();
}

char PathSeparator() { return '/'; }

}  // namespace ostrabel::serve
