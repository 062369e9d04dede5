// CDatagram: the façade that the twelve exports stand on.  It holds an
// Endpoint (endpoint.h: the socket and the worker threads) and gives it a
// FacadeSink (facade_sink.h), which lends discovery answers to the caller's
// callback and posts every other frame to the endpoint window as a reply.  On
// top of that it keeps what the exports promise their callers: the target
// set by ConnectTcpTerminal, the command exchange that waits for a reply on
// the owner thread while that thread's event loop keeps running, the reply
// slot, the settling second of StartServerListen, and the interface named
// by OSTRABEL_INTERFACE.
//
// Its code lives in two files, both on the owner thread: datagram.cpp (start,
// stop, raw sends and settings) and exchange.cpp (the command, its wait and
// the endpoint window's handlers).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "src/endpoint.h"
#include "ostrabel/ostrabel.h"
#include "src/platform/platform.h"
#include "wire/wire.h"
#include "src/worker_signals.h"

namespace ostrabel {

enum class WaitState : std::int32_t { Idle = 0, Waiting = 1, TimedOut = 2, Replied = 3 };

class CDatagram final : private platform::OwnerSink {
public:
    static constexpr std::int32_t kDefaultWaitTimeMs = 5000;
    static constexpr std::int32_t kDefaultTargetPort = wire::kLinkPort;
    // When this environment variable names an interface at the start,
    // broadcasts leave by that interface alone.  The endpoint itself never
    // reads the environment: the façade reads it here for the exports'
    // callers, and the command-line tool reads it for its own endpoint when
    // no --interface is given.
    static constexpr const char* kInterfaceVariable = "OSTRABEL_INTERFACE";
    // How long StartServerListen waits, once the threads run, before it
    // returns: the exports' callers have always been given this second.
    static constexpr int kSettleMs = 1000;
    // A command frame is built in kCommandFrameBuffer bytes, which hold at
    // most kMaxCommandData data bytes besides the frame's overhead.
    static constexpr int kCommandFrameBuffer = 1024;
    static constexpr int kMaxCommandData = 1013;
    // The slot for the last reply: far more than the longest frame received.
    static constexpr int kReplySlotSize = 4096;
    // The shortest reply wait, as with a Windows window timer
    // (USER_TIMER_MINIMUM, 10 ms), which the exports' callers have always had.
    static constexpr int kMinReplyWaitMs = 10;
    // A thread that sleeps must be woken, and where idle processors halt (a
    // virtual machine above all) each wake-up costs tens of microseconds:
    // two of them, the send thread's and the owner thread's, would double a
    // command's round trip on the LAN.  So for a short while the send thread
    // looks for the next record after each send, and the reply wait runs the
    // owner thread's loop again and again after it has handed its frame over,
    // before either goes to sleep; a reply on the LAN mostly comes well
    // within that time.  What it costs: at most this much processor time per
    // command for each of the two threads.  Only on a machine with at least
    // kLookMinProcessors processors, and not while the machine is busy (Look
    // in worker_signals.h).
    static constexpr std::chrono::microseconds kSendLook{1000};
    static constexpr std::chrono::microseconds kReplyLook{1000};
    static constexpr unsigned kLookMinProcessors = 4;

    // Binds the endpoint window to the calling thread's event loop; throws
    // std::runtime_error when that loop cannot be reached.
    explicit CDatagram(DiscoveryCallback callback);
    ~CDatagram();
    CDatagram(const CDatagram&) = delete;
    CDatagram& operator=(const CDatagram&) = delete;

    // Owner thread (datagram.cpp).
    std::int32_t StartServerListen(const char* address, std::int32_t port);
    std::int32_t StopServerListen();
    std::int32_t ConnectTcpTerminal(const char* address, std::int32_t port);
    std::int32_t WriteTcpData(const std::uint8_t* data, std::int32_t length);
    std::int32_t SendRealTimeResponse(const DatagramRecord* record, std::int32_t size);
    std::int32_t SetWaitTime(std::int32_t milliseconds);
    std::int32_t SetCommType(std::int32_t value);
    std::int32_t SetCommandIsWait(std::int32_t flag);

    // Owner thread (exchange.cpp).  SendCommand builds the command's frame,
    // exchanges it and returns the reply's status byte, or StatusNoReply.
    // SendAndWait is its second half: it hands a ready frame to the send
    // thread and, unless waiting is off, waits for the next reply; 1 when a
    // reply came (or waiting is off), 0 when nothing was handed over or no
    // reply came in time.
    std::int32_t SendCommand(std::int32_t command, const std::uint8_t* data, std::int32_t length,
                             std::uint8_t* replyData, std::int32_t replyLength);
    std::int32_t SendAndWait(const std::uint8_t* frame, std::int32_t length);
    // One pass over the owner thread's loop: handles what is ready, never blocks.
    void PumpMessages();

    // Any thread: the check byte rule, kept on the endpoint as the link's
    // interface names it.
    static std::uint8_t XorSum(const std::uint8_t* data, std::int32_t count);

    // The result of a command from the reply frame stored for it (`reply`,
    // `replyLength` bytes of it valid): its status byte, the byte after its
    // command byte.  The `replyDataLength` result bytes behind the status are
    // copied to `replyData` only when the status is StatusSuccess, at least
    // one is expected, the reply carries exactly that many, and `replyData`
    // is not null.
    static std::uint8_t ReadStoredReply(std::span<const std::uint8_t, kReplySlotSize> reply, std::uint32_t replyLength,
                                        std::uint8_t* replyData, std::int32_t replyDataLength);

    // True while a SendCommand of this endpoint waits (nested ones included).
    bool IsWaiting() const { return m_waitDepth > 0; }
    bool IsListening() const { return m_endpoint.IsListening(); }
    // True on the endpoint's receive or send thread.
    bool IsWorkerThread() const { return m_endpoint.IsWorkerThread(); }
    bool IsOwnerThread() const { return m_window->IsOwnerThread(); }

private:
    // The endpoint window's messages, on the owner thread (exchange.cpp).
    void OnReply(ByteBlock frame) override;
    void StoreReply(const std::uint8_t* frame, std::uint32_t length);

    // Owner thread: a record of `bytes` for the stored target, or null when
    // the heap has no room.
    RecordBlock RecordForTarget(std::span<const std::uint8_t> bytes) const;

    // Everything below is read and written on the owner thread only.
    std::int32_t m_waitTimeMs = kDefaultWaitTimeMs;
    // The reply wait's look: kReplyLook, or none on a machine with fewer
    // than kLookMinProcessors processors; set at the start.
    Look m_replyLook{std::chrono::microseconds(0)};
    std::int32_t m_commandIsWait = 1;
    std::uint8_t m_reply[kReplySlotSize] = {};
    std::uint32_t m_replyLength = 0;
    WaitState m_waitState = WaitState::Idle;
    std::string m_targetAddress;
    std::int32_t m_targetPort = kDefaultTargetPort;
    DiscoveryCallback m_discoveryCallback = nullptr;
    // Kept only because the interface has SetCommType: nothing reads it.
    std::int32_t m_commType = 1;

    // In use from construction to destruction, as the endpoint's own share.
    platform::SocketLayer m_socketLayer;
    std::shared_ptr<platform::OwnerWindow> m_window;
    Endpoint m_endpoint;
    int m_waitDepth = 0;
};

}  // namespace ostrabel
