// The server's system side on Windows.
#include "platform/serve_system.h"

#include <windows.h>
#include <bcrypt.h>

#include <cstdlib>

namespace ostrabel::serve {

std::optional<std::vector<std::uint8_t>> SystemRandomBytes(std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    const NTSTATUS status =
        ::BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status < 0) {
        return std::nullopt;
    }
    return bytes;
}

std::optional<std::string> ReadPrivateFile(const std::string& path, std::size_t maxBytes, std::string& error) {
    // Windows keeps who may read a file in its access list, not in a mode:
    // a file in the user's own profile is private by default.  What can be
    // checked here is that it is a plain file of a bounded size.
    const HANDLE file = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = "cannot open it (error " + std::to_string(::GetLastError()) + ")";
        return std::nullopt;
    }
    std::optional<std::string> text;
    LARGE_INTEGER size{};
    if (::GetFileType(file) != FILE_TYPE_DISK || !::GetFileSizeEx(file, &size)) {
        error = "it is not a regular file";
    } else if (static_cast<unsigned long long>(size.QuadPart) > maxBytes) {
        error = "it is longer than " + std::to_string(maxBytes) + " bytes";
    } else {
        std::string read(static_cast<std::size_t>(size.QuadPart), '\0');
        DWORD got = 0;
        if (!read.empty() && !::ReadFile(file, read.data(), static_cast<DWORD>(read.size()), &got, nullptr)) {
            error = "cannot read it (error " + std::to_string(::GetLastError()) + ")";
        } else {
            read.resize(got);
            text = std::move(read);
        }
    }
    ::CloseHandle(file);
    return text;
}

bool WritePrivateFile(const std::string& path, const std::string& text, std::string& error) {
    const std::string temporary = path + ".new";
    const HANDLE file =
        ::CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = "cannot write " + temporary + " (error " + std::to_string(::GetLastError()) + ")";
        return false;
    }
    DWORD put = 0;
    const bool ok = ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &put, nullptr) &&
                    put == static_cast<DWORD>(text.size());
    ::CloseHandle(file);
    if (!ok || !::MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        error = "cannot write " + path + " (error " + std::to_string(::GetLastError()) + ")";
        ::DeleteFileA(temporary.c_str());
        return false;
    }
    return true;
}

std::string StateFolder() {
    if (const char* local = std::getenv("LOCALAPPDATA"); local != nullptr && local[0] != '\0') {
        return std::string(local) + "\\ostrabel";
    }
    return {};
}

std::string SystemStateFolder() { return {}; }

bool MakePrivateFolder(const std::string& path, std::string& error) {
    for (std::size_t slash = path.find('\\', 3); slash != std::string::npos; slash = path.find('\\', slash + 1)) {
        ::CreateDirectoryA(path.substr(0, slash).c_str(), nullptr);
    }
    if (!::CreateDirectoryA(path.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
        error = "cannot make " + path + " (error " + std::to_string(::GetLastError()) + ")";
        return false;
    }
    return true;
}

std::int64_t OwnProcessId() { return static_cast<std::int64_t>(::GetCurrentProcessId()); }

bool ProcessRuns(std::int64_t pid) {
    const HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) {
        return ::GetLastError() == ERROR_ACCESS_DENIED;
    }
    const bool runs = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    ::CloseHandle(process);
    return runs;
}

namespace {

std::function<void()>& StopCall() {
    static std::function<void()> stop;
    return stop;
}

BOOL WINAPI OnConsoleEvent(DWORD) {
    // The system calls this on a thread of its own; the first request stops
    // the server, and the process ends once it has.
    static bool asked = false;
    if (!asked && StopCall()) {
        asked = true;
        StopCall()();
    }
    return TRUE;
}

}  // namespace

void OnStopRequest(std::function<void()> stop) {
    StopCall() = std::move(stop);
    ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

char PathSeparator() { return '\\'; }

}  // namespace ostrabel::serve
