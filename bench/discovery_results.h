// What the discovery benchmark measures, apart from how it measures it
// (discovery_bench.cpp) and how it writes it down (discovery_report.cpp).
#pragma once

#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace ostrabel::bench::discovery {

struct SearchResult {
    int distinct = 0;        // terminals heard from
    int answers = 0;         // answers counted, duplicates included
    double lastSeconds = 0;  // request to the last answer
    long dropped = 0;        // datagrams the PC host's kernel dropped for a full socket buffer
};

enum class Receiver { Library, Reference };
enum class Buffer { Root, OrdinaryUser };
enum class Callback { Fast, Held };
inline constexpr Receiver kReceivers[] = {Receiver::Library, Receiver::Reference};
inline constexpr Buffer kBuffers[] = {Buffer::Root, Buffer::OrdinaryUser};
inline constexpr Callback kCallbacks[] = {Callback::Fast, Callback::Held};

using Variant = std::tuple<Buffer, Callback, Receiver>;

inline const char* Name(Buffer b) {
    return b == Buffer::Root ? "as root (8 MiB asked)" : "ordinary user, stock Debian";
}
inline const char* Name(Callback c) { return c == Callback::Fast ? "fast" : "held"; }

struct VariantResults {
    std::vector<SearchResult> searches;
    int bufferGranted = 0;
};

struct Scenario {
    int terminals;
    int jitterMs;  // 0: every terminal answers at once
};

struct Settings {
    int searches, block, pauseMs, graceMs, holdMs;
};

struct Facts {
    std::vector<double> listenSeconds;  // StartServerListen durations
};

struct ScenarioResults {
    Scenario scenario;
    std::string source;   // where the terminals came from
    std::string missing;  // why the scenario could not run, if it could not
    std::map<Variant, VariantResults> variants;
};

}  // namespace ostrabel::bench::discovery
