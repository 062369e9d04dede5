// Command round trip: SendCommand to one simulated terminal that answers at
// once, against a raw UDP request and reply between the same two hosts (the
// same frame broadcast with one sendto, the reply taken with one recvmmsg).
// Both need port 5002 of the PC host, so they take turns in blocks.
//
// The library's exchange has two thread hand-overs that a raw exchange has
// not: the owner thread queues the frame for the send thread, and the receive
// thread posts the reply to the owner thread's GLib loop.  This harness times a
// relay made of just those two hand-overs in the same run and reports the
// target as 1.3 × the raw round trip plus that relay.
#include <arpa/inet.h>
#include <unistd.h>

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

}  // namespace

int main(int argc, char** argv) {
    try {
        const Options options(argc, argv, {{"exchanges", "1000"},
                                           {"block", "250"},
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

        Exchanges library, raw;
        {
            LinkSession link(nullptr);
            for (int done = 0; done < total; done += block) {
                const int now = std::min(block, total - done);
                LibraryBlock(link, terminal.pid(), warmup, now, library);
                RawBlock(terminal.pid(), warmup, now, raw);
            }
        }
        const Summary relay = Summarize(HandOffRoundTrips(options.integer("wake-samples")));
        const Summary lib = Summarize(library.seconds);
        const Summary ref = Summarize(raw.seconds);
        const double constantMedian = relay.median;
        const double constantP99 = relay.p99;

        Report report;
        report.heading("2. Command round trip");
        report.paragraph(
            "SendCommand (the mode command, one data byte) to one simulated terminal that "
            "answers at once, against the same frame broadcast from a plain socket on the same "
            "host and port and its reply taken with recvmmsg. " + std::to_string(total) +
            " exchanges each, in alternating blocks of " + std::to_string(std::min(block, total)) +
            " after " +
            std::to_string(warmup) + " unmeasured ones per block.");
        report.table({"exchange", "exchanges", "failed", "median", "p99", "max"},
                     {{"SendCommand", std::to_string(lib.count), std::to_string(library.failures),
                       Micros(lib.median), Micros(lib.p99), Micros(lib.max)},
                      {"raw request and reply", std::to_string(ref.count),
                       std::to_string(raw.failures), Micros(ref.median), Micros(ref.p99),
                       Micros(ref.max)},
                      {"ratio", "", "", Ratio(lib.median, ref.median), Ratio(lib.p99, ref.p99), ""}});
        report.paragraph(
            "The constant: the library's exchange hands the frame to the send thread (a queue "
            "with a mutex and a condition variable) and the reply from the receive thread to the "
            "owner thread's GLib main context; a raw exchange does neither. A relay built of "
            "exactly these two hand-overs and nothing else (no network, no frames), timed here "
            "with " + std::to_string(relay.count) + " round trips:");
        report.table({"two thread hand-overs, round trip", "median", "p99"},
                     {{"owner → worker (condition variable) → owner (GLib wake-up)",
                       Micros(relay.median), Micros(relay.p99)}});
        const double boundMedian = 1.3 * ref.median + constantMedian;
        const double boundP99 = 1.3 * ref.p99 + constantP99;
        const bool met = library.failures == 0 && lib.count > 0 && lib.median <= boundMedian &&
                         lib.p99 <= boundP99;
        const auto perExchange = [](const Exchanges& e, double value) {
            return e.measured > 0 ? value / e.measured : 0;
        };
        const auto mean = [](const std::vector<double>& v) {
            double sum = 0;
            for (double x : v) {
                sum += x;
            }
            return v.empty() ? 0 : sum / static_cast<double>(v.size());
        };
        report.paragraph(
            "Where the time goes on a busy machine: the scheduler's own figures (schedstat of "
            "every thread of this process and of the terminal's, over the measured exchanges) "
            "give, per exchange, how long threads that were ready to run "
            "waited for a processor (summed over threads, so waits that overlap count twice) and "
            "how many times a thread was put on one. Every thread hand-over is one more chance "
            "of such a wait.");
        report.table({"exchange", "mean round trip", "waiting for a processor, per exchange",
                      "threads put on a processor, per exchange"},
                     {{"SendCommand", Micros(mean(library.seconds)),
                       Micros(perExchange(library, library.runQueueWait)),
                       Fixed(perExchange(library, static_cast<double>(library.timesScheduled)), 1)},
                      {"raw request and reply", Micros(mean(raw.seconds)),
                       Micros(perExchange(raw, raw.runQueueWait)),
                       Fixed(perExchange(raw, static_cast<double>(raw.timesScheduled)), 1)}});
        report.verdict("SendCommand within 1.3 × the raw round trip plus the constant", met,
                       "median " + Micros(lib.median) + " against " + Micros(boundMedian) +
                           "; p99 " + Micros(lib.p99) + " against " + Micros(boundP99));
        report.save(options.text("out"));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "round_trip_bench: %s\n", e.what());
        return 1;
    }
}
