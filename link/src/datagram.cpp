// The façade's life on the owner thread: its start and stop, which start and
// stop its endpoint, the raw sends that queue records for the send thread,
// and the settings.  The command exchange is in exchange.cpp.
#include "src/datagram.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <span>
#include <stdexcept>

#include "src/facade_sink.h"
#include "wire/frame.h"
#include "src/record.h"

namespace ostrabel {

namespace {

using Milliseconds = std::chrono::milliseconds;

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

// ------------------------------------------------------------ start and stop

std::int32_t CDatagram::StartServerListen(const char* address, std::int32_t port) {
    // A second start would have to replace a socket and threads that work;
    // the running ones stay.
    if (m_endpoint.IsListening() || address == nullptr) {
        return 0;
    }
    // "127.0.0.1" is the caller's way of saying "every interface".  A text
    // that is no address fails like a bind to an address the PC lacks
    // (inet_addr's "no address" value, 255.255.255.255, would bind the
    // broadcast address here and listen to broadcasts only).
    const std::optional<Ipv4Address> parsed =
        std::strcmp(address, "127.0.0.1") == 0 ? kAnyAddress : platform::ParseIpv4(address);
    if (!parsed) {
        return 0;
    }
    EndpointOptions options;
    options.local.address = *parsed;
    options.local.port = static_cast<std::uint16_t>(static_cast<std::uint32_t>(port) & 0xFFFFu);
    options.timeoutMs = m_waitTimeMs;
    // The socket's buffers are the endpoint's: a receive buffer for 10 000
    // answers, which the drain thread empties into memory while a callback
    // takes its time (receive_drain.h).
    if (const char* only = std::getenv(kInterfaceVariable); only != nullptr) {
        options.onlyInterface = only;
    }
    // Looking instead of sleeping pays only where the two looking threads
    // leave processors to the receive thread and to everything else.
    const bool looks = std::thread::hardware_concurrency() >= kLookMinProcessors;
    options.sendLook = looks ? kSendLook : std::chrono::microseconds(0);
    m_replyLook = Look(looks ? kReplyLook : std::chrono::microseconds(0));
    if (!m_endpoint.Start(std::make_shared<FacadeSink>(m_discoveryCallback, m_window), options)) {
        return 0;
    }
    std::this_thread::sleep_for(Milliseconds(kSettleMs));
    return 1;
}

std::int32_t CDatagram::StopServerListen() { return m_endpoint.Stop() ? 1 : 0; }

// ------------------------------------------------------------ raw sends

std::int32_t CDatagram::WriteTcpData(const std::uint8_t* data, std::int32_t length) {
    if (!m_endpoint.IsListening()) {
        return 0;
    }
    if (length < 0 || length > RECORD_DATA_SIZE || (length > 0 && data == nullptr)) {
        return 0;
    }
    RecordBlock block = RecordForTarget(std::span<const std::uint8_t>(data, static_cast<std::size_t>(length)));
    return block && m_endpoint.Post(block) ? 1 : 0;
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
    return m_endpoint.Post(block) ? 1 : 0;
}

// ------------------------------------------------------------ settings

std::int32_t CDatagram::ConnectTcpTerminal(const char* address, std::int32_t port) {
    m_targetAddress = record::TargetText(address);
    m_targetPort = port;
    return 1;
}

std::int32_t CDatagram::SetWaitTime(std::int32_t milliseconds) {
    m_waitTimeMs = milliseconds;
    if (!m_endpoint.IsListening()) {
        return 0;
    }
    return m_endpoint.SetTimeouts(milliseconds) ? 0 : -1;
}

std::int32_t CDatagram::SetCommType(std::int32_t value) {
    m_commType = value;
    return value;
}

std::int32_t CDatagram::SetCommandIsWait(std::int32_t flag) {
    m_commandIsWait = flag;
    return flag;
}

std::uint8_t CDatagram::XorSum(const std::uint8_t* data, std::int32_t count) { return frame::XorSum(data, count); }

}  // namespace ostrabel
