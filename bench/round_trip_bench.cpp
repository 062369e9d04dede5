// Command round trip: SendCommand to one simulated terminal that answers at
// once, against a raw UDP request and reply between the same two hosts (the
// same frame broadcast with one sendto, the reply taken with one recvmmsg).
// Both need port 5002 of the PC host, so they take turns in blocks.
//
// The library's exchange has two thread hand-overs that a raw exchange has
// not: the owner thread queues the frame for the send thread, and the receive
// thread posts the reply to the owner thread's GLib loop; and the PC's own
// broadcast wakes the receive thread once more.  This harness counts the extra
// thread runs with the scheduler's figures, times one hand-over with a relay
// in the same run, and reports the target as 1.3 × the raw round trip plus
// their product.
#include <arpa/inet.h>
#include <dirent.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "frame.h"
#include "link_session.h"
#include "options.h"
#include "process_meter.h"
#include "raw_endpoint.h"
#include "report.h"
#include "simulated_terminal.h"
#include "stats.h"
#include "virtual_lan.h"
#include "wake_latency.h"

namespace {

using namespace ostrabel::bench;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kPcAddress = 0xC6120001u;  // 198.18.0.1
// The mode command, "client": one data byte; every terminal on the target
// port answers it with status 8.
constexpr std::uint8_t kModeData[1] = {0x00};

struct Exchanges {
    std::vector<double> seconds;
    int failures = 0;  // no reply, or a status other than 8
    // Over all exchanges, this process and the terminal's together.
    double runQueueWait = 0;
    long timesScheduled = 0;
    int measured = 0;
};

// Adds what the scheduler did for this process and the terminal's during
// `body` to `out`.
template <typename Body>
void Observe(pid_t terminal, Exchanges& out, Body&& body) {
    const auto self0 = SchedulerFiguresOf(::getpid());
    const auto term0 = SchedulerFiguresOf(terminal);
    body();
    const auto self1 = SchedulerFiguresOf(::getpid());
    const auto term1 = SchedulerFiguresOf(terminal);
    out.runQueueWait += (self1.runQueueWaitSeconds - self0.runQueueWaitSeconds) +
                        (term1.runQueueWaitSeconds - term0.runQueueWaitSeconds);
    out.timesScheduled += (self1.timesScheduled - self0.timesScheduled) +
                          (term1.timesScheduled - term0.timesScheduled);
}

void LibraryBlock(LinkSession& link, pid_t terminal, int warmup, int count, Exchanges& out) {
    link.listen();
    ConnectTcpTerminal(ostrabel::test::VirtualLan::terminalAddress(1).c_str(), kLinkPort);
    auto exchange = [] {
        const auto begin = Clock::now();
        const std::int32_t status = SendCommand(CmdSetMode, kModeData, 1, nullptr, 0);
        return std::make_pair(status, std::chrono::duration<double>(Clock::now() - begin).count());
    };
    for (int i = 0; i < warmup; ++i) {
        exchange();
    }
    // Observed while the library's threads still exist: their figures go
    // with them when they end.
    Observe(terminal, out, [&] {
        for (int i = 0; i < count; ++i) {
            const auto [status, took] = exchange();
            if (status != StatusSuccess) {
                ++out.failures;
            } else {
                out.seconds.push_back(took);
            }
        }
    });
    out.measured += count;
    link.stop();
}

void RawBlock(pid_t terminal, int warmup, int count, Exchanges& out) {
    RawEndpoint endpoint(kLinkPort, 1 << 20);
    const std::vector<std::uint8_t> frame = ostrabel::frame::BuildFrame(CmdSetMode, kModeData);
    auto exchange = [&] {
        const auto begin = Clock::now();
        endpoint.broadcast(frame, kLinkPort);
        int status = -1;
        endpoint.receiveUntil(begin + std::chrono::seconds(5), [&](const RawDatagram& datagram) {
            if (ntohl(datagram.sender.s_addr) == kPcAddress) {
                return true;  // our own broadcast
            }
            ostrabel::frame::WalkFrames(datagram.bytes, [&](std::span<const std::uint8_t> reply) {
                if (reply[ostrabel::frame::kCommandOffset] != CmdDiscover && status < 0) {
                    status = reply[ostrabel::frame::kDataOffset];
                }
                return status < 0;
            });
            return status < 0;
        });
        return std::make_pair(status, std::chrono::duration<double>(Clock::now() - begin).count());
    };
    for (int i = 0; i < warmup; ++i) {
        exchange();
    }
    Observe(terminal, out, [&] {
        for (int i = 0; i < count; ++i) {
            const auto [status, took] = exchange();
            if (status != StatusSuccess) {
                ++out.failures;
            } else {
                out.seconds.push_back(took);
            }
        }
    });
    out.measured += count;
}

// Puts every thread of `pid` on the processors of `mask`.
void SetAffinityOfProcess(pid_t pid, const cpu_set_t& mask) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    if (DIR* dir = ::opendir(tasks.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] != '.') {
                ::sched_setaffinity(static_cast<pid_t>(std::atoi(entry->d_name)), sizeof mask, &mask);
            }
        }
        ::closedir(dir);
    }
}

// While it lives, the terminal runs on one processor and the calling thread
// (with the library threads that it starts) on all the others: as if the
// terminal were the device of its own that a real terminal is.
class SeparateProcessors {
public:
    explicit SeparateProcessors(pid_t terminal) : terminal_(terminal) {
        ::sched_getaffinity(0, sizeof all_, &all_);
        std::size_t last = 0;
        for (std::size_t cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &all_)) {
                last = cpu;
            }
        }
        cpu_set_t terminalMask, pcMask = all_;
        CPU_ZERO(&terminalMask);
        CPU_SET(last, &terminalMask);
        CPU_CLR(last, &pcMask);
        possible_ = CPU_COUNT(&all_) >= 2;
        if (possible_) {
            SetAffinityOfProcess(terminal_, terminalMask);
            ::sched_setaffinity(0, sizeof pcMask, &pcMask);
        }
    }
    ~SeparateProcessors() {
        if (possible_) {
            SetAffinityOfProcess(terminal_, all_);
            ::sched_setaffinity(0, sizeof all_, &all_);
        }
    }
    SeparateProcessors(const SeparateProcessors&) = delete;
    SeparateProcessors& operator=(const SeparateProcessors&) = delete;
    bool possible() const { return possible_; }

private:
    pid_t terminal_;
    cpu_set_t all_{};
    bool possible_ = false;
};

struct Comparison {
    Exchanges library, raw;
    std::vector<double> relay;  // hand-over round trips, timed between the blocks
};

// The relay takes its turn between the blocks too: how fast a sleeping thread
// wakes depends on how busy the machine is at that moment, and on a virtual
// machine an idle processor wakes more slowly than a busy one.
Comparison Compare(pid_t terminal, int total, int block, int warmup, int relaySamples) {
    Comparison c;
    LinkSession link(nullptr);
    const int blocks = (total + block - 1) / block;
    for (int done = 0; done < total; done += block) {
        const int now = std::min(block, total - done);
        LibraryBlock(link, terminal, warmup, now, c.library);
        const std::size_t before = c.raw.seconds.size();
        RawBlock(terminal, warmup, now, c.raw);
        // Between its hand-overs the relay sleeps as long as a raw exchange
        // of the block just run took: that long the library's threads sleep
        // while the frame and its reply are on the way.
        const Summary rawBlock = Summarize(std::vector<double>(
            c.raw.seconds.begin() + static_cast<std::ptrdiff_t>(before), c.raw.seconds.end()));
        const auto gap = std::chrono::microseconds(static_cast<long>(rawBlock.median * 1e6));
        const auto trips = HandOffRoundTrips(std::max(1, relaySamples / blocks), gap);
        c.relay.insert(c.relay.end(), trips.begin(), trips.end());
    }
    return c;
}

double Mean(const std::vector<double>& v) {
    double sum = 0;
    for (double x : v) {
        sum += x;
    }
    return v.empty() ? 0 : sum / static_cast<double>(v.size());
}

double PerExchange(const Exchanges& e, double value) {
    return e.measured > 0 ? value / e.measured : 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const Options options(argc, argv, {{"exchanges", "1000"},
                                           {"block", "100"},
                                           {"warmup", "20"},
                                           {"wake-samples", "2000"},
                                           {"out", ""}});
        const int total = options.integer("exchanges");
        const int block = std::max(1, options.integer("block"));
        const int warmup = options.integer("warmup");

        ostrabel::test::VirtualLan lan(1);
        lan.enterPc();
        ostrabel::test::RequireTestNamespace();
        ostrabel::test::SimulatedTerminals terminal(lan);

        // First as the scheduler likes it (the terminal shares the processors
        // with the library), then with the terminal on a processor of its own.
        const int relaySamples = options.integer("wake-samples");
        const Comparison shared = Compare(terminal.pid(), total, block, warmup, relaySamples);
        Comparison separate;
        bool separated = false;
        {
            SeparateProcessors pinning(terminal.pid());
            separated = pinning.possible();
            if (separated) {
                separate = Compare(terminal.pid(), total, block, warmup, relaySamples);
            }
        }

        Report report;
        report.heading("2. Command round trip");
        report.paragraph(
            "SendCommand (the mode command, one data byte) to one simulated terminal that "
            "answers at once, against the same frame broadcast from a plain socket on the same "
            "host and port and its reply taken with recvmmsg. " + std::to_string(total) +
            " exchanges each, in alternating blocks of " + std::to_string(std::min(block, total)) +
            " after " + std::to_string(warmup) + " unmeasured ones per block. Two runs: with "
            "the terminal process free to share the processors with the library (as the "
            "scheduler places them), and with the terminal on a processor of its own and the "
            "PC host's threads on the others, as with a terminal that is a device of its own.");
        std::vector<std::vector<std::string>> rows, schedulerRows;
        auto addRows = [&](const char* setting, const Comparison& c) {
            const Summary lib = Summarize(c.library.seconds);
            const Summary ref = Summarize(c.raw.seconds);
            rows.push_back({setting, "SendCommand", std::to_string(lib.count),
                            std::to_string(c.library.failures), Micros(lib.median), Micros(lib.p99),
                            Micros(lib.max)});
            rows.push_back({setting, "raw request and reply", std::to_string(ref.count),
                            std::to_string(c.raw.failures), Micros(ref.median), Micros(ref.p99),
                            Micros(ref.max)});
            rows.push_back({setting, "ratio", "", "", Ratio(lib.median, ref.median),
                            Ratio(lib.p99, ref.p99), ""});
            for (const auto* e : {&c.library, &c.raw}) {
                schedulerRows.push_back(
                    {setting, e == &c.library ? "SendCommand" : "raw request and reply",
                     Micros(Mean(e->seconds)), Micros(PerExchange(*e, e->runQueueWait)),
                     Fixed(PerExchange(*e, static_cast<double>(e->timesScheduled)), 1)});
            }
        };
        addRows("shared", shared);
        if (separated) {
            addRows("terminal apart", separate);
        }
        report.table({"processors", "exchange", "exchanges", "failed", "median", "p99", "max"}, rows);
        // The constant: what the design's extra thread runs cost.  Each is one
        // hand-over from a thread that runs to one that sleeps.
        const auto extraRuns = [](const Comparison& c) {
            return std::max(0.0, PerExchange(c.library, static_cast<double>(c.library.timesScheduled)) -
                                     PerExchange(c.raw, static_cast<double>(c.raw.timesScheduled)));
        };
        const auto handOver = [](const Comparison& c) { return Summarize(c.relay).median / 2; };
        const auto handOverP99 = [](const Comparison& c) { return Summarize(c.relay).p99 / 2; };
        report.paragraph(
            "The constant. A raw exchange runs one thread on the PC host, which sends and then "
            "sleeps until the reply wakes it. The library's exchange, by its design, runs more: "
            "the owner thread hands the frame to the send thread; the PC's own broadcast comes "
            "back to the library's socket and wakes the receive thread, which drops it; the reply "
            "wakes the receive thread again, which hands it to the owner thread's GLib loop. The "
            "constant is the number of extra thread runs per exchange (from the scheduler's "
            "figures below: library minus raw) times the cost of one hand-over to a sleeping "
            "thread: half the round trip of a relay built of two such hand-overs and nothing "
            "else (a queue with a condition variable one way, a GLib main context wake-up the "
            "other; no network), timed between the blocks of exchanges, with a pause as long as "
            "the block's median raw exchange before each round trip, so that its threads sleep "
            "as long as the library's do during an exchange.");
        std::vector<std::vector<std::string>> constantRows;
        auto addConstant = [&](const char* setting, const Comparison& c) {
            constantRows.push_back({setting, Fixed(extraRuns(c), 1),
                                    Micros(handOver(c)) + " / " + Micros(handOverP99(c)),
                                    Micros(extraRuns(c) * handOver(c)) + " / " +
                                        Micros(extraRuns(c) * handOverP99(c))});
        };
        addConstant("shared", shared);
        if (separated) {
            addConstant("terminal apart", separate);
        }
        report.table({"processors", "extra thread runs per exchange",
                      "one hand-over: median / p99", "constant: median / p99"},
                     constantRows);
        report.paragraph(
            "Where the time goes: the scheduler's own figures (schedstat of every thread of this "
            "process and of the terminal's, over the measured exchanges) give, per exchange, how "
            "long threads that were ready to run waited for a processor (summed over threads, so "
            "waits that overlap count twice) and how many times a thread was put on one.");
        report.table({"processors", "exchange", "mean round trip",
                      "waiting for a processor, per exchange",
                      "threads put on a processor, per exchange"},
                     schedulerRows);
        auto judge = [&](const char* setting, const Comparison& c) {
            const Summary lib = Summarize(c.library.seconds);
            const Summary ref = Summarize(c.raw.seconds);
            const double boundMedian = 1.3 * ref.median + extraRuns(c) * handOver(c);
            const double boundP99 = 1.3 * ref.p99 + extraRuns(c) * handOverP99(c);
            const bool met = c.library.failures == 0 && lib.count > 0 &&
                             lib.median <= boundMedian && lib.p99 <= boundP99;
            report.verdict(std::string("SendCommand within 1.3 × the raw round trip plus the "
                                       "constant, ") + setting,
                           met,
                           "median " + Micros(lib.median) + " against " + Micros(boundMedian) +
                               "; p99 " + Micros(lib.p99) + " against " + Micros(boundP99));
        };
        if (separated) {
            judge("terminal on a processor of its own", separate);
        }
        judge("terminal sharing the processors", shared);
        report.save(options.text("out"));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "round_trip_bench: %s\n", e.what());
        return 1;
    }
}
