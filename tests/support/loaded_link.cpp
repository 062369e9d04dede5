#include "loaded_link.h"

#include <dlfcn.h>

#include "platform/dynamic_library.h"

namespace ostrabel::test {

LoadedLink::LoadedLink(const std::string& path) {
    handle_ = platform::LoadLibraryAt(path, &problem_);
    if (handle_ == nullptr) {
        if (problem_.empty()) {
            problem_ = "cannot load " + path;
        }
        return;
    }
    problem_.clear();
    Bind(OpenDevice, "OpenDevice");
    Bind(CloseDevice, "CloseDevice");
    Bind(StartServerListen, "StartServerListen");
    Bind(StopServerListen, "StopServerListen");
    Bind(ConnectTcpTerminal, "ConnectTcpTerminal");
    Bind(WriteTcpData, "WriteTcpData");
    Bind(SendRealTimeResponse, "SendRealTimeResponse");
    Bind(SendCommand, "SendCommand");
    Bind(SetWaitTime, "SetWaitTime");
    Bind(SetCommType, "SetCommType");
    Bind(SetCommandIsWait, "SetCommandIsWait");
    Bind(RecvEdition, "RecvEdition");
}

LoadedLink::~LoadedLink() { Unload(); }

void LoadedLink::Unload() {
    platform::UnloadLibrary(handle_);
    handle_ = nullptr;
}

template <typename Fn>
void LoadedLink::Bind(Fn& fn, const char* name) {
    fn = reinterpret_cast<Fn>(platform::FindSymbol(handle_, name));
    if (fn == nullptr && problem_.empty()) {
        problem_ = std::string("no export ") + name;
    }
}

bool IsLoaded(const std::string& path) {
    // RTLD_NOLOAD only looks: it loads nothing and fails when nothing is there.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) {
        return false;
    }
    ::dlclose(handle);
    return true;
}

}  // namespace ostrabel::test
