// TDllCall: the program's binding to the link library.  The window loads the
// library, stores its handle in FLibHandle and calls LoadFunctions, which
// looks the twelve exports up by name; from then on every call into the link
// goes through these entry points.  The object also carries the three text
// conversions used for MAC addresses and masked address texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ostrabel/ostrabel.h"
#include "platform/dynamic_library.h"

namespace ostrabel::config {

class TDllCall {
public:
    TDllCall() = default;
    // Releases nothing: the owner unloads the library before it frees the object.
    ~TDllCall() = default;
    TDllCall(const TDllCall&) = delete;
    TDllCall& operator=(const TDllCall&) = delete;

    platform::LibraryHandle FLibHandle = nullptr;
    RecvEditionFn RecvEdition = nullptr;
    OpenDeviceFn OpenDevice = nullptr;
    CloseDeviceFn CloseDevice = nullptr;
    ConnectTcpTerminalFn ConnectTcpTerminal = nullptr;
    WriteTcpDataFn WriteTcpData = nullptr;
    StartServerListenFn StartServerListen = nullptr;
    StopServerListenFn StopServerListen = nullptr;
    SendRealTimeResponseFn SendRealTimeResponse = nullptr;
    SendCommandFn SendCommand = nullptr;
    SetWaitTimeFn SetWaitTime = nullptr;
    SetCommTypeFn SetCommType = nullptr;
    SetCommandIsWaitFn SetCommandIsWait = nullptr;

    // The name of the first export that LoadFunctions did not find, or null.
    const char* missingExport = nullptr;
    // True once LoadFunctions has unloaded FLibHandle itself (a missing
    // RecvEdition or OpenDevice); the owner must not unload it again.
    bool libraryUnloaded = false;

    // Resolves the twelve exports in their fixed order.  Stops at the first
    // one that is missing and returns false; when that is RecvEdition or
    // OpenDevice it unloads the library first (FLibHandle keeps its value).
    // True when all twelve were found.
    bool LoadFunctions();

    // Writes one byte for each pair of hex digits of `text` (an odd last
    // character is ignored; a character that is not a hex digit counts as 0),
    // but never more than `capacity` bytes: the caller's field may be shorter
    // than the text.  Returns the number of bytes written.
    static std::size_t HexToBytes(const std::string& text, std::uint8_t* out, std::size_t capacity);

    // Two upper-case hex digits for each of the `count` bytes, no separator.
    static std::string BytesToHex(const std::uint8_t* data, std::size_t count);

    // A copy of `text` without any character equal to `ch`.
    static std::string RemoveChar(const std::string& text, char ch);
};

}  // namespace ostrabel::config
