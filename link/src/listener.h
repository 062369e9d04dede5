// What the endpoint shares with its receive and send threads while it listens.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "frame_tap.h"
#include "ostrabel/ostrabel.h"
#include "platform/platform.h"
#include "receive_drain.h"
#include "worker_signals.h"

namespace ostrabel {

// Made by StartServerListen and held by the endpoint and by each worker
// thread, so that a thread that does not end in time (a discovery callback
// that does not return) never runs on freed memory: the socket, the events,
// the queue and the window's mailbox live until the last thread lets go of
// them.
struct ListenerCore {
    // Declared first, so that it outlives the socket.
    platform::SocketLayer socketLayer;
    platform::SocketHandle socket = platform::kNoSocket;
    ManualEvent stop;
    SendQueue sendQueue{stop};
    ManualEvent receiveEnded;
    ManualEvent sendEnded;
    ManualEvent drainEnded;
    std::unique_ptr<ReceiveDrain> drain;
    std::atomic<std::thread::id> receiveThreadId{};
    std::atomic<std::thread::id> sendThreadId{};
    DiscoveryCallback callback = nullptr;
    FrameTap* tap = nullptr;  // frame_tap.h; when set, it takes every frame
    std::shared_ptr<platform::OwnerWindow> window;
    std::unique_ptr<platform::LocalAddresses> localAddresses;  // the receive thread's
    // The send thread's own view of the interfaces, and the one interface
    // that broadcasts are kept to (empty: every interface).
    std::unique_ptr<platform::LocalAddresses> sendInterfaces;
    std::string onlyInterface;
    // How long the send thread looks for the next record after a send
    // (CDatagram::kSendSpin, or none on a machine with few processors).
    std::chrono::microseconds sendSpin{0};

    ListenerCore() = default;
    ListenerCore(const ListenerCore&) = delete;
    ListenerCore& operator=(const ListenerCore&) = delete;
    ~ListenerCore() { platform::ReleaseSocket(socket); }
};

}  // namespace ostrabel
