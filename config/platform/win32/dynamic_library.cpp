#include "platform/dynamic_library.h"

#include <windows.h>

#include <string>

#include "platform/win32/wide_text.h"

namespace ostrabel::platform {
namespace {

// "C:\..." or a UNC path "\\server\...": never a name that the system's
// search for libraries would look up in the current directory or on PATH.
bool IsAbsolute(const std::wstring& path) {
    const bool drive = path.size() >= 3 && path[1] == L':' && path[2] == L'\\';
    const bool unc = path.size() >= 3 && path[0] == L'\\' && path[1] == L'\\';
    return drive || unc;
}

std::string SystemMessage(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD n =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message = n > 0 && text != nullptr ? std::wstring(text, n) : std::wstring();
    if (text != nullptr) {
        ::LocalFree(text);
    }
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' ')) {
        message.pop_back();
    }
    return message.empty() ? "error " + std::to_string(code) : Narrow(message);
}

}  // namespace

LibraryHandle LoadLibraryAt(const std::string& absolutePath, std::string* error) {
    std::wstring path = Widen(absolutePath);
    for (auto& c : path) {
        if (c == L'/') {
            c = L'\\';
        }
    }
    if (!IsAbsolute(path)) {
        if (error != nullptr) {
            *error = "not an absolute path: \"" + absolutePath + "\"";
        }
        return nullptr;
    }
    // By its absolute path, and what it needs itself is looked for in its own
    // folder first: nothing is taken from the current directory.
    HMODULE module = ::LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr && error != nullptr) {
        *error = Narrow(path) + ": " + SystemMessage(::GetLastError());
    }
    return module;
}

void* FindSymbol(LibraryHandle library, const char* name) {
    if (library == nullptr || name == nullptr) {
        return nullptr;
    }
    // A function's address handed on as an opaque pointer; the binding casts
    // it back to the export's type.
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(library), name));
}

void UnloadLibrary(LibraryHandle library) {
    if (library != nullptr) {
        ::FreeLibrary(static_cast<HMODULE>(library));
    }
}

const char* LinkLibraryFileName() { return "Ostrabel.dll"; }

// The program's own folder only: that is where the installer and the zip
// put the library.
std::vector<std::string> LibraryFoldersBesideProgram() { return {""}; }

char PathSeparator() { return '\\'; }

std::string ProgramPath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) {
            return {};
        }
        if (n < path.size()) {
            path.resize(n);
            return Narrow(path);
        }
        path.resize(path.size() * 2);
    }
}

std::string ProgramFolder() {
    const std::string path = ProgramPath();
    const auto slash = path.find_last_of("\\/");
    if (slash == std::string::npos) {
        return {};
    }
    return path.substr(0, slash);
}

}  // namespace ostrabel::platform
