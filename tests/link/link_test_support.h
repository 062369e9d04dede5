// What the link's tests share: a virtual LAN whose PC host the test's main
// thread (the link's owner thread) enters, plain UDP peers on the terminal
// hosts for exact bytes, a collector for discovery records, and frame helpers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ostrabel/ostrabel.h"
#include "virtual_lan.h"

namespace ostrabel::test {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The UDP port of the link on the PC and of the terminals.
inline constexpr std::uint16_t kLinkPort = 5002;

// Whole milliseconds since `since`.
inline long ElapsedMs(Clock::time_point since) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// The LAN of this test process, made on first use with `terminals` terminal
// hosts; the calling thread enters its PC host.
VirtualLan& Lan(int terminals = 3);

// One datagram as a peer saw it.
struct Datagram {
    Bytes bytes;
    std::string from;         // sender's address text
    std::uint16_t fromPort = 0;
    std::string destination;  // the address the datagram was sent to
};

// A plain UDP socket on a host of the LAN, made there and usable from any
// thread of the test.  It receives broadcasts on its port.
class Peer {
public:
    // `host` is a namespace of Lan(); `address` the one to bind ("0.0.0.0").
    Peer(const std::string& host, std::uint16_t port, const std::string& address = "0.0.0.0");
    ~Peer();
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    void SendTo(const std::string& address, std::uint16_t port, const Bytes& bytes) const;
    // The next datagram within `timeout`, or nothing.
    std::optional<Datagram> Receive(std::chrono::milliseconds timeout = 2000ms) const;
    // Everything that arrives within `quiet` of the previous datagram.
    std::vector<Datagram> ReceiveAll(std::chrono::milliseconds quiet = 300ms) const;

private:
    int fd_ = -1;
};

// A terminal host's peer on port 5002, the usual place of a terminal.
inline std::unique_ptr<Peer> TerminalPeer(int terminal, std::uint16_t port = 5002) {
    return std::make_unique<Peer>(Lan().terminalNamespace(terminal), port);
}

// Frames of the terminal protocol.
Bytes Frame(std::uint8_t command, const Bytes& data = {});
// A reply: `status`, then `result` bytes.
Bytes Reply(std::uint8_t command, std::uint8_t status, const Bytes& result = {});
Bytes Concat(const std::vector<Bytes>& parts);
std::string Hex(const Bytes& bytes);
Bytes RecordBytes(const DatagramRecord& record);

// Collects what the library hands to the discovery callback.
class Discoveries {
public:
    static void OSTRABEL_CALL Callback(const DatagramRecord* record, std::int32_t size);
    static void Clear();
    static std::vector<DatagramRecord> Records();
    static std::vector<std::int32_t> Sizes();
    // Waits until at least `count` records have arrived.
    static bool WaitForCount(std::size_t count, std::chrono::milliseconds timeout);
    // Time the callback spends on each record, to keep the receive thread busy.
    static void SetDelay(std::chrono::microseconds delay);
};

// Runs the owner thread's (the main thread's) GLib loop for `duration`.
void RunLoopFor(std::chrono::milliseconds duration);

// Opens the library with the collector as callback and starts listening on
// every interface, port 5002; the fixture's end stops and closes it.
struct ListeningLink {
    explicit ListeningLink(DiscoveryCallback callback = &Discoveries::Callback);
    ~ListeningLink();
    ListeningLink(const ListeningLink&) = delete;
    ListeningLink& operator=(const ListeningLink&) = delete;
};

}  // namespace ostrabel::test
