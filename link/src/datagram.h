// CDatagram: the link's single network endpoint.  One UDP socket, a receive
// thread that checks incoming frames and hands them on, a send thread that
// broadcasts queued records, and the command exchange that waits for a reply
// on the owner thread while that thread's event loop keeps running.
//
// Its code lives in three files, by the thread that runs it: datagram.cpp
// (start, stop, raw sends and settings) and exchange.cpp (the command, its
// wait and the endpoint window's handlers) on the owner thread, listener.cpp
// on the receive and send threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "ostrabel/ostrabel.h"
#include "platform/platform.h"
#include "wire.h"
#include "worker_signals.h"

namespace ostrabel {

enum class WaitState : std::int32_t { Idle = 0, Waiting = 1, TimedOut = 2, Replied = 3 };

struct ListenerCore;  // listener.h
class ReceiveDrain;   // receive_drain.h
class FrameTap;      // frame_tap.h

class CDatagram final : private platform::OwnerSink {
public:
    static constexpr std::int32_t kDefaultWaitTimeMs = 5000;
    static constexpr std::int32_t kDefaultTargetPort = wire::kLinkPort;
    // The receive thread's buffer: a longer datagram is lost whole.
    static constexpr int kDatagramBufferSize = 3000;
    // What the socket's receive buffer is asked to hold: 10 000 answers
    // arriving at once (each answer of 38 bytes takes 832 bytes of the
    // kernel's accounting).  A drain thread empties it into memory while a
    // callback takes its time (receive_drain.h).
    static constexpr int kSocketReceiveBufferRequest = 8 << 20;
    static constexpr int kSocketSendBufferRequest = 3000;
    // When this environment variable names an interface at the start,
    // broadcasts leave by that interface alone.
    static constexpr const char* kInterfaceVariable = "OSTRABEL_INTERFACE";
    // How long StartServerListen lets the new threads settle before it returns.
    static constexpr int kSettleMs = 1000;
    // How long a stop waits for each worker thread before leaving it to end
    // on its own.
    static constexpr int kThreadEndWaitMs = 2000;
    // A command frame is built in kCommandFrameBuffer bytes, which hold at
    // most kMaxCommandData data bytes besides the frame's overhead.
    static constexpr int kCommandFrameBuffer = 1024;
    static constexpr int kMaxCommandData = 1013;
    // The slot for the last reply: far more than the longest frame received.
    static constexpr int kReplySlotSize = 4096;
    // The id of the reply timer on the endpoint window.
    static constexpr unsigned kReplyTimerId = 10;
    // The shortest reply timer period, as with the classic window timer.
    static constexpr int kMinTimerPeriodMs = 10;
    // A thread that sleeps must be woken, and where idle processors halt (a
    // virtual machine above all) each wake-up costs tens of microseconds:
    // two of them, the send thread's and the owner thread's, would double a
    // command's round trip on the LAN.  So for a short while the send thread
    // looks for the next record after each send, and the reply wait runs the
    // owner thread's loop again and again after it has handed its frame over,
    // before either goes to sleep; a reply on the LAN mostly comes well
    // within that time.  What it costs: at most this much processor time per
    // command for each of the two threads.  Only on a machine with at least
    // kSpinMinProcessors processors, and not while the machine is busy (Look
    // in worker_signals.h).
    static constexpr std::chrono::microseconds kSendSpin{1000};
    static constexpr std::chrono::microseconds kReplySpin{1000};
    static constexpr unsigned kSpinMinProcessors = 4;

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

    // Owner thread (datagram.cpp), for callers inside the project only.
    // SetFrameTap, before StartServerListen: from then on every valid frame
    // from another host goes to `tap` (null: none), and neither to the
    // discovery callback nor to the reply wait.  BroadcastNow sends `bytes`
    // to 255.255.255.255 on `port` at once, from the calling thread, and
    // returns nothing when the system took the datagram, else the system's
    // reason ("Network is unreachable"); not listening, it says so.
    void SetFrameTap(FrameTap* tap) { m_frameTap = tap; }
    std::optional<std::string> BroadcastNow(std::span<const std::uint8_t> bytes, std::uint16_t port);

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

    // Receive thread (listener.cpp).  What it does with one datagram that the
    // socket gave it: drops it whole when it comes from one of this machine's
    // own addresses, walks its frames, lends each discovery answer to
    // `callback` (when there is one) as a record on this stack, and posts
    // every other valid frame to `window` as a reply; with a `tap`, every
    // valid frame goes to the tap instead.  Once `stop` is set nothing more
    // is handed on.  Kept apart from the socket so that tests
    // and fuzz targets can feed it datagrams directly.
    static void HandleDatagram(std::span<const std::uint8_t> datagram,
                               const platform::Ipv4Endpoint& sender,
                               platform::LocalAddresses& localAddresses,
                               DiscoveryCallback callback, platform::OwnerWindow& window,
                               const ManualEvent& stop, ReceiveDrain* drain = nullptr,
                               FrameTap* tap = nullptr);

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
    // The endpoint window's messages, on the owner thread (exchange.cpp).
    void OnReply(ByteBlock frame) override;
    void OnTimer(unsigned timerId) override;
    void StoreReply(const std::uint8_t* frame, std::uint32_t length);

    // The worker threads (listener.cpp).  PostReply copies a frame and posts
    // it to the endpoint window.
    static void PostReply(platform::OwnerWindow& window, const std::uint8_t* frame,
                          std::size_t length);
    static void ReceiveThreadProc(std::shared_ptr<ListenerCore> core);
    static void SendThreadProc(std::shared_ptr<ListenerCore> core);
    static void DrainThreadProc(std::shared_ptr<ListenerCore> core);
    // Send thread: `bytes` to 255.255.255.255 on `port`, once by each
    // interface that can broadcast (or by the one named in the core).
    static void Broadcast(ListenerCore& core, std::uint16_t port, std::span<const std::uint8_t> bytes);
    // The same on `socket` by `interfaces`, from whichever thread owns
    // `interfaces`: nothing when the system took at least one copy, else its
    // reason for the last one refused.
    static std::optional<std::string> BroadcastBy(platform::SocketHandle socket,
                                                  platform::LocalAddresses& interfaces,
                                                  const std::string& onlyInterface, std::uint16_t port,
                                                  std::span<const std::uint8_t> bytes);

    // Owner thread: a record of `bytes` for the stored target, or null when
    // the heap has no room.
    RecordBlock RecordForTarget(std::span<const std::uint8_t> bytes) const;

    // Owner thread, at a stop: waits for a worker thread to end; false when
    // it had not ended in time and was left to finish on its own.
    static bool EndThread(std::thread& thread, const ManualEvent& ended);

    // Everything below is read and written on the owner thread only.
    std::int32_t m_waitTimeMs = kDefaultWaitTimeMs;
    // The reply wait's look: kReplySpin, or none on a machine with fewer
    // than kSpinMinProcessors processors; set at the start.
    Look m_replyLook{std::chrono::microseconds(0)};
    std::int32_t m_commandIsWait = 1;
    std::uint8_t m_reply[kReplySlotSize] = {};
    std::uint32_t m_replyLength = 0;
    WaitState m_waitState = WaitState::Idle;
    // The core's socket while listening, kNoSocket otherwise.
    platform::SocketHandle m_socket = platform::kNoSocket;
    std::thread m_receiveThread;
    std::thread m_sendThread;
    std::thread m_drainThread;
    std::string m_targetAddress;
    std::int32_t m_targetPort = kDefaultTargetPort;
    DiscoveryCallback m_discoveryCallback = nullptr;
    FrameTap* m_frameTap = nullptr;
    // The interfaces that BroadcastNow sends by, read on the owner thread;
    // made on its first use.
    std::unique_ptr<platform::LocalAddresses> m_ownerInterfaces;
    // Kept only because the interface has SetCommType: nothing reads it.
    std::int32_t m_commType = 1;

    // In use from construction to destruction, as the endpoint's own share.
    platform::SocketLayer m_socketLayer;
    std::shared_ptr<platform::OwnerWindow> m_window;
    std::shared_ptr<ListenerCore> m_core;  // non-null exactly while listening
    int m_waitDepth = 0;
    int m_receiveBufferGranted = 0;
};

}  // namespace ostrabel
