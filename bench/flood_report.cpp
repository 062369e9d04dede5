#include "flood_report.h"

#include <algorithm>
#include <string>
#include <vector>

#include "stats.h"

namespace ostrabel::bench::flood {
namespace {

std::string Name(Command c) { return c == Command::Search ? "`search`" : "`set-server --ip`"; }

std::string LanOf(const Case& c) {
    if (!c.flooded) {
        return "quiet";
    }
    return std::string(c.command == Command::Search ? "fresh MACs" : "refusals") + ", " +
           (c.rate == 0 ? std::string("full rate") : std::to_string(c.rate) + " datagrams/s a host");
}

std::string Mib(double kib) { return Fixed(kib / 1024.0, 1) + " MiB"; }

// The distinct values of `values`, in order: "0" or "0, 3".
std::string Distinct(std::vector<int> values) {
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    std::string text;
    for (int v : values) {
        text += (text.empty() ? "" : ", ") + std::to_string(v);
    }
    return text;
}

template <typename Field>
Summary Of(const std::vector<ToolRun>& runs, Field field) {
    std::vector<double> values;
    for (const ToolRun& run : runs) {
        values.push_back(static_cast<double>(field(run)));
    }
    return Summarize(values);
}

std::string Count(double value) { return Fixed(value, 0); }

// What the search at full rate shows about the real terminals.  A full
// search still takes a terminal from an address that it has not heard yet,
// in place of a MAC of the address that holds the most, so a few hosts that
// flood fresh MACs cannot keep one out; an answer that the kernel drops in
// every round still can.
std::string FullRateFinding(const Case& c, int terminals) {
    int short_ = 0, fewest = terminals;
    long kernel = 0;
    for (const ToolRun& r : c.runs) {
        if (r.realListed < terminals) {
            ++short_;
            fewest = std::min(fewest, r.realListed);
            kernel = std::max(kernel, r.kernelDrops);
        }
    }
    const std::string rule =
        " Once a search holds 65 536 terminals, an answer from an address that it has not heard yet still "
        "takes the place of the newest MAC of the address that holds the most, so that hosts flooding fresh "
        "MACs cannot keep a terminal out; only answers lost in every round can.";
    if (short_ == 0) {
        return "At full rate every run listed every real terminal." + rule;
    }
    return "At full rate " + std::to_string(short_) + " of " + std::to_string(c.runs.size()) +
           " runs listed fewer real terminals than " + std::to_string(terminals) + " (fewest " +
           std::to_string(fewest) + "; the kernel dropped at most " + std::to_string(kernel) +
           " datagrams in those runs)." + rule;
}

}  // namespace

void DescribeFlood(Report& report, const std::vector<Case>& cases, const Settings& settings) {
    const std::string bound = Mib(static_cast<double>(settings.boundKib));
    report.Heading("A flooded LAN", 3);
    report.Paragraph(
        "The real tool in the PC host as root, whose socket gets the full 16 MiB receive buffer: the most that "
        "a flood can push into the tool. " +
        std::to_string(settings.terminals) + " simulated terminals answer, one host each, and " +
        std::to_string(settings.floodHosts) +
        " other hosts of the LAN flood the PC's port 5002, each from a socket of its own, " +
        std::to_string(settings.framesPerDatagram) +
        " frames a datagram, from just before the tool starts until it has ended. *Fresh MACs*: search "
        "answers (0x78) whose MACs no datagram carried before. *Refusals*: replies to the set-server "
        "command (0x29) with status 9, while the terminals answer the command after " +
        std::to_string(settings.delayMs) +
        " ms. Each flood comes at the rate that the fault tests (tests/faults) use and at full rate, as fast "
        "as each host's thread can send (the rate reached is in the second table). `search` is the default search (no "
        "options); `set-server` is by IP (`--ip`, so no search "
        "comes first: the flood meets the command's wait alone) with the default wait of 5000 ms. Times "
        "run from the spawn to the exit. The peak is the tool's largest resident memory (maxrss), taken "
        "by a small program that starts it (bench/peak_memory.cpp), since the kernel counts into a "
        "program's peak the size of the process that started it; that program's own share is at most " +
        Mib(static_cast<double>(settings.floorKib)) +
        " (the peak of `/bin/true` started by it). The bound is the one that the tool states (README, "
        "\"A flooded LAN\"). Runs on the quiet and the flooded LAN alternate, " +
        std::to_string(settings.runs) +
        " of each; medians unless said. The machine: " + std::to_string(settings.processors) +
        " processors, load average " + settings.loadAverage + " at the end of this harness.");

    std::vector<std::vector<std::string>> timeRows, toldRows;
    bool bounded = true, counted = true, listedAll = true;
    double largestFlooded = 0;
    int acceptedRuns = 0, setServerRuns = 0, fewestReal = -1;
    std::string listedRates, fullRateFinding;
    for (const Case& c : cases) {
        const Summary time = Of(c.runs, [](const ToolRun& r) { return r.seconds; });
        const Summary peak = Of(c.runs, [](const ToolRun& r) { return r.peakKib; });
        std::vector<int> exits;
        int accepted = 0, realFewest = -1;
        for (const ToolRun& r : c.runs) {
            exits.push_back(r.exit);
            accepted += r.accepted ? 1 : 0;
            realFewest = realFewest < 0 ? r.realListed : std::min(realFewest, r.realListed);
        }
        timeRows.push_back({Name(c.command), LanOf(c), Millis(time.median), Millis(time.max), Mib(peak.median),
                            Mib(peak.max), c.flooded ? "< " + bound : "–", Distinct(exits)});
        const Summary dropped = Of(c.runs, [](const ToolRun& r) { return r.dropped; });
        const Summary kernel = Of(c.runs, [](const ToolRun& r) { return r.kernelDrops; });
        const Summary rate = Of(c.runs, [](const ToolRun& r) { return r.floodPerSecond; });
        const std::string floodRate =
            c.flooded ? Count(rate.median) + " (" + Count(rate.median * settings.framesPerDatagram) + " frames/s)"
                      : "–";
        const std::string droppedText = Count(dropped.median) + " (most " + Count(dropped.max) + ")";
        if (c.command == Command::Search) {
            const Summary listed = Of(c.runs, [](const ToolRun& r) { return r.listed; });
            const Summary rounds = Of(c.runs, [](const ToolRun& r) { return r.rounds; });
            const Summary notKept = Of(c.runs, [](const ToolRun& r) { return r.notKept; });
            toldRows.push_back({Name(c.command), LanOf(c), Count(listed.median),
                                std::to_string(realFewest) + " of " + std::to_string(settings.terminals),
                                Count(rounds.median), "–", droppedText, Count(kernel.median), Count(notKept.median),
                                floodRate});
            if (c.flooded && c.rate != 0) {
                listedAll = listedAll && realFewest == settings.terminals;
                fewestReal = fewestReal < 0 ? realFewest : std::min(fewestReal, realFewest);
                listedRates += (listedRates.empty() ? "" : ", ") + std::to_string(c.rate);
            }
            if (c.flooded && c.rate == 0) {
                fullRateFinding = FullRateFinding(c, settings.terminals);
            }
        } else {
            toldRows.push_back({Name(c.command), LanOf(c), "–", "–", "–",
                                std::to_string(accepted) + " of " + std::to_string(c.runs.size()), droppedText,
                                Count(kernel.median), "–", floodRate});
            if (c.flooded) {
                acceptedRuns += accepted;
                setServerRuns += static_cast<int>(c.runs.size());
                counted = counted && !c.runs.empty() && accepted == static_cast<int>(c.runs.size());
            }
        }
        if (c.flooded) {
            largestFlooded = std::max(largestFlooded, peak.max);
            bounded = bounded && !c.runs.empty() && peak.max < static_cast<double>(settings.boundKib);
        }
    }
    report.Table(
        {"command", "LAN", "time: median", "slowest", "peak memory: median", "largest", "stated bound", "exit codes"},
        timeRows);
    report.Paragraph(
        "What the tool said: *listed*, the terminals of its list (its last line, \"N terminals found in R "
        "rounds\"); *real terminals*, how many of the LAN's simulated terminals the list held, fewest of all "
        "runs; *answer counted*, runs that printed the terminal's answer as accepted and ended with exit code "
        "0; *frames dropped*, the count of its line \"N frame(s) dropped in a flood, not read\" (0 without "
        "that line); *kernel drops*, the datagrams that the PC host's kernel dropped for the tool's full "
        "socket buffer (RcvbufErrors; they never reached the tool); *not kept*, the answers of further terminals past "
        "the 65 536 that a search keeps, as its "
        "warning counts them; *flood*, the datagrams a second that the flooding hosts sent together while the "
        "tool ran.");
    report.Table({"command", "LAN", "listed", "real terminals listed", "rounds", "answer counted", "frames dropped",
                  "kernel drops", "not kept", "flood: datagrams/s"},
                 toldRows);
    if (!fullRateFinding.empty()) {
        report.Paragraph(fullRateFinding);
    }
    report.Verdict("the tool's peak memory under its stated bound (" + bound + ") in every run on a flooded LAN",
                   bounded, "largest " + Mib(largestFlooded));
    if (!listedRates.empty()) {
        report.Verdict(
            "`ostrabel search` lists every real terminal in every run while four hosts flood fresh MACs at " +
                listedRates + " datagrams/s a host, as the fault test does",
            listedAll, "fewest " + std::to_string(fewestReal) + " of " + std::to_string(settings.terminals));
    }
    report.Verdict(
        "`set-server` under a flood of refusals: the terminal's answer counted (exit 0, accepted) in every run, at "
        "every rate",
        counted, std::to_string(acceptedRuns) + " of " + std::to_string(setServerRuns) + " runs");
}

namespace {

std::string LibraryLan(const LibraryCase& c) {
    const char* names[] = {"quiet", "fresh MACs", "forged senders", "refusals"};
    std::string lan = names[static_cast<int>(c.flood)];
    if (c.flood != LibraryFlood::None) {
        lan += ", " + (c.rate == 0 ? std::string("full rate") : std::to_string(c.rate) + " datagrams/s a host");
    }
    return lan;
}

// What the tool did under the same flood at the same rate: the runs that
// listed every real terminal (search) or counted the answer (set-server).
std::string ToolBeside(const LibraryCase& c, const std::vector<Case>& toolCases, int terminals) {
    const bool search = c.flood == LibraryFlood::FreshMacs || c.flood == LibraryFlood::None;
    if (c.flood == LibraryFlood::ForgedSenders) {
        return "–";
    }
    for (const Case& t : toolCases) {
        if (t.flooded != (c.flood != LibraryFlood::None) || t.rate != c.rate ||
            (t.command == Command::Search) != search) {
            continue;
        }
        int good = 0;
        for (const ToolRun& r : t.runs) {
            good += (search ? r.realListed == terminals : r.accepted) ? 1 : 0;
        }
        return std::to_string(good) + " of " + std::to_string(t.runs.size()) +
               (search ? " searches listed every one" : " set-servers counted the answer");
    }
    return "–";
}

}  // namespace

void DescribeLibrary(Report& report, const std::vector<LibraryCase>& cases, const std::vector<Case>& toolCases,
                     const Settings& settings) {
    report.Heading("The window's path on a flooded LAN", 3);
    report.Paragraph(
        "The same LAN and floods through the library's exports, as the window uses them: the library open in the "
        "harness's own process (as root, so that its socket gets the full receive buffer), a discovery callback "
        "that takes " +
        std::to_string(settings.callbackMs) +
        " ms for each answer (a window's that draws a line may), and a search request by `WriteTcpData` after "
        "which the owner thread's loop runs until every real terminal's answer has reached the callback or " +
        std::to_string(settings.libraryWaitMs) +
        " ms have passed. Each flood runs for all the searches of its row. *Forged senders*: the fresh MACs from "
        "a sender address forged afresh for each datagram (a raw socket), which nothing tells from a terminal; "
        "the callback takes at most " +
        std::to_string(settings.callbackMs > 0 ? 1000 / settings.callbackMs : 0) +
        " answers a second, so more new senders a second than that delay everyone. *Every terminal*: searches "
        "whose callback had every real terminal's answer within the wait; *real answers*: the real terminals' "
        "answers that reached it, of all that the searches asked for; *time*: from the request to the last real "
        "answer (the wait when one was missing); *callbacks*: the answers that the callback took in a search, the "
        "floods' with them; *kernel drops*: datagrams the kernel dropped for the library's full socket buffer; "
        "*memory*: the harness's resident memory after the row's searches over before them. The tool's column "
        "is its result under the same flood and rate in the tables above.");
    std::vector<std::vector<std::string>> rows;
    bool everySearch = true;
    int good = 0, total = 0;
    for (const LibraryCase& c : cases) {
        int all = 0, heard = 0;
        for (const LibrarySearch& s : c.searches) {
            all += s.realHeard == settings.terminals ? 1 : 0;
            heard += s.realHeard;
        }
        const Summary time = Summarize([&] {
            std::vector<double> v;
            for (const LibrarySearch& s : c.searches) {
                v.push_back(s.lastRealSeconds);
            }
            return v;
        }());
        const Summary callbacks = Summarize([&] {
            std::vector<double> v;
            for (const LibrarySearch& s : c.searches) {
                v.push_back(static_cast<double>(s.callbacks));
            }
            return v;
        }());
        const std::size_t n = c.searches.size();
        rows.push_back(
            {LibraryLan(c), std::to_string(all) + " of " + std::to_string(n),
             std::to_string(heard) + " of " + std::to_string(n * static_cast<std::size_t>(settings.terminals)),
             Millis(time.median), Millis(time.max), Count(callbacks.median), std::to_string(c.kernelDrops),
             Mib(static_cast<double>(c.residentGrowthKib)),
             c.flood == LibraryFlood::None ? "–" : Count(c.floodPerSecond),
             ToolBeside(c, toolCases, settings.terminals)});
        if (c.flood != LibraryFlood::None && c.rate != 0) {
            everySearch = everySearch && all == static_cast<int>(n);
            good += all;
            total += static_cast<int>(n);
        }
    }
    report.Table({"LAN", "every terminal", "real answers", "time: median", "slowest", "callbacks", "kernel drops",
                  "memory", "flood: datagrams/s", "the tool"},
                 rows);
    report.Verdict("the window's path: every real terminal's answer reaches a callback of " +
                       std::to_string(settings.callbackMs) +
                       " ms in every search under each flood at the rates that are not full",
                   everySearch, std::to_string(good) + " of " + std::to_string(total) + " searches");
}

}  // namespace ostrabel::bench::flood
