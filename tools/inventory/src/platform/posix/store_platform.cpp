#include "platform/store_platform.h"

#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace ostrabel::inventory {
namespace {

std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') {
        return home;
    }
    const passwd* entry = getpwuid(getuid());
    return entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "";
}

}  // namespace

std::string DefaultStorePath(std::string& why) {
    // The XDG base directory rules: a relative XDG_STATE_HOME is ignored.
    const char* state = std::getenv("XDG_STATE_HOME");
    std::string folder;
    if (state != nullptr && state[0] == '/') {
        folder = state;
    } else {
        const std::string home = HomeFolder();
        if (home.empty()) {
            why = "neither XDG_STATE_HOME nor HOME names a folder, and the user has no home folder";
            return {};
        }
        folder = home + "/.local/state";
    }
    return folder + "/ostrabel/inventory.sqlite";
}

bool MakePrivateFolders(const std::string& folder, std::string& why) {
    for (std::size_t end = 1; end <= folder.size(); ++end) {
        if (end < folder.size() && folder[end] != '/') {
            continue;
        }
        const std::string part = folder.substr(0, end);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            why = "cannot make the folder " + part + ": " + std::strerror(errno);
            return false;
        }
    }
    struct stat info {};
    if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        why = folder + " is not a folder";
        return false;
    }
    return true;
}

Placed PlaceWithoutReplacing(const std::string& from, const std::string& to, std::string& why) {
    // A hard link fails when the name is taken, which rename() would
    // replace.  File systems without hard links get renameat2's refusal to
    // replace instead.
    if (link(from.c_str(), to.c_str()) == 0) {
        unlink(from.c_str());
        return Placed::Done;
    }
    if (errno == EEXIST) {
        return Placed::Exists;
    }
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return Placed::Done;
    }
    if (errno == EEXIST) {
        return Placed::Exists;
    }
    why = "cannot name the new store " + to + ": " + std::strerror(errno);
    return Placed::Failed;
}

SystemFault ClassifySystemError(int code) {
    switch (code) {
        case ENOSPC:
        case EDQUOT: return SystemFault::DiskFull;
        case EACCES:
        case EPERM:
        case EROFS: return SystemFault::NoPermission;
        default: return SystemFault::Other;
    }
}

std::string PathFromCommandLine(const std::string& text) { return text; }

std::string UserName() {
    const passwd* entry = getpwuid(geteuid());
    if (entry != nullptr && entry->pw_name != nullptr) {
        return entry->pw_name;
    }
    const char* user = std::getenv("USER");
    return user != nullptr ? user : "";
}

std::string HostName() {
    char name[256] = {};
    return gethostname(name, sizeof name - 1) == 0 ? name : "";
}

std::string PrivateNameBeside(const std::string& path) {
    static std::atomic<unsigned> counter{0};
    return path + ".new-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

}  // namespace ostrabel::inventory
