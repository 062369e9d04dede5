// The inventory's cost and size.  Its cost: `ostrabel search` of N terminals
// (the crowd host) that records into the inventory, beside the same search
// with --no-inventory, in alternating runs of one process each, timed from the
// spawn to the exit.  Its size: the store's file (with its write-ahead log)
// after S searches of N terminals, as sites search them again and again, and
// after three floods of fresh MACs, each a search that heard the N and
// 65 536 - N MACs never seen before, against the store's stated bounds.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "answering_terminals.h"
#include "child_process.h"
#include "options.h"
#include "process_meter.h"
#include "report.h"
#include "stats.h"
#include "store.h"
#include "virtual_lan.h"

namespace {

using namespace ostrabel::bench;
using ostrabel::test::BesideThisProgram;
using ostrabel::test::ChildProcess;
namespace inv = ostrabel::inventory;
namespace fs = std::filesystem;

struct SearchRun {
    double seconds = 0;
    int exit = -1;
    int lines = 0;
};

// One `ostrabel search --format csv` in the PC host, from its spawn to its exit.
SearchRun RunSearch(const std::string& tool, const std::vector<std::string>& inventoryArgs) {
    std::vector<std::string> argv = {tool, "search", "--format", "csv", "--quiet"};
    argv.insert(argv.end(), inventoryArgs.begin(), inventoryArgs.end());
    const double start = MonotonicSeconds();
    ChildProcess child(argv, {.errors = ostrabel::test::Stream::SameAsOutput});
    SearchRun run;
    std::string out;
    child.ReadToEnd(&out);
    run.exit = child.Wait();
    run.seconds = MonotonicSeconds() - start;
    for (const char c : out) {
        run.lines += c == '\n' ? 1 : 0;
    }
    return run;
}

std::uintmax_t StoreBytes(const std::string& path) {
    std::uintmax_t bytes = 0;
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::error_code error;
        const auto size = fs::file_size(path + suffix, error);
        bytes += error ? 0 : size;
    }
    return bytes;
}

std::string MiB(std::uintmax_t bytes) { return Fixed(static_cast<double>(bytes) / (1 << 20), 1) + " MiB"; }

inv::Mac MacOf(std::uint32_t n) {
    return {0x02,
            0x4F,
            static_cast<std::uint8_t>(n >> 24),
            static_cast<std::uint8_t>(n >> 16),
            static_cast<std::uint8_t>(n >> 8),
            static_cast<std::uint8_t>(n)};
}

std::string AddressOf(std::uint32_t n) {
    // 198.18.0.0/15 holds 131 072 addresses; the PC has .0.1.
    const std::uint32_t host = 0xC6120000u + 2 + n % 131000;
    return "198." + std::to_string((host >> 16) & 0xFF) + "." + std::to_string((host >> 8) & 0xFF) + "." +
           std::to_string(host & 0xFF);
}

struct SizePoint {
    std::string after;
    std::uintmax_t bytes = 0;
    std::int64_t terminals = 0, runs = 0, searches = 0;
    bool regularKept = false;
    double recordSeconds = 0;  // the last search's recording
};

// The store after `searches` searches of `n` terminals, then three floods.
std::vector<SizePoint> MeasureSize(const std::string& path, int n, int searches) {
    const inv::Network eth0{"eth0", "198.18.0.0/15"};
    std::vector<SizePoint> points;
    auto store = inv::Store::OpenForWriting(path);
    const auto point = [&](const std::string& after, double seconds) {
        const auto report = inv::Store::OpenForReading(path)->check();
        std::size_t regular = 0;
        for (const auto& row : inv::Store::OpenForReading(path)->terminals()) {
            const std::uint32_t number = (std::uint32_t{row.mac[2]} << 24) | (std::uint32_t{row.mac[3]} << 16) |
                                         (std::uint32_t{row.mac[4]} << 8) | row.mac[5];
            regular += number < static_cast<std::uint32_t>(n) ? 1 : 0;
        }
        points.push_back({after, StoreBytes(path), report.terminals, report.runs, report.searches,
                          regular == static_cast<std::size_t>(n), seconds});
    };
    double last = 0;
    for (int s = 0; s < searches; ++s) {
        inv::SearchRecord search{1'700'000'000'000 + s * 60'000, {eth0, {}}, {}};
        for (int t = 0; t < n; ++t) {
            // A few terminals move between searches, a few are silent.
            if ((t + s) % 97 == 0) {
                continue;
            }
            const std::uint32_t at = static_cast<std::uint32_t>(t + ((t + s) % 89 == 0 ? 65536 : 0));
            search.terminals.push_back({MacOf(static_cast<std::uint32_t>(t)), AddressOf(at), eth0});
        }
        const auto run = store->beginRun({search.timeMs, "search", {"--format", "csv"}, "bench", "pc"});
        const double start = MonotonicSeconds();
        store->recordSearch(run, search);
        last = MonotonicSeconds() - start;
        store->endRun(run, 0);
    }
    point("after " + std::to_string(searches) + " searches of " + std::to_string(n), last);
    for (int flood = 1; flood <= 3; ++flood) {
        inv::SearchRecord search{1'800'000'000'000 + flood * 60'000, {eth0, {}}, {}};
        for (int t = 0; t < n; ++t) {
            search.terminals.push_back(
                {MacOf(static_cast<std::uint32_t>(t)), AddressOf(static_cast<std::uint32_t>(t)), eth0});
        }
        const auto fresh = static_cast<std::uint32_t>(flood) << 24;
        for (std::uint32_t k = 0; search.terminals.size() < inv::kMaxTerminalsPerSearch; ++k) {
            search.terminals.push_back({MacOf(fresh + k), AddressOf(k + 7), eth0});
        }
        const auto run = store->beginRun({search.timeMs, "search", {}, "bench", "pc"});
        const double start = MonotonicSeconds();
        store->recordSearch(run, search);
        last = MonotonicSeconds() - start;
        store->endRun(run, 0);
        point("after flood " + std::to_string(flood) + " (" + std::to_string(n) + " terminals and " +
                  std::to_string(inv::kMaxTerminalsPerSearch - static_cast<std::size_t>(n)) + " fresh MACs)",
              last);
    }
    return points;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const Options options(argc, argv,
                              {{"terminals", "10000"},
                               {"runs", "10"},
                               {"searches", "100"},
                               {"tool", BesideThisProgram("ostrabel")},
                               {"out", ""}});
        const int n = options.Integer("terminals");
        const int runs = options.Integer("runs");
        char pattern[] = "/tmp/ostrabel-bench-inventory-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            throw std::runtime_error("cannot make a temporary folder");
        }
        const std::string folder = pattern;
        const std::string searched = folder + "/searched.sqlite";

        // The cost, in the PC host of a LAN whose crowd plays the N.
        std::vector<double> with, without;
        int complete = 0;
        {
            std::fprintf(stderr, "inventory: ostrabel search of %d, with and without the inventory\n", n);
            ostrabel::test::VirtualLan lan(LayoutFor({n}));
            lan.EnterPc();
            ostrabel::test::RequireTestNamespace();
            AnsweringTerminals terminals(lan, n, {});
            // The first search makes the store and meets every terminal as
            // new; a site's searches after it find them known.
            RunSearch(options.Text("tool"), {"--inventory", searched});
            RunSearch(options.Text("tool"), {"--no-inventory"});
            for (int i = 0; i < runs; ++i) {
                // Alternating, so that the machine's load weighs on both alike.
                const SearchRun a = RunSearch(options.Text("tool"), {"--inventory", searched});
                const SearchRun b = RunSearch(options.Text("tool"), {"--no-inventory"});
                with.push_back(a.seconds);
                without.push_back(b.seconds);
                complete += (a.exit == 0 && a.lines == n + 1 ? 1 : 0) + (b.exit == 0 && b.lines == n + 1 ? 1 : 0);
            }
        }
        const Summary w = Summarize(with), wo = Summarize(without);
        const double ratio = w.median / wo.median;

        std::fprintf(stderr, "inventory: the store after %s searches of %d and three floods\n",
                     options.Text("searches").c_str(), n);
        const std::vector<SizePoint> sizes = MeasureSize(folder + "/size.sqlite", n, options.Integer("searches"));
        ostrabel::test::RunProgram({"/bin/rm", "-rf", folder});

        Report report;
        report.Heading("The inventory", 3);
        report.Paragraph(
            "*Cost*: `ostrabel search --format csv` of N = " + std::to_string(n) +
            " terminals (the crowd host, as root), recording into the inventory (a store that every earlier "
            "run of the same terminals filled), beside the same search with --no-inventory, in " +
            std::to_string(runs) +
            " alternating pairs; each timed from the spawn to the exit, so that the store's opening, its "
            "quick check and its one transaction count. " +
            std::to_string(complete) + " of " + std::to_string(2 * runs) + " runs listed all N.");
        report.Table({"search", "median", "fastest", "slowest"},
                     {{"with the inventory", Millis(w.median), Millis(w.min), Millis(w.max)},
                      {"--no-inventory", Millis(wo.median), Millis(wo.min), Millis(wo.max)}});
        report.Verdict("a search of " + std::to_string(n) +
                           " terminals that records into the inventory takes at most 1.1× the same search with "
                           "--no-inventory (medians)",
                       ratio <= 1.1 && complete == 2 * runs, Ratio(w.median, wo.median));

        report.Paragraph(
            "*Size*: the store's file with its write-ahead log and shared memory, written by the library as "
            "`ostrabel search` writes it: " +
            options.Text("searches") +
            " searches of the same N (a few moving, a few silent each time), then "
            "three floods, each a search that heard the N and fresh MACs up to the search's own 65 536. The "
            "stated bounds: " +
            std::to_string(inv::kMaxTerminals) + " terminals (those that one search alone heard go first), " +
            std::to_string(inv::kMaxRuns) + " runs and " + std::to_string(inv::kMaxSearches) +
            " searches beside those that the history's " + std::to_string(inv::kMaxChanges) +
            " changes name. *Recording*: the library's time for that last search's transaction.");
        std::vector<std::vector<std::string>> rows;
        bool bounded = true;
        for (const auto& p : sizes) {
            rows.push_back({p.after, MiB(p.bytes), std::to_string(p.terminals), std::to_string(p.runs),
                            std::to_string(p.searches), p.regularKept ? "all" : "NOT all", Millis(p.recordSeconds)});
            bounded = bounded && p.terminals <= inv::kMaxTerminals && p.runs <= inv::kMaxRuns &&
                      p.searches <= inv::kMaxSearches && p.regularKept;
        }
        report.Table({"the store", "file", "terminals", "runs", "searches", "the N kept", "recording"}, rows);
        report.Verdict("after " + options.Text("searches") + " searches and three floods the store keeps at most " +
                           std::to_string(inv::kMaxTerminals) +
                           " terminals, every one of the N among them, and "
                           "its runs and searches within their bounds",
                       bounded && sizes.size() == 4, sizes.empty() ? "not measured" : MiB(sizes.back().bytes));
        report.Save(options.Text("out"));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "inventory_bench: %s\n", e.what());
        return 1;
    }
}
