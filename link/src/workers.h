// What the endpoint shares with its worker threads while it listens.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "src/endpoint.h"
#include "src/platform/platform.h"
#include "src/receive_drain.h"
#include "src/worker_signals.h"

namespace ostrabel {

// Made by Endpoint::Start and held by the endpoint and by each worker
// thread, so that a thread that does not end in time (a sink's callback that
// does not return) never runs on freed memory: the socket, the events, the
// queue and the sink live until the last thread lets go of them.
struct WorkerState {
    // Declared first, so that it outlives the socket.
    platform::SocketLayer socketLayer;
    platform::SocketHandle socket = platform::kNoSocket;
    ManualEvent stop;
    SendQueue sendQueue{stop};
    ManualEvent receiveEnded;
    ManualEvent sendEnded;
    ManualEvent drainEnded;
    // Set by each thread once it runs, just before it first waits for work.
    ManualEvent receiveReady;
    ManualEvent sendReady;
    std::unique_ptr<ReceiveDrain> drain;
    std::atomic<std::thread::id> receiveThreadId{};
    std::atomic<std::thread::id> sendThreadId{};
    std::shared_ptr<FrameSink> sink;
    std::unique_ptr<LocalAddresses> localAddresses;  // the receive thread's
    // The send thread's own view of the interfaces, and the one interface
    // that broadcasts are kept to (empty: every interface).
    std::unique_ptr<LocalAddresses> sendInterfaces;
    std::string onlyInterface;
    // How long the send thread looks for the next record after a send.
    std::chrono::microseconds sendLook{0};

    WorkerState() = default;
    WorkerState(const WorkerState&) = delete;
    WorkerState& operator=(const WorkerState&) = delete;
    ~WorkerState() { platform::ReleaseSocket(socket); }
};

}  // namespace ostrabel
