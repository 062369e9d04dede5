// The link's contract with the operating system: UDP sockets, the machine's
// own addresses, worker thread set-up, and the owner thread's event loop that
// stands in for the endpoint's hidden window.  Each call is stated by what it
// achieves, not by how a system gets there.  The core is written against this
// header only; each system has its backend in a folder of its own (posix/ for
// Linux, win32/ for Windows).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "src/block.h"
#include "wire/ipv4.h"
#include "src/thread_token.h"

namespace ostrabel::platform {

// ---------------------------------------------------------------- sockets

// The system's socket layer, in use for as long as this object says so.
// Start and Finish are idempotent: a second Start before a Finish, or a
// Finish without a Start, does nothing.  Sockets are made and used only while
// some SocketLayer is started.
class SocketLayer {
public:
    SocketLayer() = default;
    ~SocketLayer() { Finish(); }
    SocketLayer(const SocketLayer&) = delete;
    SocketLayer& operator=(const SocketLayer&) = delete;

    // False when the system's socket layer cannot be had.
    bool Start();
    void Finish();

private:
    bool started_ = false;
};

// A socket, as the platform layer knows it.
using SocketHandle = std::intptr_t;
// "No socket".  Never a valid handle.
inline constexpr SocketHandle kNoSocket = -1;

struct Ipv4Endpoint {
    Ipv4Address address{};
    std::uint16_t port = 0;  // machine order
};

// A blocking UDP socket of the IPv4 family, or kNoSocket.
SocketHandle OpenUdpSocket();
bool BindSocket(SocketHandle socket, const Ipv4Endpoint& local);
// Any thread.  After this call every receive on the socket returns at once
// with nothing, one that is waiting in another thread included, and so does
// every send and every later call; the port is free for another socket at
// once.  The handle stays reserved, naming no other socket, until
// ReleaseSocket, so a thread that still holds it can never reach a socket
// made later.
void StopSocket(SocketHandle socket);
// Gives back whatever the socket still holds (stopping it first if need be).
// Only once no thread can use the handle any more.
void ReleaseSocket(SocketHandle socket);

// Time-outs in milliseconds; 0 means none.  False when the system refuses.
bool SetSendTimeout(SocketHandle socket, int milliseconds);
bool SetReceiveTimeout(SocketHandle socket, int milliseconds);
// Asks for a receive buffer of `bytes` and returns what the system granted
// (in the system's own accounting), or 0 when it cannot be read.
int SetReceiveBuffer(SocketHandle socket, int bytes);
void SetSendBuffer(SocketHandle socket, int bytes);
void SetBroadcast(SocketHandle socket, bool on);
void SetBlocking(SocketHandle socket);

// How a receive ended.
enum class ReceiveOutcome {
    Datagram,  // a datagram of at least one byte is in the buffer (a batch: one or more)
    Nothing,   // nothing to take: an empty datagram, a call that a signal cut
               // short, or a batch that does not wait and finds none queued
    TimedOut,  // the socket's receive time-out passed with nothing
    Stopped,   // StopSocket ended it, or had already
    Notice,    // a batch's wait ended at an address notice (AddressNotices)
    Error,     // the system failed the receive: `error` says why
    TooLong,   // ReceiveDatagram: a datagram longer than the buffer came, and
               // is lost whole (a batch marks it: DatagramBatch::Truncated)
};

struct Received {
    ReceiveOutcome outcome = ReceiveOutcome::Nothing;
    std::size_t size = 0;  // of the datagram; 0 for every other outcome
    int error = 0;         // Error: the system's code (errno, WSAGetLastError)
};

// Receives one datagram into `buffer`, waiting no longer than the socket's
// receive time-out (none: until a datagram comes or the socket is stopped).
// `sender` is set for a datagram only.
Received ReceiveDatagram(SocketHandle socket, std::span<std::uint8_t> buffer, Ipv4Endpoint& sender);
bool SendDatagram(SocketHandle socket, const Ipv4Endpoint& destination, std::span<const std::uint8_t> bytes);
// Why the calling thread's last socket call failed, in the system's words
// ("Network is unreachable"), for messages to the user.
std::string LastSocketErrorText();
// The same for an error code that a receive reported (Received::error).
std::string SocketErrorText(int error);

class AddressNotices;

// Room for up to `count` datagrams of up to `datagramSize` bytes each, and
// the receive that fills it with one system call where the system has one
// (recvmmsg on Linux); elsewhere with one receive per datagram already queued.
class DatagramBatch {
public:
    DatagramBatch(std::size_t count, std::size_t datagramSize);
    ~DatagramBatch();
    DatagramBatch(const DatagramBatch&) = delete;
    DatagramBatch& operator=(const DatagramBatch&) = delete;

    // How one batch receive ended: Datagram with `count` of them, or what
    // else ended it (Received's outcomes; TooLong never: a datagram longer
    // than the batch's datagram size counts, marked as Truncated).
    struct Outcome {
        ReceiveOutcome outcome = ReceiveOutcome::Nothing;
        std::size_t count = 0;
        int error = 0;  // Error: the system's code
    };

    // Receives what the socket holds, as many as the batch takes.  With
    // `wait` it blocks for the first datagram, no longer than the socket's
    // receive time-out (TimedOut), and ends the wait as soon as `notices`
    // (when given) has a notice to drain (Notice); without, it returns
    // Nothing at once when nothing is queued.
    Outcome Receive(SocketHandle socket, bool wait, const AddressNotices* notices = nullptr);
    // Datagram `i` of the last Receive.  One that was longer than the
    // batch's datagram size is marked Truncated: its bytes are at most the
    // part that the system gave, never the whole datagram.
    std::span<const std::uint8_t> Bytes(std::size_t i) const;
    bool Truncated(std::size_t i) const;
    const Ipv4Endpoint& Sender(std::size_t i) const;
    // The system index of the interface that datagram `i` came in on, once
    // ReportArrivalInterface has been set on the socket; 0 when not known.
    unsigned ArrivalInterface(std::size_t i) const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// Has the socket's batch receives tell the interface that each datagram came
// in on (IP_PKTINFO on both systems; on Windows the receive becomes
// WSARecvMsg).  False where the system cannot: DatagramBatch::ArrivalInterface
// then says 0.  Before any receive on the socket.
bool ReportArrivalInterface(SocketHandle socket);

// Sends `bytes` to 255.255.255.255 on `port`, leaving by the interface with
// the system index `interfaceIndex` from its address `source`, whatever the
// routing table says about the broadcast address.  Where the system cannot
// pick the interface of a send, a plain broadcast.
bool SendBroadcastVia(SocketHandle socket, unsigned interfaceIndex, const Ipv4Address& source, std::uint16_t port,
                      std::span<const std::uint8_t> bytes);

// Has the system drop, before they reach the socket's queue, the datagrams
// that this machine sent by broadcast, whatever address they came from, and
// those that come from any of `addresses` (a socket filter on Linux, where
// the kernel marks what it loops back).  The new list replaces the old.
// False when the system has no such filter or the list is too long for one:
// the socket then drops what was looped back at most (on Linux) or nothing
// (elsewhere), and whatever the filter would have dropped must be dropped by
// its reader.
bool SetSenderFilter(SocketHandle socket, std::span<const Ipv4Address> addresses);

// Blocks until the socket has a datagram to read, or for `timeoutMs` at most;
// true when one is there.
bool WaitReadable(SocketHandle socket, int timeoutMs);

// The address that the text gives in the classic "a.b.c.d" notation (with
// its shorter and octal or hexadecimal forms, as inet_addr reads them), or
// nothing for a text that is not an address.
std::optional<Ipv4Address> ParseIpv4(const char* text);

// -------------------------------------------------- the machine's addresses

// An interface that a broadcast leaves by: up, able to broadcast, not
// loopback, with an IPv4 address.
struct BroadcastInterface {
    unsigned index = 0;  // the system's interface index
    Ipv4Address address{};
    std::string name;
};

// The machine's IPv4 addresses at one moment, as the calling thread's network
// namespace sees them.
struct AddressList {
    // Every IPv4 address of every interface, loopback included.
    std::vector<Ipv4Address> addresses;
    // Each interface that can broadcast once, with its first address.
    std::vector<BroadcastInterface> broadcastInterfaces;
};

// Reads the list now; nothing when the system cannot give it.
std::optional<AddressList> ReadLocalAddresses();

// The system's notices of address changes, from the moment the object is
// made: on Linux a netlink socket subscribed to the kernel's address and link
// events, on Windows NotifyAddrChange with an event.  Made on the thread whose
// view of the addresses it follows.
class AddressNotices {
public:
    AddressNotices();
    ~AddressNotices();
    AddressNotices(const AddressNotices&) = delete;
    AddressNotices& operator=(const AddressNotices&) = delete;

    // False when the system refused the request: no notice will ever come.
    bool Available() const;
    // True when every change is announced.  False where the system may accept
    // the request and never deliver (Windows, where Wine does so): a reader
    // then has to look again now and then without a notice.
    bool Dependable() const;
    // Takes every notice that has come since the last call, without
    // blocking; true when there was one (or notices were lost, which means
    // the same).  A notice need not mean that the list changed.
    bool Drain();
    // What a blocking wait of the platform layer can include (a descriptor
    // on Linux, an event on Windows): ready while a notice waits to be
    // drained.
    std::intptr_t WaitHandle() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// ---------------------------------------------------------------- threads

enum class WorkerPriority { Highest, AboveNormal };

// Names the calling worker thread and raises its priority above that of the
// thread that made it, as far as the system allows; failures are ignored.
void PrepareWorkerThread(const char* name, WorkerPriority priority);

// Keeps the library's code mapped for the rest of the process, even after the
// program unloads it.  Called when a worker thread could not be ended in time
// and goes on running library code.
void PinOwnModule();

// --------------------------------------------------- the owner thread's loop

// What the endpoint window delivers, always on the owner thread.
class OwnerSink {
public:
    virtual void OnReply(ByteBlock frame) = 0;

protected:
    ~OwnerSink() = default;
};

// The endpoint's hidden window: a mailbox on the event loop of the thread that
// made it (the owner thread).  Replies can be posted to it from any thread;
// they are delivered on the owner thread, in order, by whatever runs that loop.
// Once closed it delivers nothing more: posts fail and queued blocks are freed.
class OwnerWindow {
public:
    // Binds to the calling thread's event loop; null when that fails.
    static std::shared_ptr<OwnerWindow> CreateOnCurrentThread(OwnerSink& sink);
    ~OwnerWindow();
    OwnerWindow(const OwnerWindow&) = delete;
    OwnerWindow& operator=(const OwnerWindow&) = delete;

    // Any thread.  Hands `frame` over and returns true, or returns false and
    // leaves `frame` with the caller when the window is closed or already
    // holds as many frames as a message queue does (10000).
    bool PostReply(ByteBlock& frame);

    // Owner thread.  Handles everything that the owner thread's loop has ready
    // (this window's messages and every other source of that loop) and
    // returns without blocking.  A wait runs it inside an
    // owner_loop::WaitScope, which hands the thread's request to end its own
    // loop back once the wait is over.
    void PumpPending();
    // Owner thread.  Blocks until the loop has handled something (a message,
    // a timer of the caller's, any other source of the loop) or `deadline`
    // has come.
    void WaitForActivity(std::chrono::steady_clock::time_point deadline);

    // Owner thread.  No more deliveries, posts fail, queued blocks are freed.
    void Close();

    bool IsOwnerThread() const { return CurrentThreadToken() == owner_; }

    struct Impl;

private:
    explicit OwnerWindow(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
    ThreadToken owner_ = kNoThread;
};

}  // namespace ostrabel::platform
