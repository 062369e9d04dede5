#include "presenter_fakes.h"

#include <gtest/gtest.h>

#include <cstring>

namespace ostrabel::config::fakes {

FakeLink* g_link = nullptr;
int g_module = 0;

namespace {

std::int32_t OSTRABEL_CALL FakeRecvEdition(char*) { return 22; }
std::int32_t OSTRABEL_CALL FakeOpenDevice(DiscoveryCallback callback) {
    g_link->calls.push_back("OpenDevice");
    g_link->callback = callback;
    return g_link->openResult;
}
void OSTRABEL_CALL FakeCloseDevice() { g_link->calls.push_back("CloseDevice"); }
std::int32_t OSTRABEL_CALL FakeConnectTcpTerminal(const char* address, std::int32_t port) {
    g_link->calls.push_back("ConnectTcpTerminal");
    g_link->target = std::string(address) + ":" + std::to_string(port);
    return 1;
}
std::int32_t OSTRABEL_CALL FakeWriteTcpData(const std::uint8_t* data, std::int32_t length) {
    g_link->calls.push_back("WriteTcpData");
    g_link->commands.emplace_back(data, data + length);
    return 1;
}
std::int32_t OSTRABEL_CALL FakeStartServerListen(const char*, std::int32_t) {
    g_link->calls.push_back("StartServerListen");
    return g_link->listenResult;
}
std::int32_t OSTRABEL_CALL FakeStopServerListen() {
    g_link->calls.push_back("StopServerListen");
    return 1;
}
std::int32_t OSTRABEL_CALL FakeSendRealTimeResponse(const DatagramRecord*, std::int32_t) { return 0; }
std::int32_t OSTRABEL_CALL FakeSendCommand(std::int32_t command, const std::uint8_t* data, std::int32_t length,
                                           std::uint8_t*, std::int32_t) {
    g_link->calls.push_back("SendCommand");
    Bytes sent{static_cast<std::uint8_t>(command)};
    sent.insert(sent.end(), data, data + length);
    g_link->commands.push_back(sent);
    if (g_link->duringWait) {
        g_link->duringWait();
    }
    return g_link->status;
}
std::int32_t OSTRABEL_CALL FakeSetWaitTime(std::int32_t) { return 0; }
std::int32_t OSTRABEL_CALL FakeSetCommType(std::int32_t value) { return value; }
std::int32_t OSTRABEL_CALL FakeSetCommandIsWait(std::int32_t flag) { return flag; }
}  // namespace

LoadedLibrary FakeLinkLibrary::Load() {
    if (!g_link->loads) {
        return {nullptr, "", "C:\\pOstrabel\\Ostrabel.dll: not found"};
    }
    return {&g_module, "C:\\pOstrabel\\Ostrabel.dll", ""};
}

bool FakeLinkLibrary::Bind(TDllCall& call) {
    const auto set = [&call](const char* name, auto& field, auto fake) {
        if (g_link->missingExport != nullptr && std::strcmp(g_link->missingExport, name) == 0) {
            call.missingExport = name;
            return false;
        }
        field = fake;
        return true;
    };
    const bool early =
        set("RecvEdition", call.RecvEdition, &FakeRecvEdition) && set("OpenDevice", call.OpenDevice, &FakeOpenDevice);
    if (!early) {
        // As the real binding does: a module without its first two
        // exports is unloaded at once.
        Unload(call.FLibHandle);
        call.libraryUnloaded = true;
        return false;
    }
    return set("CloseDevice", call.CloseDevice, &FakeCloseDevice) &&
           set("ConnectTcpTerminal", call.ConnectTcpTerminal, &FakeConnectTcpTerminal) &&
           set("WriteTcpData", call.WriteTcpData, &FakeWriteTcpData) &&
           set("StartServerListen", call.StartServerListen, &FakeStartServerListen) &&
           set("StopServerListen", call.StopServerListen, &FakeStopServerListen) &&
           set("SendRealTimeResponse", call.SendRealTimeResponse, &FakeSendRealTimeResponse) &&
           set("SendCommand", call.SendCommand, &FakeSendCommand) &&
           set("SetWaitTime", call.SetWaitTime, &FakeSetWaitTime) &&
           set("SetCommType", call.SetCommType, &FakeSetCommType) &&
           set("SetCommandIsWait", call.SetCommandIsWait, &FakeSetCommandIsWait);
}

void FakeLinkLibrary::Unload(platform::LibraryHandle handle) {
    EXPECT_EQ(handle, &g_module);
    g_link->calls.push_back("Unload");
    ++g_link->unloads;
}

}  // namespace ostrabel::config::fakes
