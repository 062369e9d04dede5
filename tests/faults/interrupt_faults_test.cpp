// The tool interrupted in the middle of its work: SIGINT, SIGTERM and SIGHUP
// while a command has gone out and its answer is awaited, and standard
// output that nobody reads any more.  The run ends in order: no further
// command goes out, what went out without an answer is reported as sent
// with its result unknown (in every format and in the log), the progress
// line is cleared, and the exit code is 128 + the signal.

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "ostrabel/ostrabel.h"
#include "simulated_terminal.h"
#include "tool_runner.h"
#include "virtual_lan.h"
#include "wire/frame.h"

namespace ostrabel::test {
namespace {

using cli::test::PlanFile;
using cli::test::RunToolAndSignal;
using cli::test::ScreenLines;
using cli::test::Show;
using cli::test::ToolPath;
using cli::test::ToolRun;
using namespace std::chrono_literals;

bool Holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string Mac(int terminal) { return SimulatedTerminals::mac(terminal); }

// The set-servers that went out for `terminal`'s MAC (the last six bytes
// before the check byte); every broadcast reaches terminal 1.
std::size_t SetServersFor(const SimulatedTerminals& terminals, int terminal) {
    const auto mac = SimulatedTerminals::macBytes(terminal);
    std::size_t n = 0;
    for (const TerminalEvent& e : terminals.received(1)) {
        n += e.bytes.size() > 7 && e.bytes[frame::kCommandOffset] == CmdSetServerAddress &&
                     std::equal(mac.begin(), mac.end(), e.bytes.end() - 7)
                 ? 1u
                 : 0u;
    }
    return n;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Whether the tool's log holds a set-mode answer that it heard from `ip`.
// The line is written as the answer comes in, before the tool can take it:
// a signal after it finds the answer in the tool's hands, where the
// terminal's own record of sending it says only that it is on its way.
bool HeardModeAnswer(const std::string& log, const std::string& ip) {
    std::istringstream lines(ReadFile(log));
    for (std::string line; std::getline(lines, line);) {
        if (Holds(line, "\"direction\": \"received\"") &&
            Holds(line, "\"address\": \"" + ip + "\", \"port\": 5002, \"command\": \"0x79\"")) {
            return true;
        }
    }
    return false;
}

const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

std::string SignalName(int signal) { return signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "SIGHUP"; }

// Nothing that the tool left on a terminal's screen is a progress line: the
// interruption's message stands on a line of its own.
void ExpectNoProgressLeft(const std::string& err) {
    for (const std::string& line : ScreenLines(err)) {
        EXPECT_FALSE(Holds(line, "waiting for")) << "a progress line stays: " << line;
    }
}

// Row 3's terminal accepts nothing: its command is in flight when the signal
// comes.  Row 2 was done, row 4 is not sent.
TEST(InterruptFaults, EachSignalInTheMiddleOfApplyEndsItInOrder) {
    VirtualLan lan(3);
    SimulatedTerminals terminals(lan, {}, {{2, "silent=commands"}});
    PlanFile plan("mac,command,address,port\n" + Mac(1) + ",set-server,198.18.0.1,6000\n" + Mac(2) +
                  ",set-server,198.18.0.1,6000\n" + Mac(3) + ",set-server,198.18.0.1,6000\n");
    for (const int signal : kSignals) {
        SCOPED_TRACE(SignalName(signal));
        const std::string log = plan.dir() + "/log-" + SignalName(signal) + ".jsonl";
        const std::size_t before = SetServersFor(terminals, 2);
        const std::size_t thirdBefore = SetServersFor(terminals, 3);
        const ToolRun run = RunToolAndSignal(
            lan, {"apply", "--wait-time", "10000", "--log", log, plan.path()},
            [&] { return SetServersFor(terminals, 2) > before; }, signal, signal == SIGINT);
        EXPECT_EQ(run.exitCode, 128 + signal) << Show(run);
        EXPECT_TRUE(Holds(run.out, "line 2: set-server " + Mac(1) + " server 198.18.0.1:6000: done, accepted\n"))
            << Show(run);
        EXPECT_TRUE(Holds(run.out, "line 3: set-server " + Mac(2) +
                                       " server 198.18.0.1:6000: FAILED, interrupted: sent, result unknown\n"))
            << Show(run);
        EXPECT_TRUE(
            Holds(run.out, "3 row(s): 1 done, 1 failed, 1 not sent (interrupted by " + SignalName(signal) + ")\n"))
            << Show(run);
        EXPECT_TRUE(Holds(run.err, "interrupted by " + SignalName(signal) + "; no further row was sent")) << Show(run);
        EXPECT_EQ(SetServersFor(terminals, 3), thirdBefore) << "row 4 went out";
        const std::string logged = ReadFile(log);
        EXPECT_TRUE(Holds(logged, "\"result\": \"interrupted\", \"command\": \"set-server " + Mac(2)))
            << logged.substr(0, 4000);
        if (signal == SIGINT) {
            ExpectNoProgressLeft(run.err);
        }
    }
}

// Terminals 1 and 2 accept at once, terminal 3 accepts nothing: the two that
// accepted are reported as such, the third as interrupted, in each format.
TEST(InterruptFaults, EachSignalInTheMiddleOfSetModeReportsTheTerminalsThatAccepted) {
    VirtualLan lan(3);
    SimulatedTerminals terminals(lan, {}, {{3, "silent=commands"}});
    const std::string formats[] = {"table", "json", "csv"};
    const PlanFile logs("");  // a folder of the test's own for the tool's logs
    for (std::size_t i = 0; i < 3; ++i) {
        const int signal = kSignals[i];
        SCOPED_TRACE(SignalName(signal) + " " + formats[i]);
        const std::string log = logs.dir() + "/log-" + formats[i] + ".jsonl";
        const ToolRun run = RunToolAndSignal(
            lan, {"set-mode", "server", "--wait-time", "10000", "--format", formats[i], "--log", log},
            [&] { return HeardModeAnswer(log, "198.18.1.1") && HeardModeAnswer(log, "198.18.1.2"); }, signal,
            signal == SIGINT);
        EXPECT_EQ(run.exitCode, 128 + signal) << Show(run);
        const std::string accepted[] = {"198.18.1.1  " + Mac(1) + "  accepted",
                                        "\"mac\": \"" + Mac(1) + "\", \"shared_mac\": false, \"result\": \"accepted\"",
                                        "set-mode server,198.18.1.1,5002," + Mac(1) + ",no,accepted,8"};
        const std::string interrupted[] = {
            "198.18.1.3  " + Mac(3) + "  interrupted: sent, result unknown",
            "\"mac\": \"" + Mac(3) + "\", \"shared_mac\": false, \"result\": \"interrupted\"",
            "set-mode server,198.18.1.3,5002," + Mac(3) + ",no,interrupted,"};
        EXPECT_TRUE(Holds(run.out, accepted[i])) << Show(run);
        EXPECT_TRUE(Holds(run.out, interrupted[i])) << Show(run);
        EXPECT_TRUE(Holds(run.err, "ostrabel set-mode: interrupted by " + SignalName(signal))) << Show(run);
        if (signal == SIGINT) {
            ExpectNoProgressLeft(run.err);
        }
        std::remove(log.c_str());
    }
}

// Whoever read the output has gone after the first row: the next row's line
// cannot be written, and the plan ends there as if by SIGPIPE, without a
// crash, its last row not sent.
TEST(InterruptFaults, StandardOutputThatNobodyReadsEndsAPlanAsSigpipe) {
    VirtualLan lan(3);
    SimulatedTerminals terminals(lan, {}, {{2, "delay=1000"}});
    PlanFile plan("mac,command,address,port\n" + Mac(1) + ",set-server,198.18.0.1,6000\n" + Mac(2) +
                  ",set-server,198.18.0.1,6000\n" + Mac(3) + ",set-server,198.18.0.1,6000\n");
    const std::string log = plan.dir() + "/log.jsonl";
    int exitCode = -1;
    std::string err;
    lan.RunIn(lan.pcNamespace(), [&] {
        RequireTestNamespace();
        SpawnOptions options;
        options.environment = cli::test::ToolEnvironment();
        options.errors = Stream::Pipe;
        ChildProcess tool({ToolPath(), "apply", "--log", log, plan.path()}, options);
        const auto first = tool.ReadLine(20s);
        ASSERT_TRUE(first && Holds(*first, "line 2: ")) << first.value_or("(nothing)");
        tool.closeOutput();
        tool.ReadToEnd(nullptr, &err);
        exitCode = tool.Wait();
    });
    EXPECT_EQ(exitCode, 128 + SIGPIPE) << err;
    EXPECT_TRUE(Holds(err, "standard output was closed (SIGPIPE); no further row was sent")) << err;
    EXPECT_EQ(SetServersFor(terminals, 3), 0u) << "the last row went out";
    // The log still has the row whose line could not be written.
    EXPECT_TRUE(Holds(ReadFile(log), "\"result\": \"accepted\", \"command\": \"set-server " + Mac(2)));
}

}  // namespace
}  // namespace ostrabel::test
