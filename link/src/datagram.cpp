#include "datagram.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <span>
#include <stdexcept>

#include "frame.h"
#include "record.h"

namespace ostrabel {

using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::milliseconds;

struct ListenerCore {
    platform::SocketHandle socket = platform::kNoSocket;
    ManualEvent stop;
    SendQueue sendQueue{stop};
    ManualEvent receiveEnded;
    ManualEvent sendEnded;
    std::atomic<std::thread::id> receiveThreadId{};
    std::atomic<std::thread::id> sendThreadId{};
    DiscoveryCallback callback = nullptr;
    std::shared_ptr<platform::OwnerWindow> window;
    std::unique_ptr<platform::LocalAddresses> localAddresses;

    ListenerCore() = default;
    ListenerCore(const ListenerCore&) = delete;
    ListenerCore& operator=(const ListenerCore&) = delete;
    ~ListenerCore() { platform::CloseSocket(socket); }
};

namespace {

// Sets an event when the scope ends, however it ends.
class SetOnExit {
public:
    explicit SetOnExit(ManualEvent& event) : event_(event) {}
    ~SetOnExit() { event_.Set(); }
    SetOnExit(const SetOnExit&) = delete;
    SetOnExit& operator=(const SetOnExit&) = delete;

private:
    ManualEvent& event_;
};

bool IsTrailingSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

CDatagram::CDatagram(DiscoveryCallback callback)
    : m_discoveryCallback(callback), m_window(platform::OwnerWindow::CreateOnCurrentThread(*this)) {
    if (!m_window) {
        throw std::runtime_error("the calling thread's event loop cannot be reached");
    }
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
    core->window = m_window;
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
    const int granted = platform::SetReceiveBuffer(core->socket, kSocketReceiveBuffer);
    platform::SetSendBuffer(core->socket, kSocketSendBuffer);
    platform::SetBroadcast(core->socket, true);
    platform::SetBlocking(core->socket);
    core->localAddresses = std::make_unique<platform::LocalAddresses>();
    core->sendQueue.Open();

    m_core = core;
    m_socket = core->socket;
    try {
        m_receiveThread = std::thread(&CDatagram::ReceiveThreadProc, core);
        m_sendThread = std::thread(&CDatagram::SendThreadProc, core);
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
    platform::ShutdownSocket(core.socket);
    m_socket = platform::kNoSocket;
    const bool receiveEnded = EndThread(m_receiveThread, core.receiveEnded);
    const bool sendEnded = EndThread(m_sendThread, core.sendEnded);
    if (!receiveEnded || !sendEnded) {
        // A thread lives on (a callback that has not returned).  It holds the
        // core, so nothing it uses is freed; the port is released now, and
        // the library's code stays mapped for as long as the thread might run.
        platform::RetireSocket(core.socket);
        platform::PinOwnModule();
    }
    core.sendQueue.Close();
    m_core.reset();
    m_receiveBufferGranted = 0;
    return 1;
}

// ------------------------------------------------------------ worker threads

void CDatagram::ReceiveThreadProc(std::shared_ptr<ListenerCore> core) {
    core->receiveThreadId = std::this_thread::get_id();
    SetOnExit ended(core->receiveEnded);
    platform::PrepareWorkerThread("ostrabel-recv", platform::WorkerPriority::Highest);

    std::uint8_t buffer[kReceiveBufferSize];
    while (!core->stop.IsSet()) {
        std::memset(buffer, 0, sizeof buffer);
        platform::Ipv4Endpoint sender;
        const long received = platform::ReceiveDatagram(core->socket, buffer, sender);
        if (received <= 0) {
            continue;
        }
        HandleDatagram(std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(received)),
                       sender, *core->localAddresses, core->callback, *core->window, core->stop);
    }
}

void CDatagram::HandleDatagram(std::span<const std::uint8_t> datagram,
                               const platform::Ipv4Endpoint& sender,
                               platform::LocalAddresses& localAddresses,
                               DiscoveryCallback callback, platform::OwnerWindow& window,
                               const ManualEvent& stop) {
    // What this machine broadcast itself comes back to its own socket;
    // every frame of such a datagram is dropped.
    localAddresses.RefreshIfChanged();
    if (localAddresses.Contains(sender.address)) {
        return;
    }
    frame::WalkFrames(datagram, [&](std::span<const std::uint8_t> frame) {
        // A stop that gives up on a slow callback lets this thread run on;
        // the frames still ahead in the datagram must not reach a callback
        // whose caller has already been told that the link has stopped.
        if (stop.IsSet()) {
            return false;
        }
        if (frame[frame::kCommandOffset] != CmdDiscover) {
            PostReply(window, frame.data(), frame.size());
        } else if (callback != nullptr) {
            DatagramRecord record;
            record::FillFromFrame(record, frame, sender.address, sender.port);
            try {
                callback(&record, RECORD_SIZE);
            } catch (...) {
                // The caller's exception must not end the receive thread.
            }
        }
        return true;
    });
}

void CDatagram::SendThreadProc(std::shared_ptr<ListenerCore> core) {
    core->sendThreadId = std::this_thread::get_id();
    SetOnExit ended(core->sendEnded);
    platform::PrepareWorkerThread("ostrabel-send", platform::WorkerPriority::AboveNormal);

    for (;;) {
        RecordBlock block = core->sendQueue.Take();
        if (!block) {
            break;
        }
        DatagramRecord record;
        std::memcpy(&record, block.get(), sizeof record);
        block.reset();
        if (record.length >= 1 && record.length <= RECORD_DATA_SIZE) {
            platform::SetBroadcast(core->socket, true);
            platform::SendDatagram(core->socket, {kBroadcastAddress, record.port},
                                   std::span<const std::uint8_t>(record.data, record.length));
        }
    }
    core->sendQueue.Close();
}

// ------------------------------------------------------------ the reply path

void CDatagram::PostReply(platform::OwnerWindow& window, const std::uint8_t* frame,
                          std::size_t length) {
    if (frame::ReadBe16(frame + frame::kLengthOffset) > length) {
        return;
    }
    ByteBlock block = ByteBlock::CopyOf(frame, length);
    if (block) {
        window.PostReply(block);  // a refused block is freed here
    }
}

void CDatagram::OnReply(ByteBlock frame) {
    StoreReply(frame.bytes.get(), static_cast<std::uint32_t>(frame.size));
    frame.bytes.reset();
    m_waitState = WaitState::Replied;
}

void CDatagram::OnTimer(unsigned) { m_waitState = WaitState::TimedOut; }

void CDatagram::StoreReply(const std::uint8_t* frame, std::uint32_t length) {
    std::memset(m_reply, 0, sizeof m_reply);
    m_replyLength = length;
    std::memcpy(m_reply, frame, std::min<std::size_t>(length, sizeof m_reply));
}

void CDatagram::PumpMessages() { m_window->PumpPending(); }

// ------------------------------------------------------------ sending

std::int32_t CDatagram::SendCommand(std::int32_t command, const std::uint8_t* data,
                                    std::int32_t length, std::uint8_t* replyData,
                                    std::int32_t replyLength) {
    // The wait runs the owner thread's loop; on any other thread it would
    // wait on a loop that it cannot run.
    if (!IsOwnerThread()) {
        return StatusNoReply;
    }
    if (length < 0 || length > kMaxCommandData || (length > 0 && data == nullptr)) {
        return StatusNoReply;
    }
    std::uint8_t frameBuffer[kCommandFrameBuffer] = {};
    const std::size_t frameSize = frame::BuildFrame(
        static_cast<std::uint8_t>(command & 0xFF),
        std::span<const std::uint8_t>(data, static_cast<std::size_t>(length)), frameBuffer);

    // With waiting off the reply slot holds whatever came last, which says
    // nothing about this command: report "no reply" and copy nothing.
    const bool waits = m_commandIsWait != 0;
    if (SendAndWait(frameBuffer, static_cast<std::int32_t>(frameSize)) == 0 || !waits) {
        return StatusNoReply;
    }
    return ReadStoredReply(m_reply, m_replyLength, replyData, replyLength);
}

std::uint8_t CDatagram::ReadStoredReply(std::span<const std::uint8_t, kReplySlotSize> reply,
                                        std::uint32_t replyLength, std::uint8_t* replyData,
                                        std::int32_t replyDataLength) {
    const std::uint8_t status = reply[frame::kDataOffset];
    // A reply with n result bytes is n + 12 bytes long; copy only when the
    // terminal accepted the command and sent exactly what the caller expects.
    // A length beyond the slot cannot describe what the slot holds.
    const std::int64_t resultBytes = static_cast<std::int64_t>(replyLength) - 12;
    if (status == StatusSuccess && replyDataLength >= 1 && resultBytes == replyDataLength &&
        replyLength <= reply.size() && replyData != nullptr) {
        std::memcpy(replyData, reply.data() + frame::kDataOffset + 1,
                    static_cast<std::size_t>(replyDataLength));
    }
    return status;
}

std::int32_t CDatagram::SendAndWait(const std::uint8_t* frame, std::int32_t length) {
    if (!m_sendThread.joinable() || !m_core || length < 1 || length > RECORD_DATA_SIZE) {
        return 0;
    }
    RecordBlock block = AllocateRecord();
    if (!block) {
        return 0;
    }
    record::FillOutgoing(*block, m_targetAddress, m_targetPort,
                         std::span<const std::uint8_t>(frame, static_cast<std::size_t>(length)));
    m_core->sendQueue.Post(block);  // a refused block is freed at the end of scope

    if (m_commandIsWait == 0) {
        m_waitState = WaitState::Idle;
        return 1;
    }
    const int period = std::max(m_waitTimeMs, kMinTimerPeriodMs);
    // Should the timer not be set, the deadline still ends the wait.
    m_window->SetTimer(kTimerReply, period);
    m_waitState = WaitState::Waiting;
    const Clock::time_point deadline = Clock::now() + Milliseconds(period);

    struct DepthGuard {
        int& depth;
        explicit DepthGuard(int& d) : depth(d) { ++depth; }
        ~DepthGuard() { --depth; }
        DepthGuard(const DepthGuard&) = delete;
        DepthGuard& operator=(const DepthGuard&) = delete;
    };
    {
        DepthGuard inWait(m_waitDepth);
        for (;;) {
            PumpMessages();
            if (m_waitState != WaitState::Waiting) {
                break;
            }
            if (Clock::now() >= deadline) {
                m_waitState = WaitState::TimedOut;
                break;
            }
            // Sleeps in the owner thread's loop until a reply, the timer, the
            // deadline or any other work of that loop comes.
            m_window->WaitForActivity(deadline);
        }
    }
    m_window->KillTimer(kTimerReply);
    const WaitState ended = m_waitState;
    m_waitState = WaitState::Idle;
    return ended == WaitState::Replied ? 1 : 0;
}

std::int32_t CDatagram::WriteTcpData(const std::uint8_t* data, std::int32_t length) {
    if (m_socket == platform::kNoSocket || !m_core) {
        return 0;
    }
    if (length < 0 || length > RECORD_DATA_SIZE || (length > 0 && data == nullptr)) {
        return 0;
    }
    RecordBlock block = AllocateRecord();
    if (!block) {
        return 0;
    }
    record::FillOutgoing(*block, m_targetAddress, m_targetPort,
                         std::span<const std::uint8_t>(data, static_cast<std::size_t>(length)));
    return m_core->sendQueue.Post(block) ? 1 : 0;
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
