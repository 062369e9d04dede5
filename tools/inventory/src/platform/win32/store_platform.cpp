#include "platform/store_platform.h"

#include <windows.h>

#include <atomic>
#include <cwchar>
#include <string>

namespace ostrabel::inventory {
namespace {

std::wstring Wide(const std::string& text) {
    if (text.empty()) {
        return {};
    }
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return wide;
}

std::string Utf8(const std::wstring& text) {
    if (text.empty()) {
        return {};
    }
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), size, nullptr, nullptr);
    return narrow;
}

std::string SystemMessage(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD size =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message = size > 0 ? std::wstring(text, size) : L"error " + std::to_wstring(code);
    LocalFree(text);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L'.')) {
        message.pop_back();
    }
    return Utf8(message);
}

}  // namespace

std::string DefaultStorePath(std::string& why) {
    const wchar_t* local = _wgetenv(L"LOCALAPPDATA");
    if (local == nullptr || local[0] == L'\0') {
        why = "LOCALAPPDATA names no folder";
        return {};
    }
    return Utf8(local) + "\\Ostrabel\\inventory.sqlite";
}

bool MakePrivateFolders(const std::string& folder, std::string& why) {
    const std::wstring wide = Wide(folder);
    for (std::size_t end = 1; end <= wide.size(); ++end) {
        if (end < wide.size() && wide[end] != L'\\' && wide[end] != L'/') {
            continue;
        }
        const std::wstring part = wide.substr(0, end);
        // A drive ("C:") or a share's root is there or not; it is not made.
        if (part.size() <= 3 && part.size() >= 2 && part[1] == L':') {
            continue;
        }
        if (!CreateDirectoryW(part.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
            why = "cannot make the folder " + Utf8(part) + ": " + SystemMessage(GetLastError());
            return false;
        }
    }
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        why = folder + " is not a folder";
        return false;
    }
    return true;
}

Placed PlaceWithoutReplacing(const std::string& from, const std::string& to, std::string& why) {
    // Without MOVEFILE_REPLACE_EXISTING the move fails when the name is taken.
    if (MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_WRITE_THROUGH)) {
        return Placed::Done;
    }
    const DWORD code = GetLastError();
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) {
        return Placed::Exists;
    }
    why = "cannot name the new store " + to + ": " + SystemMessage(code);
    return Placed::Failed;
}

SystemFault ClassifySystemError(int code) {
    switch (static_cast<DWORD>(code)) {
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return SystemFault::DiskFull;
        case ERROR_ACCESS_DENIED:
        case ERROR_WRITE_PROTECT:
        case ERROR_SHARING_VIOLATION: return SystemFault::NoPermission;
        default: return SystemFault::Other;
    }
}

std::string PathFromCommandLine(const std::string& text) {
    if (text.empty()) {
        return {};
    }
    const int size = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    return Utf8(wide);
}

std::string UserName() {
    const wchar_t* user = _wgetenv(L"USERNAME");
    return user != nullptr ? Utf8(user) : "";
}

std::string HostName() {
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    return GetComputerNameW(name, &size) ? Utf8(std::wstring(name, size)) : "";
}

std::string PrivateNameBeside(const std::string& path) {
    static std::atomic<unsigned> counter{0};
    return path + ".new-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter++);
}

}  // namespace ostrabel::inventory
