// The tool's commands: `ostrabel search`, `set-server` and `set-client` by
// MAC and `set-mode`, each run as a user runs it, from its start to its exit,
// beside a plain-socket program (plain_tool.cpp) that makes the same exchanges
// with the same stop rules.  N terminals answer at once: five of them one host
// each, or the crowd host's ten thousand.  Both programs run as an ordinary
// user (uid 65534, no capabilities) with net.core.rmem_max at Debian's stock
// value, so both get the socket buffer that such a user gets; runs of the two
// alternate, so that a busy moment of the machine falls on both alike.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "answering_terminals.h"
#include "child_process.h"
#include "options.h"
#include "process_meter.h"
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

struct Command {
    std::string name;  // for the report
    std::vector<std::string> args;
    double bound;  // the most that the tool may take, as a multiple of the reference
};

struct Outcome {
    double seconds = 0;
    int exit = -1;
    std::string out;
};

// Runs `program args` as the ordinary user and times it from its spawn to
// its exit.
Outcome RunAsUser(const std::string& program, const std::vector<std::string>& args, int timeoutMs) {
    std::vector<std::string> argv = {
        "/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--inh-caps=-all", "--", program};
    argv.insert(argv.end(), args.begin(), args.end());
    const double began = MonotonicSeconds();
    ChildProcess child(argv, {.errors = ostrabel::test::Stream::SameAsOutput});
    Outcome outcome;
    const auto deadline = std::chrono::steady_clock::now() + milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
        const auto line = child.ReadLine(std::max(left, milliseconds(0)));
        if (!line) {
            break;
        }
        outcome.out += *line + "\n";
    }
    outcome.exit = child.Finish(milliseconds(10000));
    outcome.seconds = MonotonicSeconds() - began;
    return outcome;
}

// The terminals that `ostrabel search --format csv` listed: its lines that
// begin with an address of the LAN (its messages begin with "ostrabel").
int ListedLines(const std::string& csv) {
    int lines = 0;
    for (std::size_t at = 0; at < csv.size();) {
        const std::size_t end = std::min(csv.find('\n', at), csv.size());
        lines += csv.compare(at, 4, "198.") == 0 ? 1 : 0;
        at = end + 1;
    }
    return lines;
}

// What plain_tool said it listed: "listed N in K round(s)".
int ListedByReference(const std::string& out) {
    const auto at = out.find("listed ");
    return at == std::string::npos ? 0 : std::atoi(out.c_str() + at + 7);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const Options options(argc, argv,
                              {{"terminals", "5,10000"},
                               {"runs", "5"},
                               {"tool", BesideThisProgram("ostrabel")},
                               {"reference", BesideThisProgram("ostrabel_bench_plain_tool")},
                               {"timeout-ms", "60000"},
                               {"out", ""}});
        const int runs = options.Integer("runs");
        const int timeoutMs = options.Integer("timeout-ms");
        OpenLimit();

        Report report;
        report.Heading("The tool's commands", 3);
        report.Paragraph(
            "Each command as a user types it, timed from the spawn to the exit, beside *plain socket*: "
            "a program (bench/plain_tool.cpp) that reads the same command line with the tool's own "
            "parser and makes the same exchanges over one plain UDP socket with the same stop rules, "
            "without the link library, its threads or the tool's output. The rules: `search` in rounds "
            "until a round adds nobody, each ended by 200 ms without a new answer; a command by MAC "
            "searches until the MAC has answered and 200 ms have passed, then waits for the terminal's "
            "first reply and 200 ms after it (a second reply that says otherwise would contradict it); an "
            "accepted `set-client` then searches, a round a second, until a round hears the MAC from its "
            "new address and from nowhere else for 200 ms after that answer; `set-mode` searches in rounds as `search` "
            "does, then waits until every "
            "terminal found has answered and 200 ms have passed, at most the wait time (5 s); a "
            "command still missing an answer then listens as long again for late ones. Both run as an ordinary user "
            "with the "
            "stock net.core.rmem_max, alternating, " +
            std::to_string(runs) +
            " runs each; medians. *Listed*: what the search runs listed, fewest "
            "of all runs; *exit*: the exit codes seen.");
        std::vector<std::vector<std::string>> rows;
        bool met = true, listedEvery = true;
        std::string detail, listedDetail;
        for (int n : options.Integers("terminals")) {
            std::fprintf(stderr, "commands: N = %d\n", n);
            ostrabel::test::VirtualLan lan(LayoutFor({n}));
            lan.EnterPc();
            ostrabel::test::RequireTestNamespace();
            const AnsweringTerminals terminals(lan, n, {});
            const int first = terminals.firstNumber();
            const std::string mac = ostrabel::test::SimulatedTerminals::mac(first);
            const std::string address = UsesCrowd(n) ? ostrabel::test::VirtualLan::crowdAddress(1)
                                                     : ostrabel::test::VirtualLan::terminalAddress(1);
            // set-client gives the terminal the address that it has, so that
            // every run finds it where the last one left it.
            const std::vector<Command> commands = {
                {"`search`", {"search", "--format", "csv"}, 1.5},
                {"`set-server` by MAC",
                 {"set-server", "--mac", mac, "--address", ostrabel::test::VirtualLan::pcAddress(), "--port", "7000"},
                 2.0},
                {"`set-client` by MAC",
                 {"set-client", "--mac", mac, "--address", address, "--port", "5020", "--gateway",
                  ostrabel::test::VirtualLan::pcAddress(), "--mask", "255.254.0.0"},
                 2.0},
                {"`set-mode`", {"set-mode", "server"}, 2.0},
            };
            // The terminals' first answers after their start are left out.
            RunAsUser(options.Text("reference"), commands.front().args, timeoutMs);
            const StockReceiveLimit stock;
            for (const Command& c : commands) {
                std::vector<double> tool, reference;
                std::vector<int> exits, referenceExits;
                int fewest = -1, fewestReference = -1;
                for (int i = 0; i < runs; ++i) {
                    const Outcome t = RunAsUser(options.Text("tool"), c.args, timeoutMs);
                    const Outcome r = RunAsUser(options.Text("reference"), c.args, timeoutMs);
                    tool.push_back(t.seconds);
                    reference.push_back(r.seconds);
                    exits.push_back(t.exit);
                    referenceExits.push_back(r.exit);
                    if (c.args.front() == "search") {
                        const int listed = ListedLines(t.out), listedReference = ListedByReference(r.out);
                        fewest = fewest < 0 ? listed : std::min(fewest, listed);
                        fewestReference =
                            fewestReference < 0 ? listedReference : std::min(fewestReference, listedReference);
                    }
                }
                const Summary ts = Summarize(tool), rs = Summarize(reference);
                const auto exitText = [](std::vector<int> e) {
                    std::sort(e.begin(), e.end());
                    e.erase(std::unique(e.begin(), e.end()), e.end());
                    std::string text;
                    for (int x : e) {
                        text += (text.empty() ? "" : ", ") + std::to_string(x);
                    }
                    return text;
                };
                const double ratio = rs.median > 0 ? ts.median / rs.median : 0;
                const bool ok = ratio > 0 && ratio <= c.bound;
                met = met && ok;
                if (!ok) {
                    detail += (detail.empty() ? "" : "; ") + c.name + " at N = " + std::to_string(n) + ": " +
                              Ratio(ts.median, rs.median);
                }
                if (c.args.front() == "search" && fewest != n) {
                    listedEvery = false;
                    listedDetail += (listedDetail.empty() ? "" : "; ") + std::string("N = ") + std::to_string(n) +
                                    ": fewest " + std::to_string(fewest) + " in " + std::to_string(runs) + " runs";
                }
                rows.push_back({std::to_string(n), c.name, Millis(ts.median), Millis(ts.max), Millis(rs.median),
                                Ratio(ts.median, rs.median), "≤ " + Fixed(c.bound, 1) + "×",
                                fewest < 0 ? "–" : std::to_string(fewest) + " / " + std::to_string(fewestReference),
                                exitText(exits) + " / " + exitText(referenceExits)});
            }
        }
        report.Table({"N", "command", "the tool: median", "slowest", "plain socket: median", "ratio", "bound",
                      "listed: tool / plain", "exit: tool / plain"},
                     rows);
        report.Verdict(
            "every command of the tool within its bound of the plain-socket reference at every N "
            "(search 1.5×, the others 2×), medians as an ordinary user",
            met, detail);
        report.Verdict("every run of `ostrabel search` in this table lists N of N as an ordinary user", listedEvery,
                       listedDetail);
        report.Save(options.Text("out"));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "commands_bench: %s\n", e.what());
        return 1;
    }
}
