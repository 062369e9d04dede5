// The receive path, measured in isolation: how many frames per second the
// frame walk checks over a datagram of back-to-back valid frames, against a
// plain XOR over the same bytes (every byte must be read once, so that is the
// limit), and what the own-address check costs per frame.
//
// The own-address check looks the host name up, which reads /etc/hosts and may
// ask DNS; main() therefore moves the process into the PC host of a LAN of its
// own before any benchmark runs, so that no lookup leaves this machine.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <span>
#include <vector>

#include "wire/frame.h"
#include "own_address_probe.h"
#include "report.h"
#include "virtual_lan.h"

namespace {

using ostrabel::frame::BuildFrame;
using ostrabel::frame::WalkFrames;

// A datagram of back-to-back valid frames of `frameSize` bytes each, as large as
// the 3000-byte receive buffer allows.
std::vector<std::uint8_t> DatagramOfFrames(std::size_t frameSize, std::size_t budget = 3000) {
    std::vector<std::uint8_t> data(frameSize - ostrabel::frame::kOverhead);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<std::uint8_t>(i * 31u + 7u);
    }
    const std::vector<std::uint8_t> frame = BuildFrame(0x78, data);
    std::vector<std::uint8_t> datagram;
    while (datagram.size() + frame.size() <= budget) {
        datagram.insert(datagram.end(), frame.begin(), frame.end());
    }
    return datagram;
}

// The frame walk as the receive thread runs it: every frame checked, the
// command byte read for the dispatch.
void BM_FrameWalk(benchmark::State& state) {
    const auto datagram = DatagramOfFrames(static_cast<std::size_t>(state.range(0)));
    std::size_t frames = 0;
    for (auto _ : state) {
        unsigned commands = 0;
        const auto result =
            WalkFrames(std::span<const std::uint8_t>(datagram), [&](std::span<const std::uint8_t> frame) {
                commands += frame[ostrabel::frame::kCommandOffset];
                return true;
            });
        benchmark::DoNotOptimize(commands);
        frames += result.frames;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(frames));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(datagram.size()));
    state.counters["datagram_bytes"] = static_cast<double>(datagram.size());
}

// The limit: one XOR over every byte of the same datagram, no frame rules,
// sixteen bytes at a time in four independent lanes (folded to one byte at the
// end), as fast as plain code reads a buffer at any optimisation level.  Items
// are still counted in frames so that the two lines compare directly.
typedef std::uint8_t Bytes16 __attribute__((vector_size(16)));

std::uint8_t PlainXor(const std::uint8_t* p, std::size_t n) {
    Bytes16 lanes[4] = {};
    std::size_t i = 0;
    for (; i + 64 <= n; i += 64) {
        for (std::size_t lane = 0; lane < 4; ++lane) {
            Bytes16 block;
            std::memcpy(&block, p + i + 16 * lane, sizeof block);
            lanes[lane] ^= block;
        }
    }
    const Bytes16 folded = lanes[0] ^ lanes[1] ^ lanes[2] ^ lanes[3];
    std::uint8_t sum = 0;
    for (std::size_t b = 0; b < 16; ++b) {
        sum = static_cast<std::uint8_t>(sum ^ folded[b]);
    }
    for (; i < n; ++i) {
        sum = static_cast<std::uint8_t>(sum ^ p[i]);
    }
    return sum;
}

void BM_PlainXor(benchmark::State& state) {
    const std::size_t frameSize = static_cast<std::size_t>(state.range(0));
    const auto datagram = DatagramOfFrames(frameSize);
    const std::size_t framesPerDatagram = datagram.size() / frameSize;
    for (auto _ : state) {
        const std::uint8_t* p = datagram.data();
        benchmark::DoNotOptimize(p);
        benchmark::DoNotOptimize(PlainXor(p, datagram.size()));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(framesPerDatagram));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(datagram.size()));
    state.counters["datagram_bytes"] = static_cast<double>(datagram.size());
}

// 11: a bare frame (the discovery request); 38: a discovery answer with its 27
// data bytes; 200: a mid-sized frame; 1200: the largest frame that is accepted.
#define FRAME_SIZES Arg(11)->Arg(38)->Arg(200)->Arg(1200)
BENCHMARK(BM_FrameWalk)->FRAME_SIZES;
BENCHMARK(BM_PlainXor)->FRAME_SIZES;

// The own-address check of one frame, as the library makes it: the library's
// own routine when it offers one (see own_address_probe.h), run for a sender
// that is not one of this host's addresses, so that the whole list is compared.
void BM_OwnAddressCheck(benchmark::State& state) {
    const in_addr sender{htonl(0xC6120101u)};  // 198.18.1.1, a terminal
    for (auto _ : state) {
        benchmark::DoNotOptimize(ostrabel::bench::IsOwnAddress(sender));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    state.SetLabel(ostrabel::bench::OwnAddressProbeName());
}
BENCHMARK(BM_OwnAddressCheck);

// The same check for datagrams that arrive apart from each other (here 150 µs,
// not timed): a list that looks for address-change notices only now and then
// pays for that look on each such datagram, which a burst shares.
void BM_OwnAddressCheckSpaced(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    const in_addr sender{htonl(0xC6120101u)};
    for (auto _ : state) {
        const auto until = Clock::now() + std::chrono::microseconds(150);
        while (Clock::now() < until) {
        }
        const auto begin = Clock::now();
        benchmark::DoNotOptimize(ostrabel::bench::IsOwnAddress(sender));
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - begin).count());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_OwnAddressCheckSpaced)->UseManualTime()->Iterations(3000);

// For comparison: the check made literally afresh for every frame, with the C
// library's host name lookup.
void BM_OwnAddressLookupEveryFrame(benchmark::State& state) {
    const in_addr sender{htonl(0xC6120101u)};
    for (auto _ : state) {
        benchmark::DoNotOptimize(ostrabel::bench::IsOwnAddressByHostLookup(sender));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_OwnAddressLookupEveryFrame);

}  // namespace

// Keeps what the console shows, so that main() can write the report fragment.
class Collector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) {
                continue;
            }
            // With repetitions, the median of them stands for the benchmark;
            // without, its one run does.
            const std::string name = run.run_name.str();
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (!median && (run.run_type != Run::RT_Iteration || medians.count(name) > 0)) {
                continue;
            }
            if (median) {
                medians.insert(name);
            }
            Figure f;
            f.nsPerIteration = run.GetAdjustedRealTime();
            const auto items = run.counters.find("items_per_second");
            f.itemsPerSecond = items == run.counters.end() ? 0 : items->second.value;
            const auto bytes = run.counters.find("bytes_per_second");
            f.bytesPerSecond = bytes == run.counters.end() ? 0 : bytes->second.value;
            figures[name] = f;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::set<std::string> medians;
    struct Figure {
        double nsPerIteration = 0, itemsPerSecond = 0, bytesPerSecond = 0;
    };
    std::map<std::string, Figure> figures;
};

void Describe(ostrabel::bench::Report& report, const Collector& c) {
    using ostrabel::bench::Fixed;
    report.Heading("4. The receive path");
    report.Paragraph(
        "Google Benchmark, one thread. A datagram of back-to-back valid frames of one size, as "
        "many as fit the 3000-byte receive buffer, walked by the library's frame walk (length "
        "rules and check byte for every frame, the command byte read for the dispatch), against "
        "one plain XOR over the same bytes, sixteen at a time: every byte has to be read once, so "
        "that XOR is the limit. Frames checked per second, and bytes per second for both; "
        "medians of repetitions taken in random order, so that a busy moment of the machine "
        "does not fall on one side only.");
    std::vector<std::vector<std::string>> rows;
    for (const char* size : {"11", "38", "200", "1200"}) {
        const auto walk = c.figures.find(std::string("BM_FrameWalk/") + size);
        const auto xorLimit = c.figures.find(std::string("BM_PlainXor/") + size);
        if (walk == c.figures.end() || xorLimit == c.figures.end()) {
            continue;
        }
        rows.push_back({size, Fixed(walk->second.itemsPerSecond / 1e6, 1) + " M/s",
                        Fixed(walk->second.bytesPerSecond / 1e9, 2) + " GB/s",
                        Fixed(xorLimit->second.bytesPerSecond / 1e9, 2) + " GB/s",
                        Fixed(walk->second.bytesPerSecond / xorLimit->second.bytesPerSecond * 100, 0) + " %"});
    }
    report.Table({"frame bytes", "frames checked", "walk", "plain XOR (limit)", "walk / limit"}, rows);
    const auto own = c.figures.find("BM_OwnAddressCheck");
    const auto lookup = c.figures.find("BM_OwnAddressLookupEveryFrame");
    std::vector<std::vector<std::string>> ownRows;
    const auto spaced = c.figures.find("BM_OwnAddressCheckSpaced/iterations:3000/manual_time");
    if (own != c.figures.end()) {
        ownRows.push_back({std::string(ostrabel::bench::OwnAddressProbeName()) + ": a burst, checks back to back",
                           Fixed(own->second.nsPerIteration, 0) + " ns"});
    }
    if (spaced != c.figures.end()) {
        ownRows.push_back({std::string(ostrabel::bench::OwnAddressProbeName()) + ": datagrams 150 µs apart",
                           Fixed(spaced->second.nsPerIteration, 0) + " ns"});
    }
    if (lookup != c.figures.end()) {
        ownRows.push_back({"for comparison: host name lookup (gethostname, gethostbyname) per frame",
                           Fixed(lookup->second.nsPerIteration, 0) + " ns"});
    }
    report.Paragraph(
        "The own-address check, per datagram (the library makes it once for each "
        "datagram, before the walk; terminals send one frame per datagram, so this is "
        "also its cost per frame), for a sender that is not one of this host's "
        "addresses:");
    report.Table({"own-address check", "cost"}, ownRows);
}

int main(int argc, char** argv) {
    // --out FILE is ours; everything else goes to Google Benchmark.
    std::string out;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc) {
            out = argv[++i];
        } else {
            args.push_back(argv[i]);
        }
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) {
        return 1;
    }
    // The LAN lives as long as the benchmarks run; the destructor removes it.
    std::unique_ptr<ostrabel::test::VirtualLan> lan;
    try {
        lan = std::make_unique<ostrabel::test::VirtualLan>(0);
        lan->EnterPc();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "receive_path_bench: %s\n", e.what());
        return 1;
    }
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();
    ostrabel::bench::Report report;
    Describe(report, collector);
    try {
        report.Save(out);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "receive_path_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
