#include "dll_call.h"

#include "wire/hex_digit.h"

namespace ostrabel::config {
namespace {

// Looks `name` up and stores it in `field`; false when the library lacks it.
template <typename Fn>
bool Resolve(platform::LibraryHandle library, const char* name, Fn& field) {
    void* address = platform::FindSymbol(library, name);
    // A function pointer and a data pointer have the same size on every
    // platform that loads libraries by name; this is the one cast that the
    // binding needs.
    field = reinterpret_cast<Fn>(address);
    return address != nullptr;
}

// A character that is no hex digit counts as 0, as the command field has
// always read it.
int HexValue(char c) {
    const int value = wire::HexDigitValue(c);
    return value < 0 ? 0 : value;
}

}  // namespace

bool TDllCall::LoadFunctions() {
    missingExport = nullptr;
    // The first two decide whether this is a link library at all: without
    // them the module is of no use and is unloaded at once.
    const auto missingEarly = [this](const char* name) {
        missingExport = name;
        if (!libraryUnloaded) {
            platform::UnloadLibrary(FLibHandle);
            libraryUnloaded = true;
        }
        return false;
    };
    const auto missing = [this](const char* name) {
        missingExport = name;
        return false;
    };
    if (!Resolve(FLibHandle, "RecvEdition", RecvEdition)) {
        return missingEarly("RecvEdition");
    }
    if (!Resolve(FLibHandle, "OpenDevice", OpenDevice)) {
        return missingEarly("OpenDevice");
    }
    if (!Resolve(FLibHandle, "CloseDevice", CloseDevice)) {
        return missing("CloseDevice");
    }
    if (!Resolve(FLibHandle, "ConnectTcpTerminal", ConnectTcpTerminal)) {
        return missing("ConnectTcpTerminal");
    }
    if (!Resolve(FLibHandle, "WriteTcpData", WriteTcpData)) {
        return missing("WriteTcpData");
    }
    if (!Resolve(FLibHandle, "StartServerListen", StartServerListen)) {
        return missing("StartServerListen");
    }
    if (!Resolve(FLibHandle, "StopServerListen", StopServerListen)) {
        return missing("StopServerListen");
    }
    if (!Resolve(FLibHandle, "SendRealTimeResponse", SendRealTimeResponse)) {
        return missing("SendRealTimeResponse");
    }
    if (!Resolve(FLibHandle, "SendCommand", SendCommand)) {
        return missing("SendCommand");
    }
    if (!Resolve(FLibHandle, "SetWaitTime", SetWaitTime)) {
        return missing("SetWaitTime");
    }
    if (!Resolve(FLibHandle, "SetCommType", SetCommType)) {
        return missing("SetCommType");
    }
    if (!Resolve(FLibHandle, "SetCommandIsWait", SetCommandIsWait)) {
        return missing("SetCommandIsWait");
    }
    return true;
}

std::size_t TDllCall::HexToBytes(const std::string& text, std::uint8_t* out, std::size_t capacity) {
    std::size_t n = text.size() / 2;
    if (n > capacity) {
        n = capacity;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const int high = HexValue(text[2 * i]);
        const int low = HexValue(text[2 * i + 1]);
        out[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return n;
}

std::string TDllCall::BytesToHex(const std::uint8_t* data, std::size_t count) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(2 * count);
    for (std::size_t i = 0; i < count; ++i) {
        text.push_back(kDigits[data[i] >> 4]);
        text.push_back(kDigits[data[i] & 0x0F]);
    }
    return text;
}

std::string TDllCall::RemoveChar(const std::string& text, char ch) {
    std::string result;
    result.reserve(text.size());
    for (const char c : text) {
        if (c != ch) {
            result.push_back(c);
        }
    }
    return result;
}

}  // namespace ostrabel::config
