// The link library loaded at run time from its path and its exports bound by
// name, as the program binds it, for the tests of loading and unloading.  The
// process is not linked against the library: each LoadedLink is a load of its
// own, and the last one unloaded takes the library's code out of the process.
#pragma once

#include <string>

#include "ostrabel/ostrabel.h"

namespace ostrabel::test {

class LoadedLink {
public:
    // Loads the library at the absolute `path` and binds all twelve exports;
    // ok() tells whether that worked and problem() why not.
    explicit LoadedLink(const std::string& path);
    ~LoadedLink();  // unload()
    LoadedLink(const LoadedLink&) = delete;
    LoadedLink& operator=(const LoadedLink&) = delete;

    bool ok() const { return problem_.empty(); }
    // The loader's message, or the first export that is missing.
    const std::string& problem() const { return problem_; }
    // Gives this load back; the exports must not be called afterwards.
    void Unload();

    OpenDeviceFn OpenDevice = nullptr;
    CloseDeviceFn CloseDevice = nullptr;
    StartServerListenFn StartServerListen = nullptr;
    StopServerListenFn StopServerListen = nullptr;
    ConnectTcpTerminalFn ConnectTcpTerminal = nullptr;
    WriteTcpDataFn WriteTcpData = nullptr;
    SendRealTimeResponseFn SendRealTimeResponse = nullptr;
    SendCommandFn SendCommand = nullptr;
    SetWaitTimeFn SetWaitTime = nullptr;
    SetCommTypeFn SetCommType = nullptr;
    SetCommandIsWaitFn SetCommandIsWait = nullptr;
    RecvEditionFn RecvEdition = nullptr;

private:
    template <typename Fn>
    void Bind(Fn& fn, const char* name);

    void* handle_ = nullptr;
    std::string problem_;
};

// Whether the library at `path` is mapped into this process right now, by
// any load of it.
bool IsLoaded(const std::string& path);

}  // namespace ostrabel::test
