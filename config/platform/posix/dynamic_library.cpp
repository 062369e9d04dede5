#include "platform/dynamic_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <vector>

namespace ostrabel::platform {

LibraryHandle LoadLibraryAt(const std::string& absolutePath, std::string* error) {
    if (absolutePath.empty() || absolutePath.front() != '/') {
        if (error != nullptr) {
            *error = "not an absolute path: \"" + absolutePath + "\"";
        }
        return nullptr;
    }
    // RTLD_NOW: a library that lacks a symbol that it needs itself fails here,
    // at load, and not later in the middle of a call.
    void* handle = ::dlopen(absolutePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr && error != nullptr) {
        const char* why = ::dlerror();
        *error = why != nullptr ? why : "unknown error";
    }
    return handle;
}

void* FindSymbol(LibraryHandle library, const char* name) {
    if (library == nullptr || name == nullptr) {
        return nullptr;
    }
    return ::dlsym(library, name);
}

void UnloadLibrary(LibraryHandle library) {
    if (library != nullptr) {
        ::dlclose(library);
    }
}

// The library's SONAME (libOstrabel.so.1): the name that its runtime package
// installs, while the bare libOstrabel.so belongs to the development files.
const char* LinkLibraryFileName() { return OSTRABEL_LINK_FILE_NAME; }

// The folder itself, then ../lib, where the build tree and an install in
// the GNU layout put the library.
std::vector<std::string> LibraryFoldersBesideProgram() { return {"", "../lib"}; }

char PathSeparator() { return '/'; }

std::string ProgramPath() {
    std::vector<char> path(PATH_MAX + 1, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), PATH_MAX);
    if (n <= 0) {
        return {};
    }
    return std::string(path.data(), static_cast<size_t>(n));
}

std::string ProgramFolder() {
    const std::string exe = ProgramPath();
    const auto slash = exe.rfind('/');
    if (slash == std::string::npos) {
        return {};
    }
    return slash == 0 ? std::string("/") : exe.substr(0, slash);
}

}  // namespace ostrabel::platform
