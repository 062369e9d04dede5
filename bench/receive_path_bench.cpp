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

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "frame.h"
#include "own_address_probe.h"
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
        const auto result = WalkFrames(std::span<const std::uint8_t>(datagram),
                                       [&](std::span<const std::uint8_t> frame) {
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

// The limit: one XOR over every byte of the same datagram, no frame rules.
// Items are still counted in frames so that the two lines compare directly.
void BM_PlainXor(benchmark::State& state) {
    const std::size_t frameSize = static_cast<std::size_t>(state.range(0));
    const auto datagram = DatagramOfFrames(frameSize);
    const std::size_t framesPerDatagram = datagram.size() / frameSize;
    for (auto _ : state) {
        const std::uint8_t* p = datagram.data();
        benchmark::DoNotOptimize(p);
        std::uint8_t sum = 0;
        for (std::size_t i = 0; i < datagram.size(); ++i) {
            sum = static_cast<std::uint8_t>(sum ^ p[i]);
        }
        benchmark::DoNotOptimize(sum);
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

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    // The LAN lives as long as the benchmarks run; the destructor removes it.
    std::unique_ptr<ostrabel::test::VirtualLan> lan;
    try {
        lan = std::make_unique<ostrabel::test::VirtualLan>(0);
        lan->enterPc();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "receive_path_bench: %s\n", e.what());
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
