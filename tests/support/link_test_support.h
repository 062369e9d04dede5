// What the link's tests share: a virtual LAN whose PC host the test's main
// thread (the link's owner thread) enters, UDP peers on the terminal hosts for
// exact bytes, a collector for discovery records, and frame helpers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bytes.h"
#include "common.h"
#include "ostrabel/ostrabel.h"
#include "src/platform/owner_loop.h"
#include "udp_peer.h"
#include "virtual_lan.h"

namespace ostrabel::test {

// The LAN of this test process, made on first use with `terminals` terminal
// hosts; the calling thread enters its PC host.  Without an argument it is
// whatever LAN the process already has.
VirtualLan& Lan(int terminals = 3);
// The same with a layout of its own; throws when the process already has a LAN
// of another layout (each test process holds one LAN: run such tests one per
// process, as ctest does).
VirtualLan& Lan(LanLayout layout);

// A terminal host's peer, on port 5002 unless told otherwise: the usual place
// of a terminal.
inline std::unique_ptr<UdpPeer> TerminalPeer(int terminal, std::uint16_t port = kLinkPort) {
    return std::make_unique<UdpPeer>(Lan(), Lan().terminalNamespace(terminal), port);
}

// Frames of the terminal protocol.
Bytes Frame(std::uint8_t command, const Bytes& data = {});
// A reply: `status`, then `result` bytes.
Bytes Reply(std::uint8_t command, std::uint8_t status, const Bytes& result = {});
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

// Opens the library with the collector as callback and starts listening on
// every interface, port 5002; the fixture's end stops and closes it.
struct ListeningLink {
    explicit ListeningLink(DiscoveryCallback callback = &Discoveries::Callback);
    ~ListeningLink();
    ListeningLink(const ListeningLink&) = delete;
    ListeningLink& operator=(const ListeningLink&) = delete;
};

}  // namespace ostrabel::test
