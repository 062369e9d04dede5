// The endpoint's life on the thread that owns it: the start, which binds the
// socket and waits until the worker threads say that they run, the stop, and
// the sends.  The worker threads are in workers.cpp.
#include "src/endpoint.h"

#include <chrono>
#include <exception>

#include "src/workers.h"
#include "src/receive_drain.h"

namespace ostrabel {

namespace {

using Milliseconds = std::chrono::milliseconds;

}  // namespace

bool Endpoint::IsWorkerThread() const {
    if (!core_) {
        return false;
    }
    const auto self = std::this_thread::get_id();
    return self == core_->receiveThreadId.load() || self == core_->sendThreadId.load();
}

bool Endpoint::Start(std::shared_ptr<FrameSink> sink, const EndpointOptions& options) {
    // A second start would have to replace a socket and threads that work;
    // the running ones stay.
    if (core_ || !sink) {
        return false;
    }
    auto core = std::make_shared<WorkerState>();
    core->sink = std::move(sink);
    core->socketLayer.Start();
    core->socket = platform::OpenUdpSocket();
    if (!platform::BindSocket(core->socket, options.local)) {
        return false;  // `core` closes the socket
    }
    platform::SetSendTimeout(core->socket, options.timeoutMs);
    platform::SetReceiveTimeout(core->socket, options.timeoutMs);
    const int granted = platform::SetReceiveBuffer(core->socket, options.receiveBufferBytes);
    platform::SetSendBuffer(core->socket, options.sendBufferBytes);
    platform::SetBroadcast(core->socket, true);
    platform::SetBlocking(core->socket);
    platform::ReportArrivalInterface(core->socket);
    core->localAddresses = std::make_unique<LocalAddresses>();
    core->sendInterfaces = std::make_unique<LocalAddresses>();
    core->onlyInterface = options.onlyInterface;
    core->sendLook = options.sendLook;
    core->drain = std::make_unique<ReceiveDrain>(core->socket, core->stop, kDatagramBufferSize);
    core->sendQueue.Open();

    core_ = core;
    try {
        receiveThread_ = std::thread(&Endpoint::ReceiveThreadProc, core);
        sendThread_ = std::thread(&Endpoint::SendThreadProc, core);
        drainThread_ = std::thread(&Endpoint::DrainThreadProc, core);
    } catch (const std::exception&) {
        Stop();
        return false;
    }
    // The socket holds what arrives from the bind on; what the caller may
    // rely on once this returns is that both threads run: the receive thread
    // takes what arrives, and a record posted now is sent.
    const Milliseconds upTo(kThreadWaitMs);
    if (!core->receiveReady.WaitFor(upTo) || !core->sendReady.WaitFor(upTo)) {
        Stop();
        return false;
    }
    receiveBufferAsked_ = options.receiveBufferBytes;
    receiveBufferGranted_ = granted;
    return true;
}

bool Endpoint::EndThread(std::thread& thread, const ManualEvent& ended) {
    if (!thread.joinable()) {
        return true;
    }
    if (ended.WaitFor(Milliseconds(kThreadWaitMs))) {
        thread.join();
        return true;
    }
    thread.detach();
    return false;
}

bool Endpoint::Stop() {
    // From the receive thread (a sink) the stop would wait for the very
    // thread that runs it.
    if (!core_ || IsWorkerThread()) {
        return false;
    }
    WorkerState& core = *core_;
    core.stop.Set();
    // Wakes a receive that waits and frees the port, whatever the threads do.
    platform::StopSocket(core.socket);
    const bool receiveEnded = EndThread(receiveThread_, core.receiveEnded);
    const bool sendEnded = EndThread(sendThread_, core.sendEnded);
    if (core.drain) {
        core.drain->Wake();
    }
    const bool drainEnded = EndThread(drainThread_, core.drainEnded);
    if (!receiveEnded || !sendEnded || !drainEnded) {
        // A thread lives on (a sink's callback that has not returned).  It
        // holds the core, so nothing it uses is freed, and the library's code
        // stays mapped for as long as the thread might run.
        platform::PinOwnModule();
    }
    core.sendQueue.Close();
    core_.reset();
    receiveBufferAsked_ = 0;
    receiveBufferGranted_ = 0;
    return true;
}

bool Endpoint::Post(RecordBlock& block) { return core_ && core_->sendQueue.Post(block); }

std::optional<std::string> Endpoint::BroadcastNow(std::span<const std::uint8_t> bytes, std::uint16_t port) {
    if (!core_) {
        return std::string("the link is not listening");
    }
    // The send thread sets the option before each of its sends as well; a
    // second setting on the same socket changes nothing.
    platform::SetBroadcast(core_->socket, true);
    if (!ownerInterfaces_) {
        ownerInterfaces_ = std::make_unique<LocalAddresses>();
    }
    return BroadcastBy(core_->socket, *ownerInterfaces_, core_->onlyInterface, port, bytes);
}

bool Endpoint::SetTimeouts(int milliseconds) {
    if (!core_) {
        return false;
    }
    platform::SetSendTimeout(core_->socket, milliseconds);
    return platform::SetReceiveTimeout(core_->socket, milliseconds);
}

}  // namespace ostrabel
