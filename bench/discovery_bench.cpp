// Discovery at scale: N simulated terminals answer one search, all at the same
// instant (the worst case for the receiver) or spread at random over 0 to 50
// ms.  For each search: how many of the N answers reach the library's
// discovery callback, and how long after the request the last one came.
//
// Side by side, block by block in the same run, the same searches are made by
// a minimal reference receiver on the same host and port (one sendto, a
// recvmmsg loop on a socket with a large buffer), and both are run once more
// with the 3000-byte socket receive buffer of the classic design, to show what
// that buffer loses.  The library and the reference need the same port, so
// they take turns in blocks of a few searches.
#include <arpa/inet.h>

#include <array>
#include <atomic>
#include <bitset>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <numeric>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "frame.h"
#include "link_session.h"
#include "link_socket.h"
#include "options.h"
#include "raw_endpoint.h"
#include "report.h"
#include "simulated_terminal.h"
#include "stats.h"
#include "virtual_lan.h"

namespace {

using namespace ostrabel::bench;
using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

// The classic design's socket receive buffer.
constexpr int kClassicReceiveBuffer = 3000;
// What the reference asks for: far more than any search here fills.
constexpr int kReferenceReceiveBuffer = 4 << 20;
constexpr std::uint32_t kPcAddress = 0xC6120001u;        // 198.18.0.1
constexpr std::uint32_t kTerminalNetwork = 0xC6120100u;  // 198.18.1.0

// ------------------------------------------------------ the callback's log

// The callback runs on the library's receive thread and must not block it:
// it takes a slot with one atomic increment, fills it and marks it ready.
struct Arrival {
    Clock::time_point at;
    std::uint32_t sender = 0;  // host order
    std::atomic<bool> ready{false};
};
constexpr std::size_t kMaxArrivals = 4096;
std::array<Arrival, kMaxArrivals> g_arrivals;
std::atomic<std::size_t> g_arrivalCount{0};
std::atomic<bool> g_collecting{false};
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
    if (slot + 1 == g_wanted.load(std::memory_order_relaxed)) {
        g_complete.release();
    }
}

// ------------------------------------------------------------- one search

struct SearchResult {
    int distinct = 0;   // terminals heard from
    int answers = 0;    // answers counted, duplicates included
    double lastSeconds = 0;  // request to the last answer
};

// Tallies the answers of one search by terminal.
class Tally {
public:
    explicit Tally(int terminals) : terminals_(terminals) {}
    void add(std::uint32_t sender, Clock::time_point at, Clock::time_point requested) {
        const std::uint32_t host = sender - kTerminalNetwork;
        if (sender < kTerminalNetwork || host < 1 || host > static_cast<std::uint32_t>(terminals_)) {
            return;
        }
        ++result_.answers;
        if (!seen_.test(host)) {
            seen_.set(host);
            ++result_.distinct;
        }
        result_.lastSeconds = std::max(result_.lastSeconds, Seconds(at - requested).count());
    }
    bool complete() const { return result_.distinct >= terminals_; }
    const SearchResult& result() const { return result_; }

private:
    int terminals_;
    std::bitset<256> seen_;
    SearchResult result_;
};

SearchResult LibrarySearch(int terminals, Clock::duration window) {
    const std::size_t previous = std::min(g_arrivalCount.load(), kMaxArrivals);
    for (std::size_t i = 0; i < previous; ++i) {
        g_arrivals[i].ready.store(false, std::memory_order_relaxed);
    }
    g_arrivalCount.store(0);
    g_wanted.store(static_cast<std::size_t>(terminals));
    while (g_complete.try_acquire()) {
    }
    g_collecting.store(true, std::memory_order_release);

    const auto requested = Clock::now();
    if (WriteTcpData(kDiscoveryRequest.data(), static_cast<std::int32_t>(kDiscoveryRequest.size())) == 0) {
        throw std::runtime_error("WriteTcpData refused the discovery request");
    }
    g_complete.try_acquire_until(requested + window);
    g_collecting.store(false, std::memory_order_release);
    LinkSession::pump();  // whatever the owner thread's loop has gathered meanwhile
    // A callback that took its slot just before the flag fell finishes at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));

    Tally tally(terminals);
    const std::size_t count = std::min(g_arrivalCount.load(), kMaxArrivals);
    for (std::size_t i = 0; i < count; ++i) {
        if (g_arrivals[i].ready.load(std::memory_order_acquire)) {
            tally.add(g_arrivals[i].sender, g_arrivals[i].at, requested);
        }
    }
    return tally.result();
}

SearchResult ReferenceSearch(RawEndpoint& endpoint, int terminals, Clock::duration window) {
    Tally tally(terminals);
    const auto requested = Clock::now();
    endpoint.broadcast(kDiscoveryRequest, kLinkPort);
    endpoint.receiveUntil(requested + window, [&](const RawDatagram& datagram) {
        const std::uint32_t sender = ntohl(datagram.sender.s_addr);
        if (sender == kPcAddress) {
            return true;  // our own request, back from the broadcast
        }
        ostrabel::frame::WalkFrames(datagram.bytes, [&](std::span<const std::uint8_t> frame) {
            if (frame[ostrabel::frame::kCommandOffset] == CmdDiscover) {
                tally.add(sender, datagram.received, requested);
            }
            return true;
        });
        return !tally.complete();
    });
    return tally.result();
}

// ------------------------------------------------------------ the variants

enum class Receiver { Library, Reference, Library3000, Reference3000 };
constexpr Receiver kReceivers[] = {Receiver::Library, Receiver::Reference, Receiver::Library3000,
                                   Receiver::Reference3000};

const char* Name(Receiver r) {
    switch (r) {
        case Receiver::Library: return "library, as built";
        case Receiver::Reference: return "reference (recvmmsg, large buffer)";
        case Receiver::Library3000: return "library, 3000-byte socket buffer";
        case Receiver::Reference3000: return "reference, 3000-byte socket buffer";
    }
    return "?";
}

struct VariantResults {
    std::vector<SearchResult> searches;
    int bufferGranted = 0;
};

struct Scenario {
    int terminals;
    int jitterMs;  // 0: every terminal answers at once
};

struct Facts {
    std::vector<double> listenSeconds;  // StartServerListen durations
};

void RunBlock(Receiver receiver, const Scenario& scenario, int searches, int pauseMs,
              Clock::duration window, LinkSession& link, VariantResults& out, Facts& facts) {
    const bool library = receiver == Receiver::Library || receiver == Receiver::Library3000;
    if (library) {
        facts.listenSeconds.push_back(link.listen().count());
        const int fd = link.socket();
        if (fd < 0) {
            throw std::runtime_error("the library's socket on port 5002 was not found");
        }
        out.bufferGranted = receiver == Receiver::Library3000
                                ? SetReceiveBuffer(fd, kClassicReceiveBuffer)
                                : ReceiveBufferOf(fd);
        ConnectTcpTerminal("0.0.0.0", kLinkPort);
        for (int i = 0; i < searches; ++i) {
            out.searches.push_back(LibrarySearch(scenario.terminals, window));
            if (std::getenv("BENCH_TRACE") != nullptr) {
                std::fprintf(stderr, "  %s: search %d heard %d, last %.2f ms\n", Name(receiver), i,
                             out.searches.back().distinct, out.searches.back().lastSeconds * 1e3);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        }
        link.stop();
        return;
    }
    RawEndpoint endpoint(kLinkPort, receiver == Receiver::Reference3000 ? kClassicReceiveBuffer
                                                                        : kReferenceReceiveBuffer);
    out.bufferGranted = endpoint.receiveBufferGranted();
    for (int i = 0; i < searches; ++i) {
        out.searches.push_back(ReferenceSearch(endpoint, scenario.terminals, window));
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        endpoint.drain();
    }
}

struct ScenarioResults {
    Scenario scenario;
    std::map<Receiver, VariantResults> variants;
};

ScenarioResults RunScenario(const ostrabel::test::VirtualLan& lan, const Scenario& scenario,
                            int searches, int block, int pauseMs, int graceMs, LinkSession& link,
                            Facts& facts) {
    std::vector<int> hosts(static_cast<std::size_t>(scenario.terminals));
    std::iota(hosts.begin(), hosts.end(), 1);
    std::vector<std::string> knobs;
    if (scenario.jitterMs > 0) {
        knobs = {"--jitter", std::to_string(scenario.jitterMs)};
    }
    ostrabel::test::SimulatedTerminals terminals(lan, ostrabel::test::TerminalSelection{hosts},
                                                 knobs);
    const auto window = std::chrono::milliseconds(scenario.jitterMs + graceMs);
    ScenarioResults results{scenario, {}};
    {
        // The first search after the terminals start makes each of them look up
        // the PC's hardware address (ARP) before it can answer; that costs the
        // LAN, not the receiver, so one unmeasured search goes first.
        RawEndpoint warmup(kLinkPort, kReferenceReceiveBuffer);
        ReferenceSearch(warmup, scenario.terminals, window);
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    }
    constexpr std::size_t kCount = std::size(kReceivers);
    for (int done = 0, round = 0; done < searches; done += block, ++round) {
        const int now = std::min(block, searches - done);
        // Each block starts with the next receiver, so that none always runs
        // right after the same other one.
        for (std::size_t i = 0; i < kCount; ++i) {
            const Receiver receiver = kReceivers[(i + static_cast<std::size_t>(round)) % kCount];
            RunBlock(receiver, scenario, now, pauseMs, window, link, results.variants[receiver],
                     facts);
        }
    }
    return results;
}

// ------------------------------------------------------------- the report

struct Row {
    int complete = 0;
    Summary distinct, last;
};

Row Digest(const VariantResults& v, int terminals) {
    Row row;
    std::vector<double> distinct, last;
    for (const auto& s : v.searches) {
        row.complete += s.distinct == terminals ? 1 : 0;
        distinct.push_back(s.distinct);
        if (s.distinct > 0) {
            last.push_back(s.lastSeconds);
        }
    }
    row.distinct = Summarize(distinct);
    row.last = Summarize(last);
    return row;
}

void Describe(Report& report, const std::vector<ScenarioResults>& all, const Facts& facts,
              int searches, int block, int graceMs) {
    report.heading("1. Discovery: completeness and time to the last answer");
    report.paragraph(
        "Each search broadcasts the 11-byte discovery request once; N simulated terminals (one "
        "process, one socket per terminal host) answer it. *At once*: every terminal answers as "
        "soon as it has read the request, so all N answers arrive within a few milliseconds "
        "(the worst case for the receiver). *Spread*: each answer waits a random 0 to 50 ms. "
        "A search ends when all N have been heard from, or " + std::to_string(graceMs) +
        " ms after the spread. " + std::to_string(searches) +
        " searches per receiver and scenario, in blocks of " + std::to_string(block) +
        " that take turns, after one unmeasured search that lets the terminals learn the PC's "
        "hardware address. *Heard*: distinct "
        "terminals whose answer reached the callback (library) or the recvmmsg loop "
        "(reference). *Last answer*: from the request to the last answer handed over; its "
        "median and worst search.");
    bool allComplete = true;
    bool allFast = true;
    std::string slowest;
    for (const auto& s : all) {
        const int n = s.scenario.terminals;
        const std::string title = "N = " + std::to_string(n) + ", " +
                                  (s.scenario.jitterMs == 0 ? std::string("at once")
                                                            : "spread over 0–" +
                                                                  std::to_string(s.scenario.jitterMs) +
                                                                  " ms");
        report.heading(title, 3);
        std::vector<std::vector<std::string>> rows;
        const Row reference = Digest(s.variants.at(Receiver::Reference), n);
        for (Receiver r : kReceivers) {
            const VariantResults& v = s.variants.at(r);
            const Row row = Digest(v, n);
            rows.push_back({Name(r), std::to_string(v.bufferGranted),
                            std::to_string(row.complete) + " / " + std::to_string(v.searches.size()),
                            Fixed(row.distinct.min, 0) + " / " + Fixed(row.distinct.median, 0),
                            Millis(row.last.median), Millis(row.last.max),
                            r == Receiver::Reference ? "1.00×"
                                                     : Ratio(row.last.median, reference.last.median)});
        }
        report.table({"receiver", "socket buffer (granted)", "searches with N of N",
                      "heard: fewest / median", "last answer: median", "worst", "vs reference"},
                     rows);
        const Row library = Digest(s.variants.at(Receiver::Library), n);
        const auto searchesDone = s.variants.at(Receiver::Library).searches.size();
        allComplete = allComplete && library.complete == static_cast<int>(searchesDone);
        const double ratio = reference.last.median > 0 ? library.last.median / reference.last.median : 0;
        if (ratio > 1.5) {
            allFast = false;
            slowest += (slowest.empty() ? "" : "; ") + title + ": " + Fixed(ratio, 2) + "×";
        }
    }
    report.verdict("N of N answers reach the library's callback in every search", allComplete, "");
    report.verdict("time to the last answer within 1.5 × the reference's (medians)", allFast,
                   slowest);
    const Summary listen = Summarize(facts.listenSeconds);
    report.paragraph("StartServerListen returned after " + Millis(listen.median) + " (median of " +
                     std::to_string(listen.count) + " starts, longest " + Millis(listen.max) +
                     "): its one-second settling sleep is part of every start.");
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const Options options(argc, argv,
                              {{"terminals", "10,50,250"},
                               {"jitter", "50"},
                               {"searches", "20"},
                               {"block", "5"},
                               {"pause-ms", "30"},
                               {"grace-ms", "300"},
                               {"out", ""}});
        const std::vector<int> sizes = options.integers("terminals");
        int largest = 0;
        for (int n : sizes) {
            if (n < 1 || n > 250) {
                throw std::invalid_argument("--terminals takes sizes from 1 to 250");
            }
            largest = std::max(largest, n);
        }
        ostrabel::test::VirtualLan lan(largest);
        lan.enterPc();
        ostrabel::test::RequireTestNamespace();

        Facts facts;
        std::vector<ScenarioResults> all;
        {
            LinkSession link(OnAnswer);
            for (int jitter : {0, options.integer("jitter")}) {
                for (int n : sizes) {
                    std::fprintf(stderr, "discovery: N = %d, jitter %d ms\n", n, jitter);
                    all.push_back(RunScenario(lan, {n, jitter}, options.integer("searches"),
                                              std::max(1, options.integer("block")),
                                              options.integer("pause-ms"),
                                              options.integer("grace-ms"), link, facts));
                }
            }
        }
        Report report;
        Describe(report, all, facts, options.integer("searches"), options.integer("block"),
                 options.integer("grace-ms"));
        report.save(options.text("out"));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "discovery_bench: %s\n", e.what());
        return 1;
    }
}
