// What the flood benchmark measures, apart from how it measures it
// (flood_bench.cpp) and how it writes it down (flood_report.cpp).
#pragma once

#include <string>
#include <vector>

namespace ostrabel::bench::flood {

// The hosts that flood the LAN in every flooded case of the benchmarks, and
// the bound that the tool states for its memory however the LAN floods
// (README, "A flooded LAN").
constexpr int kFloodHosts = 4;
constexpr long kStatedBoundKib = 256L * 1024;

// One run of the tool, from its spawn to its exit.
struct ToolRun {
    double seconds = 0;
    long peakKib = 0;  // the tool's peak resident memory (its rusage's maxrss)
    int exit = -1;
    int listed = 0;             // terminals listed ("N terminals found in R rounds")
    int realListed = 0;         // of them, the LAN's real terminals
    int rounds = 0;             // the search's rounds
    long dropped = 0;           // frames the tool said it dropped in the flood
    long kernelDrops = 0;       // datagrams the PC host's kernel dropped for a full socket buffer
    long notKept = 0;           // answers the tool said a full search did not keep
    bool accepted = false;      // a command: its answer counted, "accepted"
    double floodPerSecond = 0;  // datagrams a second that the flooding hosts sent, all together
};

enum class Command { Search, SetServer };

// A command on the quiet LAN or under a flood: fresh MACs for a search,
// refusals for set-server, `rate` datagrams a second from each flooding
// host (0: as fast as each can send).
struct Case {
    Command command;
    bool flooded = false;
    long rate = 0;
    std::vector<ToolRun> runs;
};

// The window's path: one search through the library's exports, in this
// process, with a discovery callback that takes Settings::callbackMs.
struct LibrarySearch {
    int realHeard = 0;           // real terminals whose answer reached the callback within the wait
    double lastRealSeconds = 0;  // from the request to the last real answer; the wait when one was missing
    long callbacks = 0;          // answers that reached the callback
};

enum class LibraryFlood { None, FreshMacs, ForgedSenders, Refusals };

// The library's searches on the quiet LAN or under one flood, which runs for
// all of them: `rate` datagrams a second from each flooding host (0: as fast
// as each can send).
struct LibraryCase {
    LibraryFlood flood = LibraryFlood::None;
    long rate = 0;
    std::vector<LibrarySearch> searches;
    long residentGrowthKib = 0;  // this process's resident memory after the searches, over before
    long kernelDrops = 0;        // datagrams the kernel dropped for the library's full socket buffer
    double floodPerSecond = 0;   // datagrams a second that the flooding hosts sent, all together
};

struct Settings {
    int runs = 0;
    int terminals = 0;   // the real terminals (simulated), one host each
    int floodHosts = 0;  // hosts that flood
    int framesPerDatagram = 0;
    int delayMs = 0;    // the terminals' delay before they answer set-server
    long boundKib = 0;  // the tool's stated memory bound
    long floorKib = 0;  // what the starter adds to a peak: /bin/true's peak through it
    int processors = 0;
    std::string loadAverage;  // at the end of the run
    int callbackMs = 0;       // the library's discovery callback takes this long
    int libraryWaitMs = 0;    // a library search waits this long for the real terminals at most
};

}  // namespace ostrabel::bench::flood
