// The library's twelve exports.  They keep the open flag and the single
// endpoint, test the flag, and pass the endpoint's results through.  Nothing
// thrown inside reaches the caller.
#include <cstring>
#include <new>

#include "datagram.h"
#include "ostrabel/ostrabel.h"

namespace {

constexpr char kVersion[] = "Quillomarveth 1.0.0.1";
static_assert(sizeof kVersion == 22);

std::int32_t g_linkOpen = 0;
ostrabel::CDatagram* g_endpoint = nullptr;
// Set when CloseDevice was called while a SendCommand of the endpoint waits:
// the endpoint is destroyed as soon as the outermost wait has ended.
bool g_closePending = false;

ostrabel::CDatagram* OpenEndpoint() { return g_linkOpen != 0 ? g_endpoint : nullptr; }

void DestroyEndpoint() {
    delete g_endpoint;
    g_endpoint = nullptr;
    g_closePending = false;
}

// Runs `operation` on the open endpoint; 0 when the library is not open or
// when anything was thrown.
template <typename Operation>
std::int32_t Guarded(Operation&& operation) {
    try {
        ostrabel::CDatagram* endpoint = OpenEndpoint();
        return endpoint != nullptr ? operation(*endpoint) : 0;
    } catch (...) {
        return 0;
    }
}

}  // namespace

extern "C" {

OSTRABEL_API std::int32_t OSTRABEL_CALL OpenDevice(DiscoveryCallback callback) {
    try {
        if (g_linkOpen != 0 && g_endpoint != nullptr) {
            return 1;  // one endpoint per process: the open one stays
        }
        if (g_endpoint != nullptr) {
            // Closed while its wait still runs: it cannot be replaced yet.
            return 0;
        }
        g_endpoint = new ostrabel::CDatagram(callback);
        g_linkOpen = 1;
        return 1;
    } catch (...) {
        g_endpoint = nullptr;
        g_linkOpen = 0;
        return 0;
    }
}

OSTRABEL_API void OSTRABEL_CALL CloseDevice(void) {
    try {
        if (g_linkOpen == 0 || g_endpoint == nullptr) {
            return;
        }
        // From a discovery callback the close would wait for the thread that
        // runs it; it is refused there.
        if (g_endpoint->IsWorkerThread()) {
            return;
        }
        g_linkOpen = 0;
        if (g_endpoint->IsWaiting()) {
            g_closePending = true;
            return;
        }
        DestroyEndpoint();
    } catch (...) {
    }
}

OSTRABEL_API std::int32_t OSTRABEL_CALL StartServerListen(const char* address, std::int32_t port) {
    return Guarded([&](ostrabel::CDatagram& e) { return e.StartServerListen(address, port); });
}

OSTRABEL_API std::int32_t OSTRABEL_CALL StopServerListen(void) {
    return Guarded([&](ostrabel::CDatagram& e) { return e.StopServerListen(); });
}

OSTRABEL_API std::int32_t OSTRABEL_CALL ConnectTcpTerminal(const char* address, std::int32_t port) {
    return Guarded([&](ostrabel::CDatagram& e) { return e.ConnectTcpTerminal(address, port); });
}

OSTRABEL_API std::int32_t OSTRABEL_CALL WriteTcpData(const std::uint8_t* data, std::int32_t length) {
    return Guarded([&](ostrabel::CDatagram& e) { return e.WriteTcpData(data, length); });
}

OSTRABEL_API std::int32_t OSTRABEL_CALL SendRealTimeResponse(const DatagramRecord* record,
                                                            std::int32_t size) {
    return Guarded([&](ostrabel::CDatagram& e) { return e.SendRealTimeResponse(record, size); });
}

OSTRABEL_API std::int32_t OSTRABEL_CALL SendCommand(std::int32_t command, const std::uint8_t* data,
                                                   std::int32_t length, std::uint8_t* replyData,
                                                   std::int32_t replyLength) {
    const std::int32_t result = Guarded([&](ostrabel::CDatagram& e) {
        return e.SendCommand(command, data, length, replyData, replyLength);
    });
    // A close that came while this (outermost) wait ran is carried out now.
    try {
        if (g_closePending && g_endpoint != nullptr && !g_endpoint->IsWaiting()) {
            DestroyEndpoint();
        }
    } catch (...) {
    }
    return result;
}

OSTRABEL_API std::int32_t OSTRABEL_CALL SetWaitTime(std::int32_t milliseconds) {
    return Guarded([&](ostrabel::CDatagram& e) { return e.SetWaitTime(milliseconds); });
}

OSTRABEL_API std::int32_t OSTRABEL_CALL SetCommType(std::int32_t value) {
    return Guarded([&](ostrabel::CDatagram& e) { return e.SetCommType(value); });
}

OSTRABEL_API std::int32_t OSTRABEL_CALL SetCommandIsWait(std::int32_t flag) {
    return Guarded([&](ostrabel::CDatagram& e) { return e.SetCommandIsWait(flag); });
}

OSTRABEL_API std::int32_t OSTRABEL_CALL RecvEdition(char* buffer) {
    if (buffer != nullptr) {
        std::memcpy(buffer, kVersion, sizeof kVersion);
    }
    return static_cast<std::int32_t>(sizeof kVersion);
}

}  // extern "C"
