// The tool on a flooded LAN: `ostrabel search` while four hosts answer it
// with fresh MACs, and `ostrabel set-server` while four hosts send refusals
// and the terminal accepts after a delay, each flood at the fault tests' rate
// and as fast as the hosts can send, beside the same command on the quiet LAN
// (the real terminals alone).  Then the window's path under the same floods
// and under forged senders: searches through the library's exports in this
// process, with a discovery callback that takes as long as a window's may,
// and how many of the real terminals' answers reach it.  For each run: its time from spawn to exit, its
// peak resident memory, and what it said (the terminals listed, the frames it
// dropped, whether the answer counted) beside what the kernel dropped.  The
// tool runs in the PC host as root, as the fault tests run it, so that its
// socket takes in as much of a flood as the machine delivers.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "answering_terminals.h"
#include "child_process.h"
#include "flood.h"
#include "flood_report.h"
#include "flood_results.h"
#include "library_session.h"
#include "src/platform/owner_loop.h"
#include "wire/frame.h"
#include "options.h"
#include "ostrabel/ostrabel.h"
#include "process_meter.h"
#include "report.h"
#include "udp_drops.h"
#include "virtual_lan.h"

namespace {

using namespace ostrabel::bench;
using namespace ostrabel::bench::flood;
using ostrabel::test::Bytes;
using ostrabel::test::ChildProcess;
using ostrabel::test::Flood;
using ostrabel::test::Flooders;
using ostrabel::test::VirtualLan;
using std::chrono::milliseconds;

constexpr int kFramesPerDatagram = 80;
// A search answer: the command byte and a MAC.
constexpr std::size_t kAnswerFrameSize = ostrabel::frame::FrameSizeForLength(1 + 6);

// A flooding host's datagrams: search answers whose MACs none of its
// datagrams carried before.  The MAC is locally administered, with the host
// in its first byte (so that hosts never share one) and a count in its last
// four: 80 frames a datagram, some 50 million datagrams before a MAC comes
// again.  The datagram is rewritten in place, so that making it costs the
// sending thread little beside the send.
Flood::Maker FreshMacs(int host) {
    return [host, datagram = Bytes(kFramesPerDatagram * kAnswerFrameSize)](long n) mutable {
        for (int i = 0; i < kFramesPerDatagram; ++i) {
            const auto count = static_cast<std::uint32_t>(n) * kFramesPerDatagram + static_cast<std::uint32_t>(i);
            const std::uint8_t mac[6] = {static_cast<std::uint8_t>(0x02 | (host & 0x3F) << 2),
                                         0xF1,
                                         static_cast<std::uint8_t>(count >> 24),
                                         static_cast<std::uint8_t>(count >> 16),
                                         static_cast<std::uint8_t>(count >> 8),
                                         static_cast<std::uint8_t>(count)};
            ostrabel::frame::BuildFrame(
                CmdDiscover, mac,
                std::span(datagram).subspan(static_cast<std::size_t>(i) * kAnswerFrameSize, kAnswerFrameSize));
        }
        return datagram;
    };
}

// The status flood's one datagram: 80 refusals of the set-server command.
Bytes Refusals() {
    Bytes datagram;
    for (int i = 0; i < kFramesPerDatagram; ++i) {
        const Bytes refusal = ostrabel::frame::BuildFrame(CmdSetServerAddress, Bytes{9});
        datagram.insert(datagram.end(), refusal.begin(), refusal.end());
    }
    return datagram;
}

// The whole numbers that stand just before each `marker` in `text`, summed:
// "1200 frame(s) dropped in a flood" gives 1200.
long NumbersBefore(const std::string& text, const std::string& marker) {
    long total = 0;
    for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
        std::size_t begin = at;
        while (begin > 0 && text[begin - 1] >= '0' && text[begin - 1] <= '9') {
            --begin;
        }
        total += std::atol(text.c_str() + begin);
    }
    return total;
}

// The list's last line, "N terminals found in R rounds": N and R.
void ReadListEnd(const std::string& out, ToolRun& run) {
    const std::size_t at = out.rfind(" found in ");
    if (at == std::string::npos) {
        return;
    }
    const std::size_t line = out.rfind('\n', at);
    run.listed = std::atoi(out.c_str() + (line == std::string::npos ? 0 : line + 1));
    run.rounds = std::atoi(out.c_str() + at + 10);
}

// How many of `real` (addresses) begin a line of the list.
int RealListed(const std::string& out, const std::set<std::string>& real) {
    std::set<std::string> seen;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        const std::string address = line.substr(0, line.find(' '));
        if (real.count(address) != 0) {
            seen.insert(address);
        }
    }
    return static_cast<int>(seen.size());
}

std::string LoadAverage() {
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// What the real terminals' answers to the window's path did: the library's
// discovery callback notes each real sender's first answer since the
// request, and then takes its time, as a window's callback may.
struct Heard {
    std::mutex mutex;
    std::set<std::string> real;
    std::map<std::string, double> realAt;  // seconds from the request
    long callbacks = 0;
    double began = 0;
    std::chrono::microseconds delay{0};
};
Heard g_heard;

void OSTRABEL_CALL SlowCallback(const DatagramRecord* record, std::int32_t) {
    std::chrono::microseconds delay;
    {
        std::lock_guard lock(g_heard.mutex);
        ++g_heard.callbacks;
        const std::string from(record->address, strnlen(record->address, sizeof record->address));
        if (g_heard.real.count(from) != 0 && g_heard.realAt.count(from) == 0) {
            g_heard.realAt[from] = MonotonicSeconds() - g_heard.began;
        }
        delay = g_heard.delay;
    }
    std::this_thread::sleep_for(delay);
}

class Bench {
public:
    Bench(const Options& options)
        : options_(options), terminals_(options.Integer("terminals")), lan_(terminals_ + kFloodHosts) {
        lan_.EnterPc();
        ostrabel::test::RequireTestNamespace();
        for (int i = 1; i <= terminals_; ++i) {
            real_.insert(VirtualLan::terminalAddress(i));
        }
        for (int host = terminals_ + 1; host <= terminals_ + kFloodHosts; ++host) {
            floodHosts_.push_back(host);
        }
        char folder[] = "/tmp/ostrabel-flood-XXXXXX";
        if (::mkdtemp(folder) == nullptr) {
            throw std::runtime_error("cannot make a folder for the peak memory");
        }
        folder_ = folder;
        peakFile_ = folder_ + "/peak";
    }
    ~Bench() { ::rmdir(folder_.c_str()); }
    Bench(const Bench&) = delete;
    Bench& operator=(const Bench&) = delete;

    // Runs `args` of the tool in the PC host, with `flood` (when it makes
    // one) sending from just before the spawn until the tool has ended.
    ToolRun Run(const std::vector<std::string>& args, const std::function<std::unique_ptr<Flooders>()>& flood) {
        const std::unique_ptr<Flooders> flooders = flood ? flood() : nullptr;
        if (flooders) {
            // The flood is under way when the tool starts.
            std::this_thread::sleep_for(milliseconds(200));
        }
        std::vector<std::string> argv = {options_.Text("tool")};
        argv.insert(argv.end(), args.begin(), args.end());
        const long sentBefore = flooders ? flooders->sent() : 0;
        const long kernelBefore = ReceiveBufferDrops();
        const Started started = Start(argv);
        const long kernelDrops = ReceiveBufferDrops() - kernelBefore;
        ToolRun result;
        result.exit = started.exit;
        result.seconds = started.seconds;
        result.peakKib = started.peakKib;
        result.kernelDrops = kernelDrops;
        if (flooders) {
            result.floodPerSecond = static_cast<double>(flooders->sent() - sentBefore) / result.seconds;
            flooders->Stop();
        }
        ReadListEnd(started.out, result);
        result.realListed = RealListed(started.out, real_);
        result.dropped = NumbersBefore(started.err, " frame(s) dropped in a flood");
        result.notKept = NumbersBefore(started.err, " answer(s) of further addresses and MACs were not kept");
        result.accepted = result.exit == 0 && started.out.find("  accepted\n") != std::string::npos;
        if (options_.Integer("show-errors") != 0) {
            std::fprintf(stderr, "flood: `ostrabel %s`: exit %d, %d listed; its error output:\n%s",
                         args.front().c_str(), result.exit, result.listed, started.err.c_str());
        } else if (result.exit != 0) {
            std::fprintf(stderr, "flood: `ostrabel %s` ended with %d: %s\n", args.front().c_str(), result.exit,
                         started.err.substr(0, 500).c_str());
        }
        // What is still on its way from the flood reaches nobody's run.
        std::this_thread::sleep_for(milliseconds(300));
        return result;
    }

    // `searches` searches through the library's exports (open and
    // listening, with SlowCallback), each waiting `wait` at most for every
    // real terminal, while `flood` (when it makes one) runs for all of them.
    LibraryCase Library(LibraryFlood kind, long rate, int searches, milliseconds wait,
                        const std::function<std::unique_ptr<Flooders>()>& flood) {
        LibraryCase result;
        result.flood = kind;
        result.rate = rate;
        const std::unique_ptr<Flooders> flooders = flood ? flood() : nullptr;
        if (flooders) {
            LibrarySession::RunLoopFor(milliseconds(200));  // under way before the first search
        }
        const long residentBefore = ResidentKib();
        const long kernelBefore = ReceiveBufferDrops();
        const long sentBefore = flooders ? flooders->sent() : 0;
        const double began = MonotonicSeconds();
        for (int i = 0; i < searches; ++i) {
            result.searches.push_back(LibrarySearchOnce(wait));
        }
        result.kernelDrops = ReceiveBufferDrops() - kernelBefore;
        result.residentGrowthKib = ResidentKib() - residentBefore;
        if (flooders) {
            result.floodPerSecond = static_cast<double>(flooders->sent() - sentBefore) / (MonotonicSeconds() - began);
            flooders->Stop();
        }
        // What is still on its way from the flood reaches no other case.
        LibrarySession::RunLoopFor(milliseconds(500));
        return result;
    }

    // The peak of a program that needs next to no memory, started the same
    // way: what the starter adds to every peak at most.
    long floorKib() { return Start({"/bin/true"}).peakKib; }

    std::unique_ptr<Flooders> freshMacs(long perSecond) const {
        return std::make_unique<Flooders>(lan_, floodHosts_, FreshMacs, perSecond, limit());
    }

    std::unique_ptr<Flooders> refusals(long perSecond) const {
        return std::make_unique<Flooders>(lan_, floodHosts_, std::vector<Bytes>{Refusals()}, perSecond, limit());
    }

    std::unique_ptr<Flooders> forgedSenders(long perSecond) const {
        return std::make_unique<Flooders>(lan_, floodHosts_, FreshMacs, perSecond, limit(), Flooders::Senders::Forged);
    }

    const std::set<std::string>& real() const { return real_; }

    const VirtualLan& lan() const { return lan_; }
    int terminals() const { return terminals_; }

private:
    struct Started {
        int exit = -1;
        double seconds = 0;
        long peakKib = 0;
        std::string out, err;
    };

    // Starts `argv` in the PC host through the peak-memory program, reads
    // its output and error output, and waits for its end.
    Started Start(const std::vector<std::string>& argv) {
        std::vector<std::string> measured = {options_.Text("peak-memory"), peakFile_};
        measured.insert(measured.end(), argv.begin(), argv.end());
        ostrabel::test::RequireTestNamespace();
        Started started;
        const double began = MonotonicSeconds();
        ChildProcess child(
            measured,
            {.input = ostrabel::test::Stream::File, .inputPath = "/dev/null", .errors = ostrabel::test::Stream::Pipe});
        child.ReadToEnd(&started.out, &started.err);
        started.exit = child.Wait();
        started.seconds = MonotonicSeconds() - began;
        std::ifstream peak(peakFile_);
        if (!(peak >> started.peakKib)) {
            throw std::runtime_error("no peak memory from " + options_.Text("peak-memory") + ": " + started.err);
        }
        std::remove(peakFile_.c_str());
        return started;
    }

    // One search of the window's path: the request, then the owner
    // thread's loop until every real terminal's answer has reached the
    // callback or `wait` has passed.
    static LibrarySearch LibrarySearchOnce(milliseconds wait) {
        {
            std::lock_guard lock(g_heard.mutex);
            g_heard.realAt.clear();
            g_heard.callbacks = 0;
            g_heard.began = MonotonicSeconds();
        }
        const auto request = kDiscoveryRequest;
        if (WriteTcpData(request.data(), static_cast<std::int32_t>(request.size())) == 0) {
            throw std::runtime_error("WriteTcpData refused the search request");
        }
        ostrabel::owner_loop::RunUntil(
            [] {
                std::lock_guard lock(g_heard.mutex);
                return g_heard.realAt.size() == g_heard.real.size();
            },
            wait);
        std::lock_guard lock(g_heard.mutex);
        LibrarySearch search;
        search.realHeard = static_cast<int>(g_heard.realAt.size());
        search.callbacks = g_heard.callbacks;
        search.lastRealSeconds = std::chrono::duration<double>(wait).count();
        if (g_heard.realAt.size() == g_heard.real.size()) {
            search.lastRealSeconds = 0;
            for (const auto& [sender, at] : g_heard.realAt) {
                search.lastRealSeconds = std::max(search.lastRealSeconds, at);
            }
        }
        return search;
    }

    // The most that a flood lasts, whatever the tool does.
    milliseconds limit() const { return milliseconds(options_.Integer("flood-limit-ms")); }

    const Options& options_;
    int terminals_;
    VirtualLan lan_;
    std::set<std::string> real_;
    std::vector<int> floodHosts_;
    std::string folder_, peakFile_;
};

}  // namespace

int main(int argc, char** argv) {
    try {
        const Options options(argc, argv,
                              {{"terminals", "5"},
                               {"runs", "10"},
                               {"fresh-mac-rates", "4000,0"},
                               {"refusal-rates", "1000,0"},
                               {"delay-ms", "500"},
                               {"flood-limit-ms", "60000"},
                               {"tool", ostrabel::test::BesideThisProgram("ostrabel")},
                               {"peak-memory", ostrabel::test::BesideThisProgram("ostrabel_bench_peak_memory")},
                               {"show-errors", "0"},
                               {"forged-rates", "50"},
                               {"callback-ms", "2"},
                               {"library-wait-ms", "3000"},
                               {"out", ""}});
        const int runs = options.Integer("runs");
        if (options.Integer("terminals") < 1 || options.Integer("terminals") > kMostTerminalHosts - kFloodHosts) {
            throw std::invalid_argument("--terminals takes 1 to " + std::to_string(kMostTerminalHosts - kFloodHosts));
        }
        Bench bench(options);
        const auto none = std::function<std::unique_ptr<Flooders>()>();

        // Each command on the quiet LAN, then under its flood at each rate;
        // the runs of all of them alternate.
        const auto measure = [&](Command command, const std::vector<std::string>& args, const std::vector<int>& rates,
                                 const std::function<std::unique_ptr<Flooders>(long)>& flood) {
            std::vector<Case> cases = {{command, false, 0, {}}};
            for (const int rate : rates) {
                cases.push_back({command, true, rate, {}});
            }
            for (int i = 0; i < runs; ++i) {
                cases[0].runs.push_back(bench.Run(args, none));
                for (std::size_t r = 0; r < rates.size(); ++r) {
                    const long rate = rates[r];
                    cases[r + 1].runs.push_back(bench.Run(args, [&flood, rate] { return flood(rate); }));
                }
            }
            return cases;
        };
        std::vector<Case> cases;
        {
            std::fprintf(stderr, "flood: search, %d runs on each LAN\n", runs);
            const AnsweringTerminals terminals(bench.lan(), bench.terminals(), {});
            cases = measure(Command::Search, {"search"}, options.Integers("fresh-mac-rates"),
                            [&bench](long rate) { return bench.freshMacs(rate); });
        }
        {
            std::fprintf(stderr, "flood: set-server, %d runs on each LAN\n", runs);
            const AnsweringTerminals terminals(bench.lan(), bench.terminals(), {"--delay", options.Text("delay-ms")});
            const std::vector<std::string> setServer = {"set-server",
                                                        "--mac",
                                                        ostrabel::test::SimulatedTerminals::mac(1),
                                                        "--ip",
                                                        VirtualLan::terminalAddress(1),
                                                        "--address",
                                                        VirtualLan::pcAddress(),
                                                        "--port",
                                                        "7000"};
            const std::vector<Case> more = measure(Command::SetServer, setServer, options.Integers("refusal-rates"),
                                                   [&bench](long rate) { return bench.refusals(rate); });
            cases.insert(cases.end(), more.begin(), more.end());
        }

        // The window's path: the library in this process, its callback as
        // slow as a window's may be, under each flood for all its searches.
        std::vector<LibraryCase> library;
        {
            std::fprintf(stderr, "flood: the window's path, %d searches on each LAN\n", runs);
            const AnsweringTerminals terminals(bench.lan(), bench.terminals(), {});
            g_heard.real = bench.real();
            g_heard.delay = std::chrono::milliseconds(options.Integer("callback-ms"));
            LibrarySession session(&SlowCallback);
            session.Listen();
            ConnectTcpTerminal("0.0.0.0", kLinkPort);
            const milliseconds wait(options.Integer("library-wait-ms"));
            library.push_back(bench.Library(LibraryFlood::None, 0, runs, wait, none));
            const auto under = [&](LibraryFlood kind, const std::string& rates,
                                   const std::function<std::unique_ptr<Flooders>(long)>& flood) {
                for (const int rate : options.Integers(rates)) {
                    library.push_back(bench.Library(kind, rate, runs, wait, [&flood, rate] { return flood(rate); }));
                }
            };
            under(LibraryFlood::FreshMacs, "fresh-mac-rates", [&bench](long rate) { return bench.freshMacs(rate); });
            under(LibraryFlood::ForgedSenders, "forged-rates",
                  [&bench](long rate) { return bench.forgedSenders(rate); });
            under(LibraryFlood::Refusals, "refusal-rates", [&bench](long rate) { return bench.refusals(rate); });
        }

        Settings settings;
        settings.runs = runs;
        settings.terminals = bench.terminals();
        settings.floodHosts = kFloodHosts;
        settings.framesPerDatagram = kFramesPerDatagram;
        settings.delayMs = options.Integer("delay-ms");
        settings.boundKib = kStatedBoundKib;
        settings.floorKib = bench.floorKib();
        settings.processors = static_cast<int>(::sysconf(_SC_NPROCESSORS_ONLN));
        settings.loadAverage = LoadAverage();
        settings.callbackMs = options.Integer("callback-ms");
        settings.libraryWaitMs = options.Integer("library-wait-ms");
        Report report;
        DescribeFlood(report, cases, settings);
        DescribeLibrary(report, library, cases, settings);
        report.Save(options.Text("out"));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "flood_bench: %s\n", e.what());
        return 1;
    }
}
