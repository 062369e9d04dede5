#include "discovery_report.h"

#include <string>
#include <vector>

#include "stats.h"

namespace ostrabel::bench::discovery {
namespace {

struct Row {
    int complete = 0;
    std::size_t searches = 0;
    Summary distinct, last, dropped;
};

Row Digest(const VariantResults& v, int terminals) {
    Row row;
    row.searches = v.searches.size();
    std::vector<double> distinct, last, dropped;
    for (const auto& s : v.searches) {
        row.complete += s.distinct == terminals ? 1 : 0;
        distinct.push_back(s.distinct);
        dropped.push_back(static_cast<double>(s.dropped));
        if (s.distinct > 0) {
            last.push_back(s.lastSeconds);
        }
    }
    row.distinct = Summarize(distinct);
    row.last = Summarize(last);
    row.dropped = Summarize(dropped);
    return row;
}

std::string Timing(const Scenario& s) {
    return s.jitterMs == 0 ? std::string("at once") : "spread over 0–" + std::to_string(s.jitterMs) + " ms";
}

}  // namespace

void DescribeDiscovery(Report& report, const std::vector<ScenarioResults>& all, const Facts& facts,
                       const Settings& settings) {
    report.Heading("1. Discovery: completeness and time to the last answer");
    report.Paragraph(
        "Each search broadcasts the 11-byte discovery request once; N simulated terminals "
        "answer it, up to 250 from terminal hosts of their own, more from the crowd host whose "
        "one socket answers for every terminal address it carries. *At once*: every terminal "
        "answers as soon as it has read the request (the worst case for the receiver). "
        "*Spread*: each answer waits a random 0 to 50 ms. *Fast* callback: it notes the answer "
        "and returns; *held*: it sleeps " +
        std::to_string(settings.holdMs) +
        " ms at the first answer of a search, as a caller busy with its window would, and the "
        "reference pauses as long at its first answer. *Buffer*: what the library is granted "
        "as root (it asks for 8 MiB and may force it), and what an ordinary user gets on a "
        "stock Debian (net.core.rmem_max 212992, granted as 425 984 bytes; how this is "
        "emulated is under \"What the figures mean\"). The reference is a plain socket with "
        "a recvmmsg loop that asks for the same buffer in the same way. A search ends when all "
        "N have been heard from, or " +
        std::to_string(settings.graceMs) + " ms after the spread (and the hold). " + std::to_string(settings.searches) +
        " searches per receiver, buffer and callback, in blocks of " + std::to_string(settings.block) +
        " that take turns, after one unmeasured search. *Heard*: distinct terminals whose "
        "answer reached the callback (library) or the loop (reference); *last*: from the "
        "request to the last answer handed over, median of the searches; *kernel drops*: datagrams "
        "that the PC host's kernel dropped during a search because the socket's receive buffer "
        "was full (RcvbufErrors), the most in one search.");
    bool allComplete = true, allFast = true;
    std::string incomplete, slowest, pending, why;
    for (const auto& s : all) {
        const int n = s.scenario.terminals;
        const std::string title = "N = " + std::to_string(n) + ", " + Timing(s.scenario);
        if (!s.missing.empty()) {
            pending += (pending.empty() ? "" : "; ") + title;
            why = s.missing;
            continue;
        }
        report.Heading(title + " (" + s.source + ")", 3);
        std::vector<std::vector<std::string>> rows;
        for (Buffer b : kBuffers) {
            for (Callback c : kCallbacks) {
                const VariantResults& lv = s.variants.at({b, c, Receiver::Library});
                const VariantResults& rv = s.variants.at({b, c, Receiver::Reference});
                const Row lib = Digest(lv, n), ref = Digest(rv, n);
                const auto heard = [](const Row& r) {
                    return std::to_string(r.complete) + " / " + std::to_string(r.searches) + " (fewest " +
                           Fixed(r.distinct.min, 0) + ")";
                };
                const std::string granted =
                    lv.bufferGranted == rv.bufferGranted
                        ? std::to_string(lv.bufferGranted)
                        : std::to_string(lv.bufferGranted) + " / " + std::to_string(rv.bufferGranted);
                rows.push_back({Name(b), granted, Name(c), heard(lib), Millis(lib.last.median), heard(ref),
                                Millis(ref.last.median), Ratio(lib.last.median, ref.last.median),
                                Fixed(lib.dropped.max, 0) + " / " + Fixed(ref.dropped.max, 0)});
                if (b != Buffer::Root) {
                    continue;
                }
                const std::string which = title + ", " + Name(c) + " callback";
                if (lib.complete != static_cast<int>(lib.searches)) {
                    allComplete = false;
                    incomplete += (incomplete.empty() ? "" : "; ") + which + ": fewest " + Fixed(lib.distinct.min, 0);
                }
                const double ratio = ref.last.median > 0 ? lib.last.median / ref.last.median : 0;
                if (ratio > 1.5) {
                    allFast = false;
                    slowest += (slowest.empty() ? "" : "; ") + which + ": " + Fixed(ratio, 2) + "×";
                }
            }
        }
        report.Table({"buffer", "granted (bytes)", "callback", "library: searches with N of N", "library: last",
                      "reference: searches with N of N", "reference: last", "last: library / reference",
                      "kernel drops, most: library / reference"},
                     rows);
    }
    if (!pending.empty()) {
        report.Paragraph("**Not measured:** " + pending + ": " + why + ".");
    }
    report.Verdict(
        "the library's callback hears N of N in every search, at once and spread, "
        "fast and held callback, as root",
        allComplete && pending.empty(), pending.empty() ? incomplete : "some N not measured");
    report.Verdict(
        "time to the last answer within 1.5 × the recvmmsg reference's (medians, as "
        "root) at every N",
        allFast && pending.empty(), pending.empty() ? slowest : "some N not measured");
    const Summary listen = Summarize(facts.listenSeconds);
    report.Paragraph("StartServerListen returned after " + Millis(listen.median) + " (median of " +
                     std::to_string(listen.count) + " starts, longest " + Millis(listen.max) +
                     "): its one-second settling sleep is part of every start.");
}

}  // namespace ostrabel::bench::discovery
