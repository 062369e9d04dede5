// The library's twelve exports.  They keep the open flag and the single
// endpoint, test the flag, and pass the endpoint's results through.  Nothing
// thrown inside reaches the caller.
//
// The endpoint belongs to its owner thread, and nothing in it is locked.  A
// call from any other thread is therefore refused before it reads anything
// that the owner thread writes: the owner's identity is the one value that
// other threads may read, and only the thread that holds it reads or writes
// the open flag, the endpoint and the pending close.
#include <atomic>
#include <cstring>
#include <new>
#include <thread>

#include "src/datagram.h"
#include "src/thread_token.h"
#include "ostrabel/ostrabel.h"
#include "src/version.h"

namespace {

// The thread that opened the endpoint, for as long as the endpoint exists
// (a close made during a wait keeps it until the wait has ended); no thread
// otherwise.  Taken with a compare-and-swap, so that of two threads opening
// at once only one becomes the owner; given back with release order after the
// endpoint is gone, so that the next owner sees everything the last one did.
std::atomic<ostrabel::ThreadToken> g_owner{ostrabel::kNoThread};

// Written by the owner thread only; atomic because a SendCommand on another
// thread tells "not open" (0) from "not yours" (StatusNoReply) by it.
std::atomic<std::int32_t> g_linkOpen{0};
ostrabel::CDatagram* g_endpoint = nullptr;
// Set when CloseDevice was called while a SendCommand of the endpoint waits:
// the endpoint is destroyed as soon as the outermost wait has ended.
bool g_closePending = false;

bool OnOwnerThread() { return g_owner.load(std::memory_order_acquire) == ostrabel::CurrentThreadToken(); }

// The open endpoint, on its owner thread only.
ostrabel::CDatagram* OpenEndpoint() { return OnOwnerThread() && g_linkOpen != 0 ? g_endpoint : nullptr; }

void DestroyEndpoint() {
    delete g_endpoint;
    g_endpoint = nullptr;
    g_closePending = false;
    g_owner.store(ostrabel::kNoThread, std::memory_order_release);
}

// Runs `operation` on the open endpoint; 0 when the library is not open, when
// the caller is not the owner thread, or when anything was thrown.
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
    const ostrabel::ThreadToken self = ostrabel::CurrentThreadToken();
    ostrabel::ThreadToken owner = g_owner.load(std::memory_order_acquire);
    if (owner == self) {
        // One endpoint per process: the open one stays.  One closed while its
        // wait still runs cannot be replaced yet.
        return g_linkOpen != 0 ? 1 : 0;
    }
    // Another thread owns the endpoint, or takes it at this very moment.
    if (owner != ostrabel::kNoThread || !g_owner.compare_exchange_strong(owner, self, std::memory_order_acq_rel)) {
        return 0;
    }
    try {
        g_endpoint = new ostrabel::CDatagram(callback);
        g_linkOpen = 1;
        return 1;
    } catch (...) {
        g_endpoint = nullptr;
        g_linkOpen = 0;
        g_owner.store(ostrabel::kNoThread, std::memory_order_release);
        return 0;
    }
}

OSTRABEL_API void OSTRABEL_CALL CloseDevice(void) {
    try {
        // Any other thread, the receive thread in a discovery callback among
        // them, would destroy the endpoint under the owner's feet (or wait
        // for the thread that runs it): refused.
        if (OpenEndpoint() == nullptr) {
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

OSTRABEL_API std::int32_t OSTRABEL_CALL SendRealTimeResponse(const DatagramRecord* record, std::int32_t size) {
    return Guarded([&](ostrabel::CDatagram& e) { return e.SendRealTimeResponse(record, size); });
}

OSTRABEL_API std::int32_t OSTRABEL_CALL SendCommand(std::int32_t command, const std::uint8_t* data, std::int32_t length,
                                                    std::uint8_t* replyData, std::int32_t replyLength) {
    if (!OnOwnerThread()) {
        return g_linkOpen.load() != 0 ? StatusNoReply : 0;
    }
    const std::int32_t result =
        Guarded([&](ostrabel::CDatagram& e) { return e.SendCommand(command, data, length, replyData, replyLength); });
    // A close that came while this (outermost) wait ran is carried out now.
    try {
        if (OnOwnerThread() && g_closePending && g_endpoint != nullptr && !g_endpoint->IsWaiting()) {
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
        std::memcpy(buffer, ostrabel::kVersionText, sizeof ostrabel::kVersionText);
    }
    return static_cast<std::int32_t>(sizeof ostrabel::kVersionText);
}

}  // extern "C"
