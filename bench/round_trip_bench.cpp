// Command round trip: SendCommand to one simulated terminal that answers at
// once, against a raw UDP request and reply between the same two hosts (the
// same frame broadcast with one sendto, the reply taken with one recvmmsg).
// Both need port 5002 of the PC host, so they take turns in blocks.  The
// target is the ratio of the two alone, median and 99th percentile, with the
// terminal on a processor of its own and sharing the processors; the
// scheduler's figures per exchange show where the time goes.
#include <arpa/inet.h>
#include <dirent.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "wire/frame.h"
#include "library_session.h"
#include "options.h"
#include "process_meter.h"
#include "raw_endpoint.h"
#include "report.h"
#include "simulated_terminal.h"
#include "stats.h"
#include "virtual_lan.h"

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
    out.timesScheduled += (self1.timesScheduled - self0.timesScheduled) + (term1.timesScheduled - term0.timesScheduled);
}

// `warmup` exchanges unmeasured, then `count` observed: the time of each
// accepted one, and the others counted as failures.
template <typename Exchange>
void MeasureBlock(pid_t terminal, int warmup, int count, const Exchange& exchange, Exchanges& out) {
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

void LibraryBlock(LibrarySession& link, pid_t terminal, int warmup, int count, Exchanges& out) {
    link.Listen();
    ConnectTcpTerminal(ostrabel::test::VirtualLan::terminalAddress(1).c_str(), kLinkPort);
    auto exchange = [] {
        const auto begin = Clock::now();
        const std::int32_t status = SendCommand(CmdSetMode, kModeData, 1, nullptr, 0);
        return std::make_pair(status, std::chrono::duration<double>(Clock::now() - begin).count());
    };
    // Observed while the library's threads still exist: their figures go
    // with them when they end.
    MeasureBlock(terminal, warmup, count, exchange, out);
    link.Stop();
}

void RawBlock(pid_t terminal, int warmup, int count, Exchanges& out) {
    RawEndpoint endpoint(kLinkPort, 1 << 20);
    const std::vector<std::uint8_t> frame = ostrabel::frame::BuildFrame(CmdSetMode, kModeData);
    auto exchange = [&] {
        const auto begin = Clock::now();
        endpoint.Broadcast(frame, kLinkPort);
        int status = -1;
        endpoint.ReceiveUntil(begin + std::chrono::seconds(5), [&](const RawDatagram& datagram) {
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
    MeasureBlock(terminal, warmup, count, exchange, out);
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
    bool Possible() const { return possible_; }

private:
    pid_t terminal_;
    cpu_set_t all_{};
    bool possible_ = false;
};

struct Comparison {
    Exchanges library, raw;
};

Comparison Compare(pid_t terminal, int total, int block, int warmup) {
    Comparison c;
    LibrarySession link(nullptr);
    for (int done = 0; done < total; done += block) {
        const int now = std::min(block, total - done);
        LibraryBlock(link, terminal, warmup, now, c.library);
        RawBlock(terminal, warmup, now, c.raw);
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

double PerExchange(const Exchanges& e, double value) { return e.measured > 0 ? value / e.measured : 0; }

// The target: at most this many times the raw exchange, median and p99.
constexpr double kTargetRatio = 1.3;

}  // namespace

int main(int argc, char** argv) {
    try {
        const Options options(argc, argv, {{"exchanges", "1000"}, {"block", "100"}, {"warmup", "20"}, {"out", ""}});
        const int total = options.Integer("exchanges");
        const int block = std::max(1, options.Integer("block"));
        const int warmup = options.Integer("warmup");

        ostrabel::test::VirtualLan lan(1);
        lan.EnterPc();
        ostrabel::test::RequireTestNamespace();
        ostrabel::test::SimulatedTerminals terminal(lan);

        // First as the scheduler likes it (the terminal shares the processors
        // with the library), then with the terminal on a processor of its own.
        const Comparison shared = Compare(terminal.pid(), total, block, warmup);
        Comparison separate;
        bool separated = false;
        {
            SeparateProcessors pinning(terminal.pid());
            separated = pinning.Possible();
            if (separated) {
                separate = Compare(terminal.pid(), total, block, warmup);
            }
        }

        Report report;
        report.Heading("2. Command round trip");
        report.Paragraph(
            "SendCommand (the mode command, one data byte) to one simulated terminal that "
            "answers at once, against the same frame broadcast from a plain socket on the same "
            "host and port and its reply taken with recvmmsg. " +
            std::to_string(total) + " exchanges each, in alternating blocks of " +
            std::to_string(std::min(block, total)) + " after " + std::to_string(warmup) +
            " unmeasured ones per block. Two runs: with "
            "the terminal process free to share the processors with the library (as the "
            "scheduler places them), and with the terminal on a processor of its own and the "
            "PC host's threads on the others, as with a terminal that is a device of its own. "
            "The target: SendCommand within " +
            Fixed(kTargetRatio, 1) +
            " × the raw request "
            "and reply, median and p99, in each run.");
        std::vector<std::vector<std::string>> rows, countRows, schedulerRows;
        auto addRows = [&](const char* setting, const Comparison& c) {
            const Summary lib = Summarize(c.library.seconds);
            const Summary ref = Summarize(c.raw.seconds);
            const auto row = [&](const char* figure, double mine, double theirs) {
                rows.push_back({setting, figure, Micros(mine), Micros(theirs), Ratio(mine, theirs),
                                "≤ " + Fixed(kTargetRatio, 2) + "×", mine <= kTargetRatio * theirs ? "yes" : "**no**"});
            };
            row("median", lib.median, ref.median);
            row("p99", lib.p99, ref.p99);
            for (const auto* e : {&c.library, &c.raw}) {
                const Summary sum = Summarize(e->seconds);
                const char* name = e == &c.library ? "SendCommand" : "raw request and reply";
                countRows.push_back({setting, name, std::to_string(sum.count), std::to_string(e->failures),
                                     Micros(Mean(e->seconds)), Micros(sum.max)});
                schedulerRows.push_back({setting, name, Micros(PerExchange(*e, e->runQueueWait)),
                                         Fixed(PerExchange(*e, static_cast<double>(e->timesScheduled)), 1)});
            }
        };
        if (separated) {
            addRows("terminal apart", separate);
        }
        addRows("shared", shared);
        report.Table({"processors", "figure", "SendCommand", "raw request and reply", "ratio", "target", "met"}, rows);
        report.Table({"processors", "exchange", "exchanges", "failed", "mean", "max"}, countRows);
        report.Paragraph(
            "Where the time goes: the scheduler's own figures (schedstat of every thread of this "
            "process and of the terminal's, over the measured exchanges) give, per exchange, how "
            "long threads that were ready to run waited for a processor (summed over threads, so "
            "waits that overlap count twice) and how many times a thread was put on one. A raw "
            "exchange puts two threads on a processor: the PC's, woken by the reply, and the "
            "terminal's, woken by the request.");
        report.Table({"processors", "exchange", "waiting for a processor, per exchange",
                      "threads put on a processor, per exchange"},
                     schedulerRows);
        auto judge = [&](const char* setting, const Comparison& c) {
            const Summary lib = Summarize(c.library.seconds);
            const Summary ref = Summarize(c.raw.seconds);
            const bool met = c.library.failures == 0 && lib.count > 0 && ref.count > 0 &&
                             lib.median <= kTargetRatio * ref.median && lib.p99 <= kTargetRatio * ref.p99;
            report.Verdict(
                "SendCommand within " + Fixed(kTargetRatio, 1) + " × the raw request and reply, median and p99, " +
                    setting,
                met,
                "median " + Micros(lib.median) + " against " + Micros(ref.median) + ", " +
                    Ratio(lib.median, ref.median) + "; p99 " + Micros(lib.p99) + " against " + Micros(ref.p99) + ", " +
                    Ratio(lib.p99, ref.p99) +
                    (c.library.failures > 0 ? "; " + std::to_string(c.library.failures) + " failed" : std::string()));
        };
        if (separated) {
            judge("terminal on a processor of its own", separate);
        }
        judge("terminal sharing the processors", shared);
        report.Save(options.Text("out"));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "round_trip_bench: %s\n", e.what());
        return 1;
    }
}
