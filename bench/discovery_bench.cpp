// Discovery at scale: N simulated terminals answer one search, all at the same
// instant (the worst case for the receiver) or spread at random over 0 to 50
// ms.  For each search: how many of the N answers reach the library's
// discovery callback, and how long after the request the last one came.
//
// Each search is made with a fast callback and with one that is held for 50
// ms at the first answer (a caller that updates a window, say), and with the
// receive buffer that the library is granted as root and the one an ordinary
// user on a stock Debian gets.  Side by side, block by block in the same run,
// the same searches are made by a minimal reference receiver on the same host
// and port (one sendto, a recvmmsg loop) with the same buffer and the same
// pause at its first answer.  The library and the reference need the same
// port, so they take turns in blocks of a few searches.
#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <semaphore>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "answering_terminals.h"
#include "discovery_report.h"
#include "wire/frame.h"
#include "library_session.h"
#include "link_socket.h"
#include "options.h"
#include "raw_endpoint.h"
#include "report.h"
#include "udp_drops.h"
#include "virtual_lan.h"

namespace {

using namespace ostrabel::bench;
using namespace ostrabel::bench::discovery;
using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

// What the library asks for, and so the reference too.
constexpr int kLibraryReceiveBuffer = 8 << 20;
constexpr std::uint32_t kPcAddress = 0xC6120001u;  // 198.18.0.1

// ------------------------------------------------------ the callback's log

// The callback runs on the library's receive thread and must not block it
// (unless it is told to hold): it takes a slot with one atomic increment,
// fills it and marks it ready.
struct Arrival {
    Clock::time_point at;
    std::uint32_t sender = 0;  // host order
    std::atomic<bool> ready{false};
};
constexpr std::size_t kMaxArrivals = 32768;
std::array<Arrival, kMaxArrivals> g_arrivals;
std::atomic<std::size_t> g_arrivalCount{0};
std::atomic<bool> g_collecting{false};
// How long the callback holds at the first answer of a search; 0: fast.
std::atomic<int> g_holdMs{0};
// The search waits on this instead of polling, so that it takes no processor
// time from the receive thread; the callback releases it at the N-th answer.
std::atomic<std::size_t> g_wanted{0};
std::binary_semaphore g_complete{0};

void OSTRABEL_CALL OnAnswer(const DatagramRecord* record, std::int32_t /*size*/) {
    const auto at = Clock::now();
    if (!g_collecting.load(std::memory_order_acquire)) {
        return;
    }
    const std::size_t slot = g_arrivalCount.fetch_add(1, std::memory_order_relaxed);
    if (slot >= kMaxArrivals) {
        return;
    }
    char text[RECORD_ADDRESS_SIZE + 1] = {};
    std::memcpy(text, record->address, RECORD_ADDRESS_SIZE);
    in_addr address{};
    ::inet_pton(AF_INET, text, &address);
    g_arrivals[slot].at = at;
    g_arrivals[slot].sender = ntohl(address.s_addr);
    g_arrivals[slot].ready.store(true, std::memory_order_release);
    if (slot == 0) {
        if (const int hold = g_holdMs.load(std::memory_order_relaxed); hold > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(hold));
        }
    }
    if (slot + 1 == g_wanted.load(std::memory_order_relaxed)) {
        g_complete.release();
    }
}

// ------------------------------------------------------------- one search

// Tallies the answers of one search by terminal.
class Tally {
public:
    explicit Tally(int terminals) : terminals_(terminals), seen_(static_cast<std::size_t>(terminals) + 1, false) {}
    void Add(std::uint32_t sender, Clock::time_point at, Clock::time_point requested) {
        const int number = TerminalNumberOf(sender);
        if (number < 1 || number > terminals_) {
            return;
        }
        ++result_.answers;
        if (!seen_[static_cast<std::size_t>(number)]) {
            seen_[static_cast<std::size_t>(number)] = true;
            ++result_.distinct;
        }
        result_.lastSeconds = std::max(result_.lastSeconds, Seconds(at - requested).count());
    }
    bool Complete() const { return result_.distinct >= terminals_; }
    const SearchResult& Result() const { return result_; }

private:
    int terminals_;
    std::vector<bool> seen_;
    SearchResult result_;
};

SearchResult LibrarySearch(int terminals, int holdMs, Clock::duration window) {
    const std::size_t previous = std::min(g_arrivalCount.load(), kMaxArrivals);
    for (std::size_t i = 0; i < previous; ++i) {
        g_arrivals[i].ready.store(false, std::memory_order_relaxed);
    }
    g_arrivalCount.store(0);
    g_wanted.store(static_cast<std::size_t>(terminals));
    g_holdMs.store(holdMs);
    while (g_complete.try_acquire()) {
    }
    g_collecting.store(true, std::memory_order_release);

    const auto requested = Clock::now();
    if (WriteTcpData(kDiscoveryRequest.data(), static_cast<std::int32_t>(kDiscoveryRequest.size())) == 0) {
        throw std::runtime_error("WriteTcpData refused the discovery request");
    }
    g_complete.try_acquire_until(requested + window);
    g_collecting.store(false, std::memory_order_release);
    LibrarySession::Pump();  // whatever the owner thread's loop has gathered meanwhile
    // A callback that took its slot just before the flag fell finishes at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));

    Tally tally(terminals);
    const std::size_t count = std::min(g_arrivalCount.load(), kMaxArrivals);
    for (std::size_t i = 0; i < count; ++i) {
        if (g_arrivals[i].ready.load(std::memory_order_acquire)) {
            tally.Add(g_arrivals[i].sender, g_arrivals[i].at, requested);
        }
    }
    return tally.Result();
}

SearchResult ReferenceSearch(RawEndpoint& endpoint, int terminals, int holdMs, Clock::duration window) {
    Tally tally(terminals);
    bool first = true;
    const auto requested = Clock::now();
    endpoint.Broadcast(kDiscoveryRequest, kLinkPort);
    endpoint.ReceiveUntil(requested + window, [&](const RawDatagram& datagram) {
        const std::uint32_t sender = ntohl(datagram.sender.s_addr);
        if (sender == kPcAddress) {
            return true;  // our own request, back from the broadcast
        }
        ostrabel::frame::WalkFrames(datagram.bytes, [&](std::span<const std::uint8_t> frame) {
            if (frame[ostrabel::frame::kCommandOffset] == CmdDiscover) {
                tally.Add(sender, datagram.received, requested);
            }
            return true;
        });
        if (first && holdMs > 0) {
            // The same pause as the library's held callback, at the same place.
            std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
        }
        first = false;
        return !tally.Complete();
    });
    return tally.Result();
}

// One receiver with one buffer: opened once, then `count` searches with each
// callback in turn.
void RunBlock(Receiver receiver, Buffer buffer, const Scenario& scenario, int count, int round,
              const Settings& settings, LibrarySession& link, ScenarioResults& results, Facts& facts) {
    const auto window = [&](Callback c) {
        return std::chrono::milliseconds(scenario.jitterMs + settings.graceMs +
                                         (c == Callback::Held ? settings.holdMs : 0));
    };
    const auto holdOf = [&](Callback c) { return c == Callback::Held ? settings.holdMs : 0; };
    const auto trace = [&](Callback c, const SearchResult& r) {
        if (std::getenv("BENCH_TRACE") != nullptr) {
            std::fprintf(stderr, "  %s, %s, %s callback: heard %d, last %.2f ms\n",
                         receiver == Receiver::Library ? "library" : "reference", Name(buffer), Name(c), r.distinct,
                         r.lastSeconds * 1e3);
        }
    };
    std::unique_ptr<RawEndpoint> endpoint;
    int granted = 0;
    if (receiver == Receiver::Library) {
        facts.listenSeconds.push_back(link.Listen().count());
        const int fd = link.Socket();
        if (fd < 0) {
            throw std::runtime_error("the library's socket on port 5002 was not found");
        }
        granted = buffer == Buffer::Root ? ReceiveBufferOf(fd) : AsOrdinaryUser(fd);
        ConnectTcpTerminal("0.0.0.0", kLinkPort);
    } else {
        // As an ordinary user the plain request is capped at the stock
        // limit, which this machine's own (larger) limit would not do.
        endpoint = buffer == Buffer::Root ? std::make_unique<RawEndpoint>(kLinkPort, kLibraryReceiveBuffer)
                                          : std::make_unique<RawEndpoint>(kLinkPort, kStockReceiveBufferLimit, false);
        granted = endpoint->receiveBufferGranted();
    }
    for (std::size_t k = 0; k < std::size(kCallbacks); ++k) {
        // Each block starts with the other callback than the one before.
        const Callback callback = kCallbacks[(k + static_cast<std::size_t>(round)) % 2];
        VariantResults& out = results.variants[{buffer, callback, receiver}];
        out.bufferGranted = granted;
        for (int i = 0; i < count; ++i) {
            const long dropsBefore = ReceiveBufferDrops();
            SearchResult r = receiver == Receiver::Library
                                 ? LibrarySearch(scenario.terminals, holdOf(callback), window(callback))
                                 : ReferenceSearch(*endpoint, scenario.terminals, holdOf(callback), window(callback));
            r.dropped = ReceiveBufferDrops() - dropsBefore;
            out.searches.push_back(r);
            trace(callback, r);
            std::this_thread::sleep_for(std::chrono::milliseconds(settings.pauseMs));
            if (endpoint) {
                endpoint->Drain();
            }
        }
    }
    if (receiver == Receiver::Library) {
        link.Stop();
    }
}

ScenarioResults RunScenario(const ostrabel::test::VirtualLan& lan, const Scenario& scenario, const Settings& settings,
                            LibrarySession& link, Facts& facts) {
    ScenarioResults results{scenario, {}, {}, {}};
    std::vector<std::string> knobs;
    if (scenario.jitterMs > 0) {
        knobs = {"--jitter", std::to_string(scenario.jitterMs)};
    }
    std::unique_ptr<AnsweringTerminals> terminals;
    try {
        terminals = std::make_unique<AnsweringTerminals>(lan, scenario.terminals, knobs);
    } catch (const std::exception& e) {
        results.missing = e.what();
        std::fprintf(stderr, "discovery: skipped: %s\n", e.what());
        return results;
    }
    results.source = terminals->source();
    {
        // The first search after the terminals start is left out: whatever
        // the terminals and the LAN do once only costs them, not the receiver.
        RawEndpoint warmup(kLinkPort, kLibraryReceiveBuffer);
        ReferenceSearch(warmup, scenario.terminals, 0, std::chrono::milliseconds(scenario.jitterMs + settings.graceMs));
        std::this_thread::sleep_for(std::chrono::milliseconds(settings.pauseMs));
    }
    for (int done = 0, round = 0; done < settings.searches; done += settings.block, ++round) {
        const int now = std::min(settings.block, settings.searches - done);
        // Each round starts with the next buffer and receiver, so that none
        // always runs right after the same other one.
        for (std::size_t b = 0; b < std::size(kBuffers); ++b) {
            for (std::size_t r = 0; r < std::size(kReceivers); ++r) {
                const auto turn = static_cast<std::size_t>(round);
                RunBlock(kReceivers[(r + turn) % 2], kBuffers[(b + turn / 2) % 2], scenario, now, round, settings, link,
                         results, facts);
            }
        }
    }
    return results;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const Options options(argc, argv,
                              {{"terminals", "250,1000,4000,10000"},
                               {"jitter", "50"},
                               {"searches", "10"},
                               {"block", "5"},
                               {"pause-ms", "30"},
                               {"grace-ms", "300"},
                               {"hold-ms", "50"},
                               {"out", ""}});
        const std::vector<int> sizes = options.Integers("terminals");
        for (int n : sizes) {
            if (n < 1 || n > 12000) {
                throw std::invalid_argument("--terminals takes sizes from 1 to 12000");
            }
        }
        const Settings settings{options.Integer("searches"), std::max(1, options.Integer("block")),
                                options.Integer("pause-ms"), options.Integer("grace-ms"), options.Integer("hold-ms")};
        Facts facts;
        std::vector<ScenarioResults> all;
        for (int n : sizes) {
            // A LAN for each count: the crowd host's terminals are every
            // address it carries.
            ostrabel::test::VirtualLan lan(LayoutFor({n}));
            lan.EnterPc();
            ostrabel::test::RequireTestNamespace();
            LibrarySession link(OnAnswer);
            for (int jitter : {0, options.Integer("jitter")}) {
                std::fprintf(stderr, "discovery: N = %d, jitter %d ms\n", n, jitter);
                all.push_back(RunScenario(lan, {n, jitter}, settings, link, facts));
            }
        }
        Report report;
        DescribeDiscovery(report, all, facts, settings);
        report.Save(options.Text("out"));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "discovery_bench: %s\n", e.what());
        return 1;
    }
}
