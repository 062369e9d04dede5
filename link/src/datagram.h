// CDatagram: the link's single network endpoint.  One UDP socket, a receive
// thread that checks incoming frames and hands them on, a send thread that
// broadcasts queued records, and the command exchange that waits for a reply
// on the owner thread while that thread's event loop keeps running.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <thread>

#include "ostrabel/ostrabel.h"
#include "platform/platform.h"
#include "worker_signals.h"

namespace ostrabel {

enum class WaitState : std::int32_t { Idle = 0, Waiting = 1, TimedOut = 2, Replied = 3 };

// What the worker threads use.  Shared between the endpoint and its threads,
// so that a thread that does not end in time (a discovery callback that does
// not return) never runs on freed memory: the socket, the events, the queue
// and the window's mailbox live until the last thread lets go of them.
struct ListenerCore;

class CDatagram final : private platform::OwnerSink {
public:
    static constexpr std::int32_t kDefaultWaitTimeMs = 5000;
    static constexpr std::int32_t kDefaultTargetPort = 5002;
    static constexpr int kReceiveBufferSize = 3000;
    // What the socket's receive buffer is asked to hold: enough for hundreds
    // of answers arriving at once while the receive thread sits in a callback.
    static constexpr int kSocketReceiveBuffer = 1 << 20;
    static constexpr int kSocketSendBuffer = 3000;
    static constexpr int kSettleMs = 1000;
    static constexpr int kThreadEndWaitMs = 2000;
    static constexpr int kMaxCommandData = 1013;
    static constexpr int kCommandFrameBuffer = 1024;
    static constexpr int kReplySlotSize = 4096;
    static constexpr unsigned kTimerReply = 10;
    // The shortest reply timer, as with the classic window timer.
    static constexpr int kMinTimerPeriodMs = 10;

    // Binds the endpoint window to the calling thread's event loop; throws
    // std::runtime_error when that loop cannot be reached.
    explicit CDatagram(DiscoveryCallback callback);
    ~CDatagram();
    CDatagram(const CDatagram&) = delete;
    CDatagram& operator=(const CDatagram&) = delete;

    std::int32_t StartServerListen(const char* address, std::int32_t port);
    std::int32_t StopServerListen();
    std::int32_t ConnectTcpTerminal(const char* address, std::int32_t port);
    std::int32_t WriteTcpData(const std::uint8_t* data, std::int32_t length);
    std::int32_t SendRealTimeResponse(const DatagramRecord* record, std::int32_t size);
    std::int32_t SendCommand(std::int32_t command, const std::uint8_t* data, std::int32_t length,
                             std::uint8_t* replyData, std::int32_t replyLength);
    std::int32_t SendAndWait(const std::uint8_t* frame, std::int32_t length);
    std::int32_t SetWaitTime(std::int32_t milliseconds);
    std::int32_t SetCommType(std::int32_t value);
    std::int32_t SetCommandIsWait(std::int32_t flag);

    // One pass over the owner thread's loop: handles what is ready, never blocks.
    void PumpMessages();

    static std::uint8_t XorSum(const std::uint8_t* data, std::int32_t count);

    // What the receive thread does with one datagram that the socket gave it:
    // drops it whole when it comes from one of this machine's own addresses,
    // walks its frames, lends each discovery answer to `callback` (when there
    // is one) as a record on this stack, and posts every other valid frame to
    // `window` as a reply.  Once `stop` is set nothing more is handed on.
    // Kept apart from the socket so that tests and fuzz targets can feed it
    // datagrams directly.
    static void HandleDatagram(std::span<const std::uint8_t> datagram,
                               const platform::Ipv4Endpoint& sender,
                               platform::LocalAddresses& localAddresses,
                               DiscoveryCallback callback, platform::OwnerWindow& window,
                               const ManualEvent& stop);

    // The result of a command from the reply frame stored for it (`reply`,
    // `replyLength` bytes of it valid): its status byte, the byte after its
    // command byte.  The `replyDataLength` result bytes behind the status are
    // copied to `replyData` only when the status is StatusSuccess, at least
    // one is expected, the reply carries exactly that many, and `replyData`
    // is not null.
    static std::uint8_t ReadStoredReply(std::span<const std::uint8_t, kReplySlotSize> reply,
                                        std::uint32_t replyLength, std::uint8_t* replyData,
                                        std::int32_t replyDataLength);

    // True while a SendCommand of this endpoint waits (nested ones included).
    bool IsWaiting() const { return m_waitDepth > 0; }
    bool IsListening() const { return m_core != nullptr; }
    // True on the endpoint's receive or send thread.
    bool IsWorkerThread() const;
    bool IsOwnerThread() const { return m_window->IsOwnerThread(); }

    // For tests: the stored target and what the system granted for the
    // socket's receive buffer (0 when not listening).
    const std::string& TargetAddress() const { return m_targetAddress; }
    std::int32_t TargetPort() const { return m_targetPort; }
    int ReceiveBufferGranted() const { return m_receiveBufferGranted; }

private:
    // The endpoint window's messages, on the owner thread.
    void OnReply(ByteBlock frame) override;
    void OnTimer(unsigned timerId) override;
    void StoreReply(const std::uint8_t* frame, std::uint32_t length);

    // Copies a frame and posts it to the endpoint window (receive thread).
    static void PostReply(platform::OwnerWindow& window, const std::uint8_t* frame,
                          std::size_t length);
    static void ReceiveThreadProc(std::shared_ptr<ListenerCore> core);
    static void SendThreadProc(std::shared_ptr<ListenerCore> core);
    // Waits for a worker thread to end; false when it had not ended in time
    // and was left to finish on its own.
    static bool EndThread(std::thread& thread, const ManualEvent& ended);

    std::int32_t m_waitTimeMs = kDefaultWaitTimeMs;
    std::int32_t m_commandIsWait = 1;
    std::uint8_t m_reply[kReplySlotSize] = {};
    std::uint32_t m_replyLength = 0;
    WaitState m_waitState = WaitState::Idle;
    platform::SocketHandle m_socket = platform::kNoSocket;
    std::thread m_receiveThread;
    std::thread m_sendThread;
    std::string m_targetAddress;
    std::int32_t m_targetPort = kDefaultTargetPort;
    DiscoveryCallback m_discoveryCallback = nullptr;
    std::int32_t m_commType = 1;

    std::shared_ptr<platform::OwnerWindow> m_window;
    std::shared_ptr<ListenerCore> m_core;  // non-null exactly while listening
    int m_waitDepth = 0;
    int m_receiveBufferGranted = 0;
};

}  // namespace ostrabel
