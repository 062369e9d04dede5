// Opening a plan file on Windows, whose files on a disk are read without
// waiting for anything but the disk.  Under Wine the Linux kernel's own files
// are files on a disk too (Z:\proc\kmsg is Linux's /proc/kmsg), and Windows
// has no way to tell their file system; but such a file tells no size, while
// its read waits for what it will hold and takes it away, so a file that
// tells no size is not read.  The log is a file on a disk, or standard
// output or error by the names that Linux gives them.
#include "platform/file_open.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstring>

#include "src/platform/win32/system_error_text.h"

namespace ostrabel::cli {
namespace {

std::FILE* Unbuffered(int fd, std::string& error) {
    std::FILE* file = ::_fdopen(fd, "ab");
    if (file == nullptr) {
        error = std::strerror(errno);
        ::_close(fd);
        return nullptr;
    }
    std::setvbuf(file, nullptr, _IONBF, 0);
    return file;
}

}  // namespace

std::FILE* OpenLogToAppend(const std::string& path, std::string& error) {
    // Linux's names of the run's own output, which Windows has none for,
    // so that one command line logs to it on both systems.
    if (path == "/dev/stdout" || path == "/dev/stderr") {
        const int fd = ::_dup(::_fileno(path == "/dev/stdout" ? stdout : stderr));
        if (fd < 0) {
            error = std::strerror(errno);
            return nullptr;
        }
        return Unbuffered(fd, error);
    }
    // Windows opens a pipe or a device without waiting for a reader; what
    // it opened is looked at before anything is written to it.  Asked for
    // appending alone, the system puts every write at the file's end.
    const HANDLE handle = ::CreateFileA(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = ostrabel::platform::SystemErrorText(::GetLastError(), "Windows error");
        return nullptr;
    }
    if (::GetFileType(handle) != FILE_TYPE_DISK) {
        ::CloseHandle(handle);
        error =
            "it is no file on a disk (a device, a console or a pipe); a log is a regular file, or /dev/stdout or "
            "/dev/stderr for this run's own output";
        return nullptr;
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_APPEND | _O_BINARY);
    if (fd < 0) {
        error = std::strerror(errno);
        ::CloseHandle(handle);
        return nullptr;
    }
    return Unbuffered(fd, error);
}

std::optional<std::string> WriteWhole(std::FILE* file, const std::string& text) {
    // WriteFile itself, for the system's reason: the C library makes a
    // pipe whose reader has gone a write of nothing, with no error.
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(file)));
    for (std::size_t done = 0; done < text.size();) {
        DWORD written = 0;
        if (!::WriteFile(handle, text.data() + done, static_cast<DWORD>(text.size() - done), &written, nullptr)) {
            const DWORD why = ::GetLastError();
            return why == ERROR_NO_DATA || why == ERROR_BROKEN_PIPE
                       ? "Broken pipe (its reader has gone)"
                       : ostrabel::platform::SystemErrorText(why, "Windows error");
        }
        if (written == 0) {
            return "the system took none of it";
        }
        done += written;
    }
    return std::nullopt;
}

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
