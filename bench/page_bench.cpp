// The site page on 10 000 terminals: `ostrabel serve` in the PC host of a
// LAN whose crowd host plays N terminals, the page in Debian's chromium
// (page_bench.mjs, through playwright-core), beside the tool's own search in
// the same run.  Figures: the page's search from the click to "N terminals"
// at the search's end against `ostrabel search` from spawn to exit; the
// longest frame while the list of N scrolls and is filtered; the server's CPU
// while it idles with the page open; its peak memory once four hosts have
// flooded a search of the page with fresh MACs, against the tool's stated
// bound.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "answering_terminals.h"
#include "child_process.h"
#include "flood.h"
#include "flood_results.h"
#include "options.h"
#include "process_meter.h"
#include "report.h"
#include "simulated_terminal.h"
#include "stats.h"
#include "virtual_lan.h"

namespace {

using namespace ostrabel::bench;
using ostrabel::bench::flood::kFloodHosts;
using ostrabel::bench::flood::kStatedBoundKib;
using ostrabel::test::BesideThisProgram;
using ostrabel::test::ChildProcess;
using ostrabel::test::Flooders;
using ostrabel::test::Stream;
using ostrabel::test::VirtualLan;
using std::chrono::milliseconds;

// Datagrams a second from each flooding host, 80 fresh MACs each.
constexpr long kFloodRate = 2000;
constexpr int kServePort = 5080;

// The tool's own search, from spawn to exit, and the lines it listed.  The
// server records into no inventory, so neither does the tool here; this also
// keeps the store's notes (known terminals that did not answer) out of the
// lines counted, and the harness's terminals out of root's own store.
struct ToolRun {
    double seconds = 0;
    int listed = 0;
    int exit = 0;
};

ToolRun RunToolSearch(const std::string& tool) {
    const double start = MonotonicSeconds();
    ChildProcess child({tool, "search", "--format", "csv", "--no-inventory"}, {.errors = Stream::SameAsOutput});
    ToolRun run;
    std::string output;
    child.ReadToEnd(&output);
    run.exit = child.Wait();
    run.seconds = MonotonicSeconds() - start;
    for (std::size_t at = 0; (at = output.find('\n', at)) != std::string::npos; ++at) {
        ++run.listed;
    }
    run.listed -= 1;  // the header
    return run;
}

// VmHWM of another process, in KiB; -1 when it cannot be read.
long PeakResidentKibOf(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

// The server in the PC host with a token of this run; its login address.
class Server {
public:
    explicit Server(const std::string& tool) {
        char folder[] = "/tmp/ostrabel-page-bench-XXXXXX";
        if (::mkdtemp(folder) == nullptr) {
            throw std::runtime_error("cannot make a folder for the token");
        }
        folder_ = folder;
        const std::string tokenFile = folder_ + "/token";
        std::string token;
        {
            std::ifstream random("/dev/urandom", std::ios::binary);
            static constexpr char kHex[] = "0123456789abcdef";
            for (int i = 0; i < 32; ++i) {
                const int byte = random.get();
                token += kHex[(byte >> 4) & 15];
                token += kHex[byte & 15];
            }
        }
        {
            // The server takes a token file that only its owner may read.
            const mode_t mask = ::umask(077);
            std::ofstream(tokenFile) << token << "\n";
            ::umask(mask);
        }
        const std::string address = "http://127.0.0.1:" + std::to_string(kServePort) + "/";
        child_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{tool, "serve", "--listen", "127.0.0.1:" + std::to_string(kServePort),
                                     "--token-file", tokenFile},
            ostrabel::test::SpawnOptions{.errors = Stream::SameAsOutput});
        // With a token file the server prints its address, not the token.
        for (std::string said;;) {
            const auto line = child_->ReadLine(milliseconds(10000));
            if (!line) {
                throw std::runtime_error("ostrabel serve printed no address; it said: " + said);
            }
            said += *line + "\n";
            if (line->find(address) != std::string::npos) {
                url_ = address + "login?token=" + token;
                break;
            }
        }
    }
    ~Server() {
        child_->Terminate();
        std::remove((folder_ + "/token").c_str());
        ::rmdir(folder_.c_str());
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    const std::string& url() const { return url_; }
    int pid() const { return child_->pid(); }

private:
    std::string folder_;
    std::string url_;
    std::unique_ptr<ChildProcess> child_;
};

// A program by its name on PATH, as a shell finds it; the name itself when
// it holds a slash.
std::string OnPath(const std::string& name) {
    if (name.find('/') != std::string::npos) {
        return name;
    }
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    for (std::size_t start = 0; start <= dirs.size();) {
        const std::size_t end = std::min(dirs.find(':', start), dirs.size());
        const std::string candidate = dirs.substr(start, end - start) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = end + 1;
    }
    throw std::runtime_error(name + " is not on PATH (scripts/install-deps installs nodejs)");
}

double Number(const ostrabel::test::JsonValue& object, const std::string& key) { return object.numberOr(key, -1); }

}  // namespace

int main(int argc, char** argv) {
    try {
        const Options options(argc, argv,
                              {{"terminals", "10000"},
                               {"searches", "5"},
                               {"tool-runs", "5"},
                               {"idle-ms", "10000"},
                               {"tool", BesideThisProgram("ostrabel")},
                               {"node", "node"},
                               {"script", std::string(OSTRABEL_SOURCE_DIR) + "/bench/page_bench.mjs"},
                               {"out", ""}});
        const int n = options.Integer("terminals");
        ostrabel::test::LanLayout layout = LayoutFor({n});
        layout.terminals = std::max(layout.terminals, kFloodHosts);
        VirtualLan lan(layout);
        lan.EnterPc();
        ostrabel::test::RequireTestNamespace();
        AnsweringTerminals terminals(lan, n, {});

        // The tool first, while no server holds the link.
        std::fprintf(stderr, "page: ostrabel search, N = %d\n", n);
        RunToolSearch(options.Text("tool"));
        std::vector<double> tool;
        int toolComplete = 0;
        for (int i = 0; i < options.Integer("tool-runs"); ++i) {
            const ToolRun run = RunToolSearch(options.Text("tool"));
            tool.push_back(run.seconds);
            toolComplete += run.exit == 0 && run.listed == n ? 1 : 0;
        }

        std::fprintf(stderr, "page: ostrabel serve and the page, N = %d\n", n);
        const std::string node = OnPath(options.Text("node"));
        const Server server(options.Text("tool"));
        ChildProcess browser({node, options.Text("script"), server.url(), std::to_string(n), options.Text("searches"),
                              options.Text("idle-ms")});
        const auto line = browser.ReadLine(milliseconds(600000));
        if (!line) {
            std::string errors;
            browser.ReadToEnd(nullptr, &errors);
            throw std::runtime_error("the page's harness gave no figures: " + errors);
        }
        const ostrabel::test::JsonValue figures = ostrabel::test::ParseJson(*line);
        // The page stays open while the server idles.
        const double idleStart = MonotonicSeconds(), cpuStart = ProcessCpuSecondsOf(server.pid());
        std::this_thread::sleep_for(milliseconds(options.Integer("idle-ms")));
        const double idleCpu =
            (ProcessCpuSecondsOf(server.pid()) - cpuStart) / (MonotonicSeconds() - idleStart) * 100.0;
        browser.Finish(milliseconds(60000));

        // A search of the page while four hosts flood fresh MACs.
        std::vector<int> hosts;
        for (int h = 1; h <= kFloodHosts; ++h) {
            hosts.push_back(h);
        }
        long floodSent = 0;
        {
            Flooders flood(
                lan, hosts, [](int host) { return ostrabel::test::FreshMacAnswers(host); }, kFloodRate,
                milliseconds(20000));
            ChildProcess flooded({node, options.Text("script"), server.url(), std::to_string(n), "1", "0", "flooded"});
            flooded.ReadLine(milliseconds(120000));
            flooded.Finish(milliseconds(60000));
            floodSent = flood.sent();
            flood.Stop();
        }
        const long peakKib = PeakResidentKibOf(server.pid());

        std::vector<double> page;
        for (const auto& value : figures.Find("searches")->array) {
            page.push_back(value.number / 1000.0);
        }
        const ostrabel::test::JsonValue& scroll = *figures.Find("scroll");
        const ostrabel::test::JsonValue& filter = *figures.Find("filter");
        const Summary t = Summarize(tool), p = Summarize(page);
        const double worstFrame = std::max({Number(scroll, "worstGap"), Number(scroll, "longest"),
                                            Number(filter, "worstGap"), Number(filter, "longest")});

        Report report;
        report.Heading("The site page", 3);
        report.Paragraph(
            "`ostrabel serve` on 127.0.0.1 in the PC host, the page in Debian's chromium (headless, through "
            "playwright-core) in the same host; the N terminals (the crowd host) answer every request at once. "
            "*Tool*: `ostrabel search --format csv --no-inventory` (the server records into no inventory) from spawn "
            "to exit, as root, before the server starts. "
            "*Page*: from the click on Search to the search's end (its line among the answers) with the count "
            "showing \"N terminals\", timed in the page. *Frames*: the longest gap between two animation frames "
            "and the longest long animation frame that chromium reports, while the list of N scrolls a screen a "
            "frame from top to bottom and jumps 200 times, and while the filter is typed a digit at a time down "
            "to one MAC and cleared again. *Idle*: the server's CPU over " +
            Fixed(options.Integer("idle-ms") / 1000.0, 0) +
            " s with the page open and nothing to do. *Memory*: the server's peak resident size after a search "
            "of the page while four hosts flooded " +
            std::to_string(kFloodRate) + " datagrams a second each of 80 fresh MACs (" + std::to_string(floodSent) +
            " datagrams).");
        report.Table(
            {"N", "tool search (median, max)", "page search (median, max)", "ratio of medians", "rows in the document",
             "longest frame", "long frames", "idle CPU", "peak memory"},
            {{std::to_string(n), Millis(t.median) + ", " + Millis(t.max), Millis(p.median) + ", " + Millis(p.max),
              Ratio(p.median, t.median), Fixed(figures.numberOr("rows", -1), 0), Fixed(worstFrame, 1) + " ms",
              Fixed(Number(scroll, "longFrames") + Number(filter, "longFrames"), 0), Fixed(idleCpu, 3) + " %",
              Fixed(static_cast<double>(peakKib) / 1024.0, 1) + " MiB"}});
        const bool searchMet = toolComplete == static_cast<int>(tool.size()) && p.median <= 1.5 * t.median;
        report.Verdict("the page's search within 1.5 × the tool's own (medians)", searchMet,
                       Ratio(p.median, t.median) + ", the tool complete in " + std::to_string(toolComplete) + " of " +
                           std::to_string(tool.size()) + " runs");
        report.Verdict("no frame over 50 ms while the list of N scrolls and filters", worstFrame <= 50,
                       Fixed(worstFrame, 1) + " ms");
        report.Verdict("the server idle under 0.1 % of a core", idleCpu < 0.1, Fixed(idleCpu, 3) + " %");
        report.Verdict("the server's memory under the tool's stated bound (256 MiB) on the flooded LAN",
                       peakKib > 0 && peakKib < kStatedBoundKib,
                       Fixed(static_cast<double>(peakKib) / 1024.0, 1) + " MiB");
        report.Save(options.Text("out"));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "page: %s\n", e.what());
        return 1;
    }
}
