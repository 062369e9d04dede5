// Opening a plan file on Windows, whose regular files are read without
// waiting for anything but the disk.
#include "platform/file_open.h"

#include <cerrno>
#include <cstring>

namespace ostrabel::cli {

std::FILE* OpenWithoutWaiting(const std::string& path, std::string& error) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        error = std::strerror(errno);
    }
    return file;
}

}  // namespace ostrabel::cli
