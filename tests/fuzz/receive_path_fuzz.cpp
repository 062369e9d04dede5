// The receive path from one datagram to what it hands on: the endpoint's
// own-address filter and frame walk, then the exports' sink with the records
// lent to the discovery callback and the reply frames posted to the owner
// thread's window, which this target then delivers by running the window's
// loop.  Only the socket is left out.
//
// Input: one flags byte, the sender's four address bytes, its port (two bytes,
// high first), then the datagram itself.
//   flags bit 0: the sender is 127.0.0.1, one of this machine's own addresses
//   flags bit 1: no discovery callback is stored
// Datagrams longer than the 3000-byte receive buffer never reach this code
// (the socket loses them whole), so the datagram is cut to that size.
#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "src/block.h"
#include "src/datagram.h"
#include "src/endpoint.h"
#include "src/facade_sink.h"
#include "fuzz_check.h"
#include "ostrabel/ostrabel.h"
#include "src/platform/platform.h"
#include "reference_walk.h"
#include "src/worker_signals.h"

namespace {

using ostrabel::CDatagram;
using ostrabel::Endpoint;
using ostrabel::FacadeSink;
using ostrabel::Ipv4Address;
using ostrabel::LocalAddresses;
namespace platform = ostrabel::platform;

constexpr std::size_t kHeader = 7;

// What the window delivered on the owner thread.
class CollectingSink final : public platform::OwnerSink {
public:
    std::deque<ostrabel::ByteBlock> replies;
    void OnReply(ostrabel::ByteBlock frame) override { replies.push_back(std::move(frame)); }
};

void OSTRABEL_CALL OnDiscovery(const DatagramRecord* record, std::int32_t size);

struct Harness {
    CollectingSink sink;
    std::shared_ptr<platform::OwnerWindow> window;
    // The exports' sink with a discovery callback, and without one.
    std::unique_ptr<FacadeSink> withCallback;
    std::unique_ptr<FacadeSink> withoutCallback;
    LocalAddresses localAddresses;
    std::vector<Ipv4Address> ownAddresses;  // the oracle's own reading
    ostrabel::ManualEvent stop;             // never set: the link listens

    Harness() : window(platform::OwnerWindow::CreateOnCurrentThread(sink)) {
        FUZZ_CHECK(window != nullptr);
        withCallback = std::make_unique<FacadeSink>(&OnDiscovery, window);
        withoutCallback = std::make_unique<FacadeSink>(nullptr, window);
        ifaddrs* list = nullptr;
        FUZZ_CHECK(::getifaddrs(&list) == 0);
        for (const ifaddrs* e = list; e != nullptr; e = e->ifa_next) {
            if (e->ifa_addr != nullptr && e->ifa_addr->sa_family == AF_INET) {
                sockaddr_in address{};
                std::memcpy(&address, e->ifa_addr, sizeof address);
                Ipv4Address bytes{};
                std::memcpy(bytes.data(), &address.sin_addr.s_addr, 4);
                ownAddresses.push_back(bytes);
            }
        }
        ::freeifaddrs(list);
    }

    bool IsOwn(const Ipv4Address& a) const {
        return std::find(ownAddresses.begin(), ownAddresses.end(), a) != ownAddresses.end();
    }
};

Harness& TheHarness() {
    static Harness* harness = new Harness;  // lives as long as the process
    return *harness;
}

// The records that the callback was lent, copied during the call.
std::vector<DatagramRecord>* g_records = nullptr;

void OSTRABEL_CALL OnDiscovery(const DatagramRecord* record, std::int32_t size) {
    FUZZ_CHECK(record != nullptr);
    FUZZ_CHECK(size == RECORD_SIZE);
    g_records->push_back(*record);
}

std::string DottedText(const Ipv4Address& a) {
    return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." + std::to_string(a[3]);
}

void CheckRecord(const DatagramRecord& record, std::span<const std::uint8_t> frame,
                 const platform::Ipv4Endpoint& sender) {
    const std::string text = DottedText(sender.address);
    FUZZ_CHECK(std::memcmp(record.address, text.data(), text.size()) == 0);
    for (std::size_t i = text.size(); i < RECORD_ADDRESS_SIZE; ++i) {
        FUZZ_CHECK(record.address[i] == 0);
    }
    FUZZ_CHECK(record.port == sender.port);
    FUZZ_CHECK(record.length == frame.size());
    FUZZ_CHECK(std::memcmp(record.data, frame.data(), frame.size()) == 0);
    for (std::size_t i = frame.size(); i < RECORD_DATA_SIZE; ++i) {
        FUZZ_CHECK(record.data[i] == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < kHeader) {
        return 0;
    }
    Harness& h = TheHarness();
    const std::uint8_t flags = data[0];
    platform::Ipv4Endpoint sender;
    if ((flags & 1) != 0) {
        sender.address = {127, 0, 0, 1};
    } else {
        std::memcpy(sender.address.data(), data + 1, 4);
    }
    sender.port = static_cast<std::uint16_t>(data[5] << 8 | data[6]);
    const bool withCallback = (flags & 2) == 0;

    // The receive buffer: the datagram at its start, zero bytes after it.
    const std::size_t length = std::min<std::size_t>(size - kHeader, Endpoint::kDatagramBufferSize);
    const auto buffer = std::make_unique<std::uint8_t[]>(length);
    std::memcpy(buffer.get(), data + kHeader, length);
    const std::span<const std::uint8_t> datagram(buffer.get(), length);

    std::vector<DatagramRecord> records;
    g_records = &records;
    Endpoint::HandleDatagram(datagram, sender, 0, h.localAddresses, withCallback ? *h.withCallback : *h.withoutCallback,
                             h.stop);
    // The replies wait in the window's mailbox until the owner thread's loop
    // runs; every one of them is there by now.
    h.window->PumpPending();
    g_records = nullptr;

    std::vector<std::span<const std::uint8_t>> answers, replies;
    if (!h.IsOwn(sender.address)) {
        for (const auto& [offset, frameSize] : ostrabel::fuzz::WalkByTheRules(buffer.get(), length).frames) {
            const auto frame = datagram.subspan(offset, frameSize);
            (frame[9] == CmdDiscover ? answers : replies).push_back(frame);
        }
    }
    FUZZ_CHECK(records.size() == (withCallback ? answers.size() : 0));
    for (std::size_t i = 0; i < records.size(); ++i) {
        CheckRecord(records[i], answers[i], sender);
    }
    // Each reply is a copy of its frame, in the order of the datagram.
    FUZZ_CHECK(h.sink.replies.size() == replies.size());
    for (std::size_t i = 0; i < replies.size(); ++i) {
        const auto& block = h.sink.replies[i];
        FUZZ_CHECK(block.size == replies[i].size());
        FUZZ_CHECK(block.bytes.get() != replies[i].data());
        FUZZ_CHECK(std::memcmp(block.bytes.get(), replies[i].data(), block.size) == 0);
    }
    h.sink.replies.clear();
    return 0;
}
