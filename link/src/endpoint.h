// Endpoint: the link's network endpoint on its own.  One UDP socket; a
// receive thread that drops what this machine sent itself, walks the frames
// of every other datagram and hands each valid frame, with its sender and the
// interface it came in on, to a frame sink; a drain thread that keeps the
// socket's buffer from filling while a sink is slow; and a send thread that
// broadcasts queued records by every interface.  It knows nothing of what the
// frames mean: the exports' façade CDatagram (datagram.h) is one sink, the
// command-line tool's session another.
//
// Its settings come in EndpointOptions when it starts, and from nowhere else.
// Its code lives in two files: endpoint.cpp (start, stop, sends) on the thread
// that owns the endpoint, workers.cpp on the worker threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "src/block.h"
#include "wire/ipv4.h"
#include "src/local_addresses.h"
#include "src/platform/platform.h"
#include "wire/wire.h"
#include "src/worker_signals.h"

namespace ostrabel {

struct WorkerState;  // workers.h
class ReceiveDrain;  // receive_drain.h

// What the socket's receive buffer is asked to hold unless the options say
// otherwise: 10 000 answers arriving at once (each answer of 38 bytes takes
// 832 bytes of the kernel's accounting).
inline constexpr int kDefaultReceiveBufferRequest = 8 << 20;

struct EndpointOptions {
    // What the socket is bound to: every interface by default.
    platform::Ipv4Endpoint local{kAnyAddress, wire::kLinkPort};
    // The one network interface that broadcasts leave by, by the name that
    // LocalAddresses gives it; empty: every interface that can broadcast.
    std::string onlyInterface;
    // The socket's send and receive time-outs; a receive thread with nothing
    // to do looks at the stop at least this often.
    int timeoutMs = 5000;
    int receiveBufferBytes = kDefaultReceiveBufferRequest;
    int sendBufferBytes = 3000;
    // How long the send thread looks for the next record after each send
    // before it sleeps (Look in worker_signals.h); 0: it sleeps at once.
    std::chrono::microseconds sendLook{0};
};

// One valid frame from another host, lent to a sink for the call only.
class ReceivedFrame {
public:
    ReceivedFrame(std::span<const std::uint8_t> bytes, const platform::Ipv4Endpoint& sender, unsigned arrivalInterface,
                  ReceiveDrain* drain)
        : bytes_(bytes), sender_(sender), arrival_(arrivalInterface), drain_(drain) {}

    std::span<const std::uint8_t> bytes() const { return bytes_; }
    const platform::Ipv4Endpoint& sender() const { return sender_; }
    // The system index of the interface it came in on; 0 where the system
    // does not tell.
    unsigned arrivalInterface() const { return arrival_; }

    // Runs `work` that may take long (a caller's callback): meanwhile the
    // drain thread takes what keeps arriving off the socket.
    template <typename Work>
    void RunSlow(Work&& work) const {
        Begin();
        work();
        End();
    }

private:
    void Begin() const;
    void End() const;

    std::span<const std::uint8_t> bytes_;
    const platform::Ipv4Endpoint& sender_;
    unsigned arrival_;
    ReceiveDrain* drain_;
};

// A receive from the socket that the system failed.  The receive thread
// waits before it tries again, longer after each failure in a row, up to
// kLongestPause, and from the first receive that works on as before.
struct ReceiveError {
    // Failures in a row from which on a failure counts as persistent.
    static constexpr unsigned kPersistentAfter = 3;
    static constexpr std::chrono::milliseconds kFirstPause{1};
    static constexpr std::chrono::milliseconds kLongestPause{100};

    int code = 0;         // the system's code; 0 when the socket was closed under the thread
    std::string reason;   // in the system's words ("Input/output error")
    unsigned inARow = 1;  // failed receives in a row, this one included

    // The socket keeps failing: whoever waits for frames waits in vain.
    bool persistent() const { return inARow >= kPersistentAfter; }
};

class FrameSink {
public:
    // Receive thread.  Every valid frame from a host that is not this
    // machine, in the order of arrival.  Must not throw.
    virtual void OnFrame(const ReceivedFrame& frame) = 0;
    // Receive thread.  Each failed receive, before the thread's pause; none
    // after a stop.  Must not throw.
    virtual void OnReceiveError(const ReceiveError& /*error*/) {}

protected:
    ~FrameSink() = default;
};

class Endpoint {
public:
    // The receive thread's buffer: a longer datagram is lost whole.
    static constexpr int kDatagramBufferSize = 3000;
    // How long a start waits for the worker threads to say that they run,
    // and a stop for each of them to end, before leaving it to itself.
    static constexpr int kThreadWaitMs = 2000;

    Endpoint() = default;
    ~Endpoint() { Stop(); }
    Endpoint(const Endpoint&) = delete;
    Endpoint& operator=(const Endpoint&) = delete;

    // Binds the socket and starts the threads, which hand every frame to
    // `sink` (held until the last thread has let go of it).  Returns once the
    // receive and send threads have said that they are ready, or false (and
    // nothing started) when the socket cannot be bound, a thread cannot be
    // made or does not come up in time, or the endpoint already listens.
    bool Start(std::shared_ptr<FrameSink> sink, const EndpointOptions& options);
    // Ends the threads and closes the socket; false when it did not listen
    // or when called on one of its own worker threads (a sink), which it
    // would wait for.
    bool Stop();

    // Hands `block` to the send thread, which broadcasts its record; false
    // (the block stays with the caller) when not listening or the queue is
    // full.
    bool Post(RecordBlock& block);
    // Sends `bytes` to 255.255.255.255 on `port` at once, from the calling
    // thread, by every interface (or the one of the options).  Nothing when
    // the system took the datagram, else the system's reason ("Network is
    // unreachable"); not listening, it says so.  Always the same thread.
    std::optional<std::string> BroadcastNow(std::span<const std::uint8_t> bytes, std::uint16_t port);
    // The socket's send and receive time-outs; false when not listening or
    // the system refuses them.
    bool SetTimeouts(int milliseconds);

    bool IsListening() const { return core_ != nullptr; }
    // True on the endpoint's receive or send thread.
    bool IsWorkerThread() const;
    // What the system granted for the socket's receive buffer, in its own
    // accounting; 0 when not listening or unknown.
    int ReceiveBufferGranted() const { return receiveBufferGranted_; }
    // What it asked for (EndpointOptions::receiveBufferBytes); 0 when not
    // listening.  A warning about a smaller grant names this figure.
    int ReceiveBufferAsked() const { return receiveBufferAsked_; }

    // Receive thread (workers.cpp).  What it does with one datagram that the
    // socket gave it: drops it whole when it comes from one of this machine's
    // own addresses, walks its frames and hands each valid one to `sink`.
    // Once `stop` is set nothing more is handed on.  Kept apart from the
    // socket so that tests and fuzz targets can feed it datagrams directly.
    static void HandleDatagram(std::span<const std::uint8_t> datagram, const platform::Ipv4Endpoint& sender,
                               unsigned arrivalInterface, LocalAddresses& localAddresses, FrameSink& sink,
                               const ManualEvent& stop, ReceiveDrain* drain = nullptr);

private:
    // The worker threads (workers.cpp).
    static void ReceiveThreadProc(std::shared_ptr<WorkerState> core);
    static void SendThreadProc(std::shared_ptr<WorkerState> core);
    static void DrainThreadProc(std::shared_ptr<WorkerState> core);
    // `bytes` to 255.255.255.255 on `port` on `socket` by `interfaces`, from
    // whichever thread owns `interfaces`: nothing when the system took at
    // least one copy, else its reason for the last one refused.
    static std::optional<std::string> BroadcastBy(platform::SocketHandle socket, LocalAddresses& interfaces,
                                                  const std::string& onlyInterface, std::uint16_t port,
                                                  std::span<const std::uint8_t> bytes);
    // At a stop: waits for a worker thread to end; false when it had not
    // ended in time and was left to finish on its own.
    static bool EndThread(std::thread& thread, const ManualEvent& ended);

    // Everything below is read and written on the thread that owns the
    // endpoint only.
    std::shared_ptr<WorkerState> core_;  // non-null exactly while listening
    std::thread receiveThread_;
    std::thread sendThread_;
    std::thread drainThread_;
    // The interfaces that BroadcastNow sends by, read on the owning thread;
    // made on its first use.
    std::unique_ptr<LocalAddresses> ownerInterfaces_;
    int receiveBufferAsked_ = 0;
    int receiveBufferGranted_ = 0;
};

}  // namespace ostrabel
