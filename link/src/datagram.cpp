// The endpoint's life on the owner thread: its start and stop, which make and
// end the worker threads, the raw sends that queue records for the send
// thread, and the settings.  The worker threads are in listener.cpp, the
// command exchange in exchange.cpp.
#include "datagram.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <span>
#include <stdexcept>

#include "frame.h"
#include "listener.h"
#include "record.h"

namespace ostrabel {

namespace {

using Milliseconds = std::chrono::milliseconds;

bool IsTrailingSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

CDatagram::CDatagram(DiscoveryCallback callback)
    : m_discoveryCallback(callback), m_window(platform::OwnerWindow::CreateOnCurrentThread(*this)) {
    if (!m_window) {
        throw std::runtime_error("the calling thread's event loop cannot be reached");
    }
    // Should the socket layer not start, the start's socket fails and says so.
    m_socketLayer.Start();
}

CDatagram::~CDatagram() {
    StopServerListen();
    m_window->Close();
}

bool CDatagram::IsWorkerThread() const {
    if (!m_core) {
        return false;
    }
    const auto self = std::this_thread::get_id();
    return self == m_core->receiveThreadId.load() || self == m_core->sendThreadId.load();
}

// ------------------------------------------------------------ start and stop

std::int32_t CDatagram::StartServerListen(const char* address, std::int32_t port) {
    // A second start would have to replace a socket and threads that work;
    // the running ones stay.
    if (m_core || address == nullptr) {
        return 0;
    }
    auto core = std::make_shared<ListenerCore>();
    core->callback = m_discoveryCallback;
    core->tap = m_frameTap;
    core->window = m_window;
    core->socketLayer.Start();
    core->socket = platform::OpenUdpSocket();

    // "127.0.0.1" is the caller's way of saying "every interface".  A text
    // that is no address fails like a bind to an address the PC lacks (the
    // classic parser's "no address" value, 255.255.255.255, would bind the
    // broadcast address here and listen to broadcasts only).
    const std::optional<Ipv4Address> parsed =
        std::strcmp(address, "127.0.0.1") == 0 ? kAnyAddress : platform::ParseIpv4(address);
    if (!parsed) {
        return 0;
    }
    platform::Ipv4Endpoint local;
    local.address = *parsed;
    local.port = static_cast<std::uint16_t>(static_cast<std::uint32_t>(port) & 0xFFFFu);
    if (!platform::BindSocket(core->socket, local)) {
        return 0;  // `core` closes the socket
    }
    platform::SetSendTimeout(core->socket, m_waitTimeMs);
    platform::SetReceiveTimeout(core->socket, m_waitTimeMs);
    const int granted = platform::SetReceiveBuffer(core->socket, kSocketReceiveBufferRequest);
    platform::SetSendBuffer(core->socket, kSocketSendBufferRequest);
    platform::SetBroadcast(core->socket, true);
    platform::SetBlocking(core->socket);
    core->localAddresses = std::make_unique<platform::LocalAddresses>();
    core->sendInterfaces = std::make_unique<platform::LocalAddresses>();
    if (const char* only = std::getenv(kInterfaceVariable); only != nullptr) {
        core->onlyInterface = only;
    }
    // Looking instead of sleeping pays only where the two looking threads
    // leave processors to the receive thread and to everything else.
    const bool spins = std::thread::hardware_concurrency() >= kSpinMinProcessors;
    core->sendSpin = spins ? kSendSpin : std::chrono::microseconds(0);
    m_replyLook = Look(spins ? kReplySpin : std::chrono::microseconds(0));
    core->drain = std::make_unique<ReceiveDrain>(core->socket, core->stop, kDatagramBufferSize);
    core->sendQueue.Open();

    m_core = core;
    m_socket = core->socket;
    try {
        m_receiveThread = std::thread(&CDatagram::ReceiveThreadProc, core);
        m_sendThread = std::thread(&CDatagram::SendThreadProc, core);
        m_drainThread = std::thread(&CDatagram::DrainThreadProc, core);
    } catch (const std::exception&) {
        StopServerListen();
        return 0;
    }
    m_receiveBufferGranted = granted;
    std::this_thread::sleep_for(Milliseconds(kSettleMs));
    return 1;
}

bool CDatagram::EndThread(std::thread& thread, const ManualEvent& ended) {
    if (!thread.joinable()) {
        return true;
    }
    if (ended.WaitFor(Milliseconds(kThreadEndWaitMs))) {
        thread.join();
        return true;
    }
    thread.detach();
    return false;
}

std::int32_t CDatagram::StopServerListen() {
    // From the receive thread (a discovery callback) the stop would wait for
    // the very thread that runs it.
    if (!m_core || IsWorkerThread()) {
        return 0;
    }
    ListenerCore& core = *m_core;
    core.stop.Set();
    // Wakes a receive that waits and frees the port, whatever the threads do.
    platform::StopSocket(core.socket);
    m_socket = platform::kNoSocket;
    const bool receiveEnded = EndThread(m_receiveThread, core.receiveEnded);
    const bool sendEnded = EndThread(m_sendThread, core.sendEnded);
    if (core.drain) {
        core.drain->Wake();
    }
    const bool drainEnded = EndThread(m_drainThread, core.drainEnded);
    if (!receiveEnded || !sendEnded || !drainEnded) {
        // A thread lives on (a callback that has not returned).  It holds the
        // core, so nothing it uses is freed, and the library's code stays
        // mapped for as long as the thread might run.
        platform::PinOwnModule();
    }
    core.sendQueue.Close();
    m_core.reset();
    m_receiveBufferGranted = 0;
    return 1;
}

// ------------------------------------------------------------ raw sends

std::int32_t CDatagram::WriteTcpData(const std::uint8_t* data, std::int32_t length) {
    if (m_socket == platform::kNoSocket || !m_core) {
        return 0;
    }
    if (length < 0 || length > RECORD_DATA_SIZE || (length > 0 && data == nullptr)) {
        return 0;
    }
    RecordBlock block =
        RecordForTarget(std::span<const std::uint8_t>(data, static_cast<std::size_t>(length)));
    return block && m_core->sendQueue.Post(block) ? 1 : 0;
}

std::optional<std::string> CDatagram::BroadcastNow(std::span<const std::uint8_t> bytes,
                                                   std::uint16_t port) {
    if (m_socket == platform::kNoSocket || !m_core) {
        return std::string("the link is not listening");
    }
    // The send thread sets the option before each of its sends as well; a
    // second setting on the same socket changes nothing.
    platform::SetBroadcast(m_socket, true);
    if (!m_ownerInterfaces) {
        m_ownerInterfaces = std::make_unique<platform::LocalAddresses>();
    }
    return BroadcastBy(m_socket, *m_ownerInterfaces, m_core->onlyInterface, port, bytes);
}

RecordBlock CDatagram::RecordForTarget(std::span<const std::uint8_t> bytes) const {
    RecordBlock block = AllocateRecord();
    if (block) {
        record::FillOutgoing(*block, m_targetAddress, m_targetPort, bytes);
    }
    return block;
}

std::int32_t CDatagram::SendRealTimeResponse(const DatagramRecord* record, std::int32_t size) {
    if (size != RECORD_SIZE || record == nullptr) {
        return 0;
    }
    RecordBlock block = AllocateRecord();
    if (!block) {
        return 0;
    }
    std::memcpy(block.get(), record, sizeof *record);
    return m_core && m_core->sendQueue.Post(block) ? 1 : 0;
}

// ------------------------------------------------------------ settings

std::int32_t CDatagram::ConnectTcpTerminal(const char* address, std::int32_t port) {
    m_targetAddress = address != nullptr ? address : "";
    m_targetPort = port;
    while (!m_targetAddress.empty() && IsTrailingSpace(m_targetAddress.back())) {
        m_targetAddress.pop_back();
    }
    return 1;
}

std::int32_t CDatagram::SetWaitTime(std::int32_t milliseconds) {
    m_waitTimeMs = milliseconds;
    if (m_socket == platform::kNoSocket) {
        return 0;
    }
    platform::SetSendTimeout(m_socket, milliseconds);
    return platform::SetReceiveTimeout(m_socket, milliseconds) ? 0 : -1;
}

std::int32_t CDatagram::SetCommType(std::int32_t value) {
    m_commType = value;
    return value;
}

std::int32_t CDatagram::SetCommandIsWait(std::int32_t flag) {
    m_commandIsWait = flag;
    return flag;
}

std::uint8_t CDatagram::XorSum(const std::uint8_t* data, std::int32_t count) {
    return frame::XorSum(data, count);
}

}  // namespace ostrabel
