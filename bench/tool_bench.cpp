// The tool's search: `ostrabel search` run as a user would run it, in the PC
// host of a LAN whose crowd host plays N terminals that all answer at once.
// For each run: how many of the N terminals it lists (each by its own address
// and MAC), how many requests it broadcast (its rounds, as seen on the wire by
// a host of the LAN that only listens), and how long from its first request to
// its complete list.  Runs as an ordinary user with the receive buffer of a
// stock Debian, and as root for comparison.
//
// An ordinary user's limit is net.core.rmem_max, which is one setting for the
// whole machine, not one per network namespace: for the ordinary user's runs
// this harness sets it to the stock 212992 and puts the old value back
// afterwards, also when it is interrupted.
#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "answering_terminals.h"
#include "child_process.h"
#include "wire/frame.h"
#include "library_session.h"
#include "link_socket.h"
#include "options.h"
#include "process_meter.h"
#include "raw_endpoint.h"
#include "receive_limit.h"
#include "report.h"
#include "simulated_terminal.h"
#include "stats.h"
#include "virtual_lan.h"

namespace {

using namespace ostrabel::bench;
using ostrabel::test::BesideThisProgram;
using ostrabel::test::ChildProcess;
using std::chrono::milliseconds;

constexpr std::uint32_t kPcAddress = 0xC6120001u;  // 198.18.0.1

// ------------------------------------------------ the requests on the wire

// A host of the LAN that binds port 5002 and notes when each of the PC's
// discovery requests reaches it.
class RequestWatch {
public:
    RequestWatch(const ostrabel::test::VirtualLan& lan, const std::string& ns) {
        std::atomic<int> state{0};  // 1: listening, -1: failed
        thread_ = std::thread([this, &lan, ns, &state] {
            try {
                lan.Enter(ns);
                ostrabel::test::RequireTestNamespace();
                RawEndpoint endpoint(kLinkPort, 1 << 20);
                state = 1;
                while (!stop_) {
                    endpoint.ReceiveUntil(std::chrono::steady_clock::now() + milliseconds(50),
                                          [this](const RawDatagram& d) {
                                              Note(d);
                                              return true;
                                          });
                }
            } catch (const std::exception& e) {
                std::fprintf(stderr, "tool_bench: the watching host: %s\n", e.what());
                state = -1;
            }
        });
        while (state == 0) {
            std::this_thread::sleep_for(milliseconds(5));
        }
        if (state < 0) {
            thread_.join();
            throw std::runtime_error("the host that watches the requests could not listen");
        }
    }
    ~RequestWatch() {
        stop_ = true;
        thread_.join();
    }
    // The arrival times (CLOCK_MONOTONIC seconds) noted since the last call.
    std::vector<double> Take() {
        std::lock_guard lock(mutex_);
        return std::exchange(times_, {});
    }

private:
    void Note(const RawDatagram& d) {
        if (ntohl(d.sender.s_addr) != kPcAddress) {
            return;
        }
        const double at = std::chrono::duration<double>(d.received.time_since_epoch()).count();
        ostrabel::frame::WalkFrames(d.bytes, [&](std::span<const std::uint8_t> frame) {
            if (frame[ostrabel::frame::kCommandOffset] == CmdDiscover) {
                std::lock_guard lock(mutex_);
                times_.push_back(at);
            }
            return true;
        });
    }

    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<double> times_;
    std::thread thread_;
};

// ---------------------------------------------------------------- one run

struct Run {
    int exit = 0;
    int listed = 0;      // terminals of the N listed with their own MAC
    int otherLines = 0;  // list lines that are none of them, or repeat one
    int requests = 0;    // discovery requests seen on the wire
    double startup = 0;  // spawn to the first request
    double search = 0;   // first request to the last line of the list
    int rounds = 0;      // the rounds that the tool says it took
    std::string buffer;  // the tool's buffer warning, if it gave one
};

// One line of `--format csv`: ip,mac,answers,shared_mac,interface,rounds and
// the inventory's columns after them, so the rounds are the sixth field (the
// namespaces' interface names hold no comma).
bool CountLine(const std::string& line, int terminals, int firstNumber, std::set<int>& seen, Run& run) {
    const auto comma = line.find(',');
    if (comma == std::string::npos || line.rfind("ip,", 0) == 0) {
        return false;
    }
    std::size_t field = comma;
    for (int i = 1; i < 5 && field != std::string::npos; ++i) {
        field = line.find(',', field + 1);
    }
    run.rounds = field != std::string::npos ? std::atoi(line.c_str() + field + 1) : 0;
    in_addr address{};
    if (::inet_pton(AF_INET, line.substr(0, comma).c_str(), &address) != 1) {
        return false;
    }
    const int number = TerminalNumberOf(ntohl(address.s_addr));
    const std::string mac = line.substr(comma + 1, 12);
    if (number >= 1 && number <= terminals &&
        mac == ostrabel::test::SimulatedTerminals::mac(firstNumber - 1 + number) && seen.insert(number).second) {
        ++run.listed;
    } else {
        ++run.otherLines;
    }
    return true;
}

Run RunTool(const std::string& tool, bool ordinaryUser, const AnsweringTerminals& terminals, RequestWatch& watch,
            int timeoutMs) {
    std::vector<std::string> argv;
    if (ordinaryUser) {
        argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--inh-caps=-all", "--"};
    }
    argv.insert(argv.end(), {tool, "search", "--format", "csv"});
    watch.Take();
    ChildProcess child(argv, {.errors = ostrabel::test::Stream::SameAsOutput});
    Run run;
    std::set<int> seen;
    double lastLine = 0;
    const auto deadline = std::chrono::steady_clock::now() + milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
        const auto line = child.ReadLine(std::max(left, milliseconds(0)));
        if (!line) {
            break;
        }
        if (CountLine(*line, terminals.count(), terminals.firstNumber(), seen, run)) {
            lastLine = MonotonicSeconds();
        } else if (line->find("receive buffer") != std::string::npos) {
            run.buffer = *line;
        }
    }
    run.exit = child.Finish(milliseconds(10000));
    const std::vector<double> requests = watch.Take();
    run.requests = static_cast<int>(requests.size());
    if (!requests.empty()) {
        run.startup = requests.front() - child.startedAt();
        run.search = lastLine > 0 ? lastLine - requests.front() : 0;
    }
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const Options options(argc, argv,
                              {{"terminals", "10000"},
                               {"runs", "10"},
                               {"root-runs", "3"},
                               {"tool", BesideThisProgram("ostrabel")},
                               {"timeout-ms", "30000"},
                               {"out", ""}});
        const std::vector<int> sizes = options.Integers("terminals");
        OpenLimit();
        struct Block {
            int n;
            bool ordinaryUser;
            std::vector<Run> runs;
            std::string missing;
        };
        std::vector<Block> blocks;
        for (int n : sizes) {
            std::fprintf(stderr, "tool: ostrabel search, N = %d\n", n);
            // A LAN for each count (the crowd's terminals are every address
            // it carries), with one more host that only watches.
            ostrabel::test::LanLayout layout = LayoutFor({n});
            layout.terminals += 1;
            if (layout.terminals > kMostTerminalHosts) {
                throw std::invalid_argument("--terminals takes counts up to " + std::to_string(kMostTerminalHosts - 1) +
                                            " (one more host watches) or above " + std::to_string(kMostTerminalHosts));
            }
            ostrabel::test::VirtualLan lan(layout);
            lan.EnterPc();
            ostrabel::test::RequireTestNamespace();
            RequestWatch watch(lan, lan.terminalNamespace(layout.terminals));
            std::unique_ptr<AnsweringTerminals> terminals;
            try {
                terminals = std::make_unique<AnsweringTerminals>(lan, n, std::vector<std::string>{});
            } catch (const std::exception& e) {
                blocks.push_back({n, true, {}, e.what()});
                continue;
            }
            // The terminals' first answers after their start are left out.
            RunTool(options.Text("tool"), false, *terminals, watch, options.Integer("timeout-ms"));
            Block user{n, true, {}, {}}, root{n, false, {}, {}};
            {
                const StockReceiveLimit stock;
                for (int i = 0; i < options.Integer("runs"); ++i) {
                    user.runs.push_back(
                        RunTool(options.Text("tool"), true, *terminals, watch, options.Integer("timeout-ms")));
                }
            }
            for (int i = 0; i < options.Integer("root-runs"); ++i) {
                root.runs.push_back(
                    RunTool(options.Text("tool"), false, *terminals, watch, options.Integer("timeout-ms")));
            }
            blocks.push_back(user);
            blocks.push_back(root);
        }

        Report report;
        report.Heading("The tool's search", 3);
        report.Paragraph(
            "`ostrabel search --format csv` as it ships, with its default rounds and waits, in the "
            "PC host; the N terminals (the crowd host) answer every request at once. *Ordinary "
            "user*: run as uid 65534 without capabilities (setpriv), with net.core.rmem_max at "
            "the stock 212992 for these runs, so that the link is granted 425 984 bytes; *root*: "
            "as root, for comparison. *Listed*: terminals of the N on the list with their own "
            "address and MAC. *Requests*: discovery requests that reached a host of the LAN "
            "that only listens (one per round). *Search*: from the first request on the wire to "
            "the last line of the list; *start-up*: from the spawn to the first request "
            "(the start of the link, whose threads say when they are ready).");
        std::vector<std::vector<std::string>> rows;
        bool met = true;
        std::string detail, missing;
        for (const Block& b : blocks) {
            if (!b.missing.empty()) {
                missing += (missing.empty() ? "" : "; ") + std::string("N = ") + std::to_string(b.n) + ": " + b.missing;
                met = false;
                continue;
            }
            int complete = 0, strays = 0, fewest = b.n;
            std::vector<double> search, startup, requests, rounds;
            for (const Run& r : b.runs) {
                complete += r.listed == b.n && r.exit == 0 ? 1 : 0;
                strays += r.otherLines;
                fewest = std::min(fewest, r.listed);
                search.push_back(r.search);
                startup.push_back(r.startup);
                requests.push_back(r.requests);
                rounds.push_back(r.rounds);
            }
            const Summary s = Summarize(search), u = Summarize(startup), q = Summarize(requests), k = Summarize(rounds);
            rows.push_back({std::to_string(b.n), b.ordinaryUser ? "ordinary user" : "root",
                            std::to_string(complete) + " / " + std::to_string(b.runs.size()), std::to_string(fewest),
                            std::to_string(strays), Fixed(k.min, 0) + " – " + Fixed(k.max, 0),
                            Fixed(q.min, 0) + " – " + Fixed(q.max, 0), Millis(s.median), Millis(s.max),
                            Millis(u.median)});
            if (b.ordinaryUser) {
                const bool ok = complete == static_cast<int>(b.runs.size()) && s.max < 1.5;
                met = met && ok;
                if (!ok) {
                    detail += (detail.empty() ? "" : "; ") + std::string("N = ") + std::to_string(b.n) + ": " +
                              std::to_string(complete) + " of " + std::to_string(b.runs.size()) +
                              " runs complete, slowest search " + Millis(s.max);
                }
            }
        }
        if (!rows.empty()) {
            report.Table(
                {"N", "run as", "runs listing N of N", "fewest listed", "other lines", "rounds, as the tool says",
                 "requests seen per run", "search: median", "slowest", "start-up: median"},
                rows);
        }
        for (const Block& b : blocks) {
            if (!b.runs.empty() && b.ordinaryUser) {
                const Run& r = b.runs.front();
                report.Paragraph("The tool's warning (N = " + std::to_string(b.n) + ", ordinary user, first run): " +
                                 (r.buffer.empty() ? std::string("none") : "\"" + r.buffer + "\"") + ".");
            }
        }
        if (!missing.empty()) {
            report.Paragraph("**Not measured:** " + missing + ".");
        }
        report.Verdict(
            "`ostrabel search` lists N of N in every run as an ordinary user with the "
            "stock Debian buffer, each in under 1.5 s of search time after start-up",
            met, missing.empty() ? detail : "some N not measured");
        report.Save(options.Text("out"));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tool_bench: %s\n", e.what());
        return 1;
    }
}
