// Opening a plan file on Windows, whose files on a disk are read without
// waiting for anything but the disk.  Under Wine the Linux kernel's own files
// are files on a disk too (Z:\proc\kmsg is Linux's /proc/kmsg), and Windows
// has no way to tell their file system; but such a file tells no size, while
// its read waits for what it will hold and takes it away, so a file that
// tells no size is not read.
#include "platform/file_open.h"

#include <windows.h>

#include <io.h>

#include <cerrno>
#include <cstring>

namespace ostrabel::cli {

std::FILE* OpenWithoutWaiting(const std::string& path, std::string& error) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        error = std::strerror(errno);
        return nullptr;
    }
    // Nothing has been read yet: a refusal here waits for nothing.
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(file)));
    LARGE_INTEGER size{};
    if (handle == INVALID_HANDLE_VALUE || ::GetFileType(handle) != FILE_TYPE_DISK) {
        error = "it is not a regular file";
    } else if (!::GetFileSizeEx(handle, &size) || size.QuadPart == 0) {
        error =
            "it is empty, and a file that tells no size is not read (a file of the system, such as Linux's "
            "/proc/kmsg under Wine, tells none and its read may wait)";
    } else {
        return file;
    }
    std::fclose(file);
    return nullptr;
}

}  // namespace ostrabel::cli
