// UDP sockets on Windows Sockets 2.
//
// A SocketHandle points to a Socket below, never to the system's SOCKET
// itself: the system hands out a closed socket's number again, and a worker
// thread that still held the number could then reach a stranger's socket.
// Every use of the SOCKET happens under the object's lock and only while it
// is not stopped; the stop takes the lock exclusively to close it.
//
// A receive must wake at once when the socket is stopped, without a forced
// end of its thread.  It is therefore an overlapped receive waited for
// together with the object's stop event; the wait holds no lock, and the
// buffer that the receive fills stays the caller's until the system has
// finished with it.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mswsock.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "src/platform/platform.h"
#include "src/platform/win32/system_error_text.h"

#ifndef SIO_UDP_CONNRESET
#define SIO_UDP_CONNRESET _WSAIOW(IOC_VENDOR, 12)
#endif

namespace ostrabel::platform {
namespace {

// How long a receive that was stopped waits for the system to give its
// buffer back.  Closing a socket ends its receives at once; this is a bound,
// not a pause.
constexpr DWORD kCancelWaitMs = 2000;

struct Socket {
    SOCKET socket = INVALID_SOCKET;
    SRWLOCK lock = SRWLOCK_INIT;    // shared: a call on `socket`; exclusive: the stop
    bool stopped = false;           // guarded by lock
    HANDLE stopEvent = nullptr;     // manual reset, set by the stop
    HANDLE receiveEvent = nullptr;  // the overlapped receive's completion
    // The one receive in flight at a time (the receive thread's).
    WSAOVERLAPPED overlapped{};
    sockaddr_in from{};
    INT fromSize = 0;
    DWORD flags = 0;
    // Set by ReportArrivalInterface: the receive is then WSARecvMsg, whose
    // control data (IP_PKTINFO) name the interface that a datagram came in
    // on.  Its message and buffers belong to the receive in flight.
    LPFN_WSARECVMSG recvMsg = nullptr;
    WSAMSG message{};
    WSABUF chunk{};
    alignas(WSACMSGHDR) char control[64] = {};
    // The interface that sends leave by (IP_UNICAST_IF; 0: the routing
    // table's choice).  It is a property of the socket, so a send and the
    // setting it needs are made together under sendLock.
    SRWLOCK sendLock = SRWLOCK_INIT;
    DWORD sendInterface = 0;  // guarded by sendLock
    // The receive time-out in milliseconds, 0 for none.  SO_RCVTIMEO does
    // not bind an overlapped receive, so the receive keeps to it itself.
    std::atomic<DWORD> receiveTimeoutMs{0};
};

Socket* From(SocketHandle handle) { return reinterpret_cast<Socket*>(handle); }

// Runs `call` with the SOCKET under the shared lock; `otherwise` when the
// socket is stopped.
template <typename Call, typename Result>
Result WithSocket(SocketHandle handle, Result otherwise, Call&& call) {
    if (handle == kNoSocket) {
        return otherwise;
    }
    Socket& s = *From(handle);
    ::AcquireSRWLockShared(&s.lock);
    const Result result = s.stopped ? otherwise : call(s.socket);
    ::ReleaseSRWLockShared(&s.lock);
    return result;
}

sockaddr_in ToSockaddr(const Ipv4Endpoint& endpoint) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = ::htons(endpoint.port);
    std::memcpy(&address.sin_addr.s_addr, endpoint.address.data(), 4);
    return address;
}

bool SetIntOption(SOCKET socket, int name, int value) {
    return ::setsockopt(socket, SOL_SOCKET, name, reinterpret_cast<const char*>(&value), sizeof value) == 0;
}

}  // namespace

bool SocketLayer::Start() {
    if (started_) {
        return true;
    }
    WSADATA data{};
    started_ = ::WSAStartup(MAKEWORD(2, 0), &data) == 0;
    return started_;
}

void SocketLayer::Finish() {
    if (started_) {
        ::WSACleanup();
        started_ = false;
    }
}

SocketHandle OpenUdpSocket() {
    auto* s = new (std::nothrow) Socket;
    if (s == nullptr) {
        return kNoSocket;
    }
    s->socket = ::WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_OVERLAPPED);
    s->stopEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    s->receiveEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (s->socket == INVALID_SOCKET || s->stopEvent == nullptr || s->receiveEvent == nullptr) {
        ReleaseSocket(reinterpret_cast<SocketHandle>(s));
        return kNoSocket;
    }
    // Programs that this one starts do not inherit the socket.
    ::SetHandleInformation(reinterpret_cast<HANDLE>(s->socket), HANDLE_FLAG_INHERIT, 0);
    // A broadcast that some host answers with "port unreachable" would
    // otherwise make the next receive fail with WSAECONNRESET.
    BOOL reportResets = FALSE;
    DWORD returned = 0;
    ::WSAIoctl(s->socket, SIO_UDP_CONNRESET, &reportResets, sizeof reportResets, nullptr, 0, &returned, nullptr,
               nullptr);
    return reinterpret_cast<SocketHandle>(s);
}

bool BindSocket(SocketHandle socket, const Ipv4Endpoint& local) {
    const sockaddr_in address = ToSockaddr(local);
    return WithSocket(socket, false, [&](SOCKET s) {
        // Exclusive use of the port: no other program's socket can bind it
        // alongside ours and take our datagrams.
        SetIntOption(s, SO_EXCLUSIVEADDRUSE, 1);
        return ::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    });
}

void StopSocket(SocketHandle socket) {
    if (socket == kNoSocket) {
        return;
    }
    Socket& s = *From(socket);
    ::AcquireSRWLockExclusive(&s.lock);
    if (!s.stopped) {
        s.stopped = true;
        ::SetEvent(s.stopEvent);
        // Ends a receive in flight (its completion is signalled) and frees
        // the port.
        ::closesocket(s.socket);
        s.socket = INVALID_SOCKET;
    }
    ::ReleaseSRWLockExclusive(&s.lock);
}

void ReleaseSocket(SocketHandle socket) {
    if (socket == kNoSocket) {
        return;
    }
    Socket* s = From(socket);
    if (s->socket != INVALID_SOCKET) {
        ::closesocket(s->socket);
    }
    if (s->stopEvent != nullptr) {
        ::CloseHandle(s->stopEvent);
    }
    if (s->receiveEvent != nullptr) {
        ::CloseHandle(s->receiveEvent);
    }
    delete s;
}

bool SetSendTimeout(SocketHandle socket, int milliseconds) {
    return WithSocket(socket, false, [&](SOCKET s) { return SetIntOption(s, SO_SNDTIMEO, milliseconds); });
}

bool SetReceiveTimeout(SocketHandle socket, int milliseconds) {
    // Windows takes the time-out as a DWORD: a negative value would become
    // a wait of weeks, so it is refused as the POSIX layer refuses it.
    if (milliseconds < 0) {
        return false;
    }
    const bool set = WithSocket(socket, false, [&](SOCKET s) { return SetIntOption(s, SO_RCVTIMEO, milliseconds); });
    if (set) {
        From(socket)->receiveTimeoutMs.store(static_cast<DWORD>(milliseconds));
    }
    return set;
}

int SetReceiveBuffer(SocketHandle socket, int bytes) {
    return WithSocket(socket, 0, [&](SOCKET s) {
        SetIntOption(s, SO_RCVBUF, bytes);
        int granted = 0;
        int size = sizeof granted;
        if (::getsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char*>(&granted), &size) != 0) {
            return 0;
        }
        return granted;
    });
}

void SetSendBuffer(SocketHandle socket, int bytes) {
    WithSocket(socket, false, [&](SOCKET s) { return SetIntOption(s, SO_SNDBUF, bytes); });
}

void SetBroadcast(SocketHandle socket, bool on) {
    WithSocket(socket, false, [&](SOCKET s) { return SetIntOption(s, SO_BROADCAST, on ? 1 : 0); });
}

void SetBlocking(SocketHandle socket) {
    WithSocket(socket, false, [&](SOCKET s) {
        u_long nonBlocking = 0;
        return ::ioctlsocket(s, static_cast<long>(FIONBIO), &nonBlocking) == 0;
    });
}

namespace {

// The interface index that the control data of the last WSARecvMsg carry; 0
// when they carry none.  Walked by hand, with every length checked against
// what was written.
unsigned ArrivalOf(const Socket& s) {
    const std::size_t written = std::min<std::size_t>(s.message.Control.len, sizeof s.control);
    std::size_t at = 0;
    while (at + sizeof(WSACMSGHDR) <= written) {
        WSACMSGHDR header;
        std::memcpy(&header, s.control + at, sizeof header);
        if (header.cmsg_len < sizeof header || at + header.cmsg_len > written) {
            break;
        }
        if (header.cmsg_level == IPPROTO_IP && header.cmsg_type == IP_PKTINFO &&
            header.cmsg_len >= WSA_CMSG_LEN(sizeof(IN_PKTINFO))) {
            IN_PKTINFO info;
            std::memcpy(&info, s.control + at + WSA_CMSG_LEN(0), sizeof info);
            return static_cast<unsigned>(info.ipi_ifindex);
        }
        at += WSA_CMSGHDR_ALIGN(header.cmsg_len);
    }
    return 0;
}

// `notice`, when not null, is an event that ends the wait as the time-out does.
Received ReceiveOne(SocketHandle socket, std::span<std::uint8_t> buffer, Ipv4Endpoint& sender, unsigned* arrival,
                    HANDLE notice = nullptr);

}  // namespace

Received ReceiveDatagram(SocketHandle socket, std::span<std::uint8_t> buffer, Ipv4Endpoint& sender) {
    return ReceiveOne(socket, buffer, sender, nullptr);
}

bool ReportArrivalInterface(SocketHandle handle) {
    if (handle == kNoSocket) {
        return false;
    }
    Socket& s = *From(handle);
    ::AcquireSRWLockExclusive(&s.lock);
    bool reported = false;
    if (!s.stopped) {
        const DWORD on = 1;
        GUID id = WSAID_WSARECVMSG;
        LPFN_WSARECVMSG recvMsg = nullptr;
        DWORD returned = 0;
        reported = ::setsockopt(s.socket, IPPROTO_IP, IP_PKTINFO, reinterpret_cast<const char*>(&on), sizeof on) == 0 &&
                   ::WSAIoctl(s.socket, SIO_GET_EXTENSION_FUNCTION_POINTER, &id, sizeof id, &recvMsg, sizeof recvMsg,
                              &returned, nullptr, nullptr) == 0 &&
                   recvMsg != nullptr;
        s.recvMsg = reported ? recvMsg : nullptr;
    }
    ::ReleaseSRWLockExclusive(&s.lock);
    return reported;
}

namespace {

Received ReceiveOne(SocketHandle socket, std::span<std::uint8_t> buffer, Ipv4Endpoint& sender, unsigned* arrival,
                    HANDLE notice) {
    if (arrival != nullptr) {
        *arrival = 0;
    }
    if (socket == kNoSocket) {
        return {ReceiveOutcome::Stopped, 0};
    }
    Socket& s = *From(socket);

    // Start the receive under the lock, so that it cannot start on a socket
    // that the stop has closed.
    ::AcquireSRWLockShared(&s.lock);
    if (s.stopped) {
        ::ReleaseSRWLockShared(&s.lock);
        return {ReceiveOutcome::Stopped, 0};
    }
    std::memset(&s.overlapped, 0, sizeof s.overlapped);
    s.overlapped.hEvent = s.receiveEvent;
    ::ResetEvent(s.receiveEvent);
    s.fromSize = sizeof s.from;
    s.flags = 0;
    s.chunk = {static_cast<ULONG>(buffer.size()), reinterpret_cast<char*>(buffer.data())};
    DWORD received = 0;
    const bool withMessage = s.recvMsg != nullptr;
    int started = 0;
    if (withMessage) {
        std::memset(s.control, 0, sizeof s.control);
        s.message = {};
        s.message.name = reinterpret_cast<sockaddr*>(&s.from);
        s.message.namelen = sizeof s.from;
        s.message.lpBuffers = &s.chunk;
        s.message.dwBufferCount = 1;
        s.message.Control = {sizeof s.control, s.control};
        started = s.recvMsg(s.socket, &s.message, &received, &s.overlapped, nullptr);
    } else {
        started = ::WSARecvFrom(s.socket, &s.chunk, 1, &received, &s.flags, reinterpret_cast<sockaddr*>(&s.from),
                                &s.fromSize, &s.overlapped, nullptr);
    }
    const int error = started == 0 ? 0 : ::WSAGetLastError();
    ::ReleaseSRWLockShared(&s.lock);
    if (started != 0 && error != WSA_IO_PENDING) {
        // A longer datagram is lost whole.
        if (error == WSAEMSGSIZE) {
            return {ReceiveOutcome::TooLong, 0};
        }
        return {ReceiveOutcome::Error, 0, error};
    }

    const DWORD timeout = s.receiveTimeoutMs.load();
    const HANDLE events[3] = {s.receiveEvent, s.stopEvent, notice};
    const DWORD count = notice != nullptr ? 3 : 2;
    const DWORD woke = ::WaitForMultipleObjects(count, events, FALSE, timeout == 0 ? INFINITE : timeout);
    const int waitFailure = woke == WAIT_FAILED ? static_cast<int>(::GetLastError()) : 0;
    // What ended a wait that ends the receive unfinished.
    const Received cut = woke == WAIT_FAILED         ? Received{ReceiveOutcome::Error, 0, waitFailure}
                         : woke == WAIT_OBJECT_0 + 2 ? Received{ReceiveOutcome::Notice, 0}
                                                     : Received{ReceiveOutcome::TimedOut, 0};
    if (woke == WAIT_TIMEOUT || woke == WAIT_OBJECT_0 + 2 || woke == WAIT_FAILED) {
        // The time-out, an address notice or a wait that the system failed:
        // the receive is cancelled, and the buffer is the caller's again once
        // the system says so.  A datagram that completed the receive
        // meanwhile is taken as it is.
        ::AcquireSRWLockShared(&s.lock);
        if (!s.stopped) {
            ::CancelIoEx(reinterpret_cast<HANDLE>(s.socket), &s.overlapped);
        }
        ::ReleaseSRWLockShared(&s.lock);
        if (::WaitForSingleObject(s.receiveEvent, kCancelWaitMs) != WAIT_OBJECT_0) {
            return cut;
        }
    } else if (woke != WAIT_OBJECT_0) {
        // Stopped: the stop closed the socket, which ends the receive; the
        // buffer is the caller's again once the system says so.
        ::WaitForSingleObject(s.receiveEvent, kCancelWaitMs);
        return {ReceiveOutcome::Stopped, 0};
    }
    ::AcquireSRWLockShared(&s.lock);
    BOOL done = FALSE;
    if (!s.stopped) {
        DWORD flags = 0;
        done = ::WSAGetOverlappedResult(s.socket, &s.overlapped, &received, FALSE, &flags);
    }
    const int failure = done ? 0 : ::WSAGetLastError();
    const bool stopped = s.stopped;
    ::ReleaseSRWLockShared(&s.lock);
    if (!done) {
        if (stopped) {
            return {ReceiveOutcome::Stopped, 0};
        }
        if (failure == WSA_OPERATION_ABORTED) {
            return cut;  // cancelled at the time-out or the notice
        }
        if (failure == WSAEMSGSIZE) {
            return {ReceiveOutcome::TooLong, 0};
        }
        return {ReceiveOutcome::Error, 0, failure};
    }
    if (withMessage && (s.message.dwFlags & MSG_TRUNC) != 0) {
        return {ReceiveOutcome::TooLong, 0};  // cut to the buffer: lost whole
    }
    const INT fromSize = withMessage ? s.message.namelen : s.fromSize;
    if (received == 0 || fromSize < static_cast<INT>(sizeof(sockaddr_in))) {
        return {ReceiveOutcome::Nothing, 0};
    }
    std::memcpy(sender.address.data(), &s.from.sin_addr.s_addr, 4);
    sender.port = ::ntohs(s.from.sin_port);
    if (withMessage && arrival != nullptr) {
        *arrival = ArrivalOf(s);
    }
    return {ReceiveOutcome::Datagram, static_cast<std::size_t>(received)};
}

}  // namespace

namespace {

// Makes the socket's sends leave by interface `index` (0: wherever the
// routing table says).  Under the socket's send lock.
bool ChooseSendInterface(Socket& s, DWORD index) {
    if (s.sendInterface == index) {
        return true;
    }
    // The option takes the index in network order.
    const DWORD value = ::htonl(index);
    if (::setsockopt(s.socket, IPPROTO_IP, IP_UNICAST_IF, reinterpret_cast<const char*>(&value), sizeof value) != 0) {
        return false;
    }
    s.sendInterface = index;
    return true;
}

bool SendTo(SOCKET socket, const sockaddr_in& address, std::span<const std::uint8_t> bytes) {
    return ::sendto(socket, reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()), 0,
                    reinterpret_cast<const sockaddr*>(&address), sizeof address) != SOCKET_ERROR;
}

}  // namespace

bool SendDatagram(SocketHandle socket, const Ipv4Endpoint& destination, std::span<const std::uint8_t> bytes) {
    const sockaddr_in address = ToSockaddr(destination);
    return WithSocket(socket, false, [&](SOCKET s) {
        Socket& owner = *From(socket);
        ::AcquireSRWLockExclusive(&owner.sendLock);
        // A plain send goes where the routing table says, whatever interface
        // the last broadcast was sent by.
        const bool sent = ChooseSendInterface(owner, 0) && SendTo(s, address, bytes);
        ::ReleaseSRWLockExclusive(&owner.sendLock);
        return sent;
    });
}

// Windows has no call that receives several datagrams at once.  A batch
// therefore waits for its first datagram with the ordinary receive (which a
// stop ends at once) and then takes, one receive each, those that are queued
// already: a receive starts only while the socket reports queued bytes, so
// it completes at once and never waits.  The batch's reader is the only one
// that receives from the socket at that moment (the receive thread and the
// drain thread take turns under one lock), so what was reported is still
// there.
struct DatagramBatch::Impl {
    // One slot per datagram: the receive that fills it, and what it received.
    struct Slot {
        std::vector<std::uint8_t> room;
        std::size_t size = 0;
        bool truncated = false;
        Ipv4Endpoint sender;
        unsigned arrival = 0;
    };
    std::vector<Slot> slots;
};

namespace {

// Whether a datagram waits in the socket's queue (FIONREAD counts its bytes;
// an empty datagram counts none and waits for the next blocking receive).
bool DatagramQueued(SocketHandle handle) {
    return WithSocket(handle, false, [](SOCKET s) {
        u_long queued = 0;
        return ::ioctlsocket(s, static_cast<long>(FIONREAD), &queued) == 0 && queued > 0;
    });
}

}  // namespace

DatagramBatch::DatagramBatch(std::size_t count, std::size_t datagramSize) : impl_(std::make_unique<Impl>()) {
    impl_->slots.resize(count == 0 ? 1 : count);
    for (Impl::Slot& slot : impl_->slots) {
        slot.room.resize(datagramSize);
    }
}

DatagramBatch::~DatagramBatch() = default;

DatagramBatch::Outcome DatagramBatch::Receive(SocketHandle socket, bool wait, const AddressNotices* notices) {
    // The first receive, the one that may wait, ends at an address notice
    // too, so that the caller reads the addresses again at once.
    const HANDLE notice =
        wait && notices != nullptr && notices->Available() ? reinterpret_cast<HANDLE>(notices->WaitHandle()) : nullptr;
    std::size_t count = 0;
    for (Impl::Slot& slot : impl_->slots) {
        if ((count > 0 || !wait) && !DatagramQueued(socket)) {
            break;
        }
        const Received r = ReceiveOne(socket, slot.room, slot.sender, &slot.arrival, count == 0 ? notice : nullptr);
        if (r.outcome == ReceiveOutcome::Datagram || r.outcome == ReceiveOutcome::TooLong) {
            // A datagram longer than its slot counts, marked: it is lost
            // whole, and the datagrams behind it are still taken.
            slot.size = r.size;
            slot.truncated = r.outcome == ReceiveOutcome::TooLong;
            ++count;
            continue;
        }
        if (count == 0) {
            return {r.outcome, 0, r.error};
        }
        // What was received so far stands; the next receive meets the rest.
        break;
    }
    return count == 0 ? Outcome{} : Outcome{ReceiveOutcome::Datagram, count};
}

std::span<const std::uint8_t> DatagramBatch::Bytes(std::size_t i) const {
    const Impl::Slot& slot = impl_->slots[i];
    return {slot.room.data(), slot.size};
}

bool DatagramBatch::Truncated(std::size_t i) const { return impl_->slots[i].truncated; }

const Ipv4Endpoint& DatagramBatch::Sender(std::size_t i) const { return impl_->slots[i].sender; }

unsigned DatagramBatch::ArrivalInterface(std::size_t i) const { return impl_->slots[i].arrival; }

bool SendBroadcastVia(SocketHandle socket, unsigned interfaceIndex, const Ipv4Address& source, std::uint16_t port,
                      std::span<const std::uint8_t> bytes) {
    // A plain send to 255.255.255.255 leaves by one interface only, the one
    // the routing table prefers.  Two documented ways name the interface of a
    // send: IP_UNICAST_IF on the socket, and IN_PKTINFO (interface and source
    // address) in the control data of WSASendMsg.  Both are given; Wine
    // ignores the control data and honours the option.
    const sockaddr_in destination = ToSockaddr({kBroadcastAddress, port});
    return WithSocket(socket, false, [&](SOCKET s) {
        Socket& owner = *From(socket);
        ::AcquireSRWLockExclusive(&owner.sendLock);
        bool sent = ChooseSendInterface(owner, interfaceIndex);
        if (sent) {
            WSABUF data{static_cast<ULONG>(bytes.size()),
                        reinterpret_cast<char*>(const_cast<std::uint8_t*>(bytes.data()))};
            alignas(WSACMSGHDR) char control[WSA_CMSG_SPACE(sizeof(IN_PKTINFO))] = {};
            WSAMSG message{};
            message.name = reinterpret_cast<sockaddr*>(const_cast<sockaddr_in*>(&destination));
            message.namelen = sizeof destination;
            message.lpBuffers = &data;
            message.dwBufferCount = 1;
            message.Control = {static_cast<ULONG>(sizeof control), control};
            WSACMSGHDR* header = WSA_CMSG_FIRSTHDR(&message);
            header->cmsg_level = IPPROTO_IP;
            header->cmsg_type = IP_PKTINFO;
            header->cmsg_len = WSA_CMSG_LEN(sizeof(IN_PKTINFO));
            IN_PKTINFO info{};
            std::memcpy(&info.ipi_addr, source.data(), 4);
            info.ipi_ifindex = interfaceIndex;
            std::memcpy(WSA_CMSG_DATA(header), &info, sizeof info);
            DWORD sentBytes = 0;
            sent = ::WSASendMsg(s, &message, 0, &sentBytes, nullptr, nullptr) == 0;
            if (!sent) {
                // A system that refuses the control data still has the
                // option set: the plain send leaves by the same interface.
                sent = SendTo(s, destination, bytes);
            }
        }
        ::ReleaseSRWLockExclusive(&owner.sendLock);
        return sent;
    });
}

bool SetSenderFilter(SocketHandle, std::span<const Ipv4Address>) {
    return false;  // no socket filter: the receive thread drops them itself
}

bool WaitReadable(SocketHandle socket, int timeoutMs) {
    return WithSocket(socket, false, [&](SOCKET s) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(s, &readable);
        timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
        return ::select(0, &readable, nullptr, nullptr, &limit) == 1;
    });
}

std::string LastSocketErrorText() { return SocketErrorText(::WSAGetLastError()); }

std::string SocketErrorText(int code) { return SystemErrorText(static_cast<DWORD>(code), "Windows Sockets error"); }

std::optional<Ipv4Address> ParseIpv4(const char* text) {
    if (text == nullptr) {
        return std::nullopt;
    }
    // inet_addr reads the classic notation with its shorter, octal and
    // hexadecimal forms; its "no address" value is also the broadcast
    // address, which only the text that spells it may give.
    const unsigned long value = ::inet_addr(text);
    if (value == INADDR_NONE && std::strcmp(text, "255.255.255.255") != 0) {
        return std::nullopt;
    }
    Ipv4Address address{};
    std::memcpy(address.data(), &value, 4);
    return address;
}

}  // namespace ostrabel::platform
