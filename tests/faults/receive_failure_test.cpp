// A socket that keeps failing (failing_receive.h, linked ahead of the C
// library, and preloaded into the tool): the library listening on it pauses
// between its receives instead of spinning, and its exports keep their
// results; the tool ends its wait at once with the reason and its exit code
// for a link that fails, instead of waiting in vain and saying that no
// terminal answered.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "child_process.h"
#include "failing_receive.h"
#include "link_faults.h"
#include "simulated_terminal.h"

namespace ostrabel::test {
namespace {

using Clock = std::chrono::steady_clock;

// Processor time of this process so far (every thread), in seconds.
double ProcessorSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

TEST(ReceiveFailure, TheLibraryListeningOnAFailingSocketPausesAndKeepsItsResults) {
    ostrabel_fail_receives(1);
    ListeningLink link;
    const double before = ProcessorSeconds();
    owner_loop::RunFor(3s);
    const double used = ProcessorSeconds() - before;
    RecordProperty("processor_seconds", std::to_string(used));
    EXPECT_LT(used, 0.5) << "seconds of processor time in 3 s of listening";
    EXPECT_GT(ostrabel_failed_receives(), 0) << "the receives were never made to fail";

    // What the exports say stays what it was: no reply, a stop that worked.
    ASSERT_EQ(SetWaitTime(300), 0);
    ConnectTcpTerminal("198.18.1.1", kLinkPort);
    const std::uint8_t mode = 1;
    EXPECT_EQ(SendCommand(CmdSetMode, &mode, 1, nullptr, 0), StatusNoReply);
    const auto stopping = Clock::now();
    EXPECT_EQ(StopServerListen(), 1);
    EXPECT_LT(Clock::now() - stopping, 1s);
}

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

// A sanitizer build of the tool wants its runtime first among the libraries
// it loads; the preloaded shim comes before it, which is harmless here since
// the shim replaces no allocation.
std::string AsanOptionsForPreload() {
    const char* options = std::getenv("ASAN_OPTIONS");
    return std::string("ASAN_OPTIONS=") + (options != nullptr && *options != '\0' ? std::string(options) + ":" : "") +
           "verify_asan_link_order=0";
}

// Another build of the tool, to show that the test fails against it.
std::string ToolPath() {
    const char* other = std::getenv("OSTRABEL_TEST_TOOL");
    return other != nullptr && *other != '\0' ? other : OSTRABEL_TOOL_PATH;
}

TEST(ReceiveFailure, TheToolEndsItsWaitWithTheReasonAndExitCodeFour) {
    VirtualLan& lan = Lan();
    SimulatedTerminals terminals(lan, TerminalSelection{{1}});
    const std::vector<std::vector<std::string>> commands = {
        {"search", "--rounds", "2", "--wait", "3000"},
        {"set-server", "--mac", SimulatedTerminals::mac(1), "--address", "198.18.0.1", "--port", "7000",
         "--search-wait", "3000"},
        {"set-server", "--ip", "198.18.1.1", "--mac", SimulatedTerminals::mac(1), "--address", "198.18.0.1", "--port",
         "7000", "--wait-time", "3000"},
        {"set-mode", "server", "--search-wait", "3000"},
    };
    for (const auto& args : commands) {
        SCOPED_TRACE(args.front() + " " + args[1]);
        std::vector<std::string> argv = {ToolPath()};
        argv.insert(argv.end(), args.begin(), args.end());
        // What it would record of a run that hears nothing is of no use here.
        argv.push_back("--no-inventory");
        RequireTestNamespace();
        const auto began = Clock::now();
        ChildProcess tool(
            argv, {.environment = {std::string("LD_PRELOAD=") + OSTRABEL_FAILING_RECEIVE, AsanOptionsForPreload()},
                   .input = Stream::File,
                   .inputPath = "/dev/null",
                   .errors = Stream::Pipe});
        std::string out, err;
        tool.ReadToEnd(&out, &err);
        rusage usage{};
        const int exit = tool.Wait(&usage);
        const double elapsed = std::chrono::duration<double>(Clock::now() - began).count();
        const double processor = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
        EXPECT_EQ(exit, 4) << out << err;
        EXPECT_NE(err.find("ostrabel: receiving failed: Input/output error\n"), std::string::npos) << err;
        EXPECT_EQ(err.find("no terminal answered"), std::string::npos) << err;
        EXPECT_LT(elapsed, 3.0) << "seconds: the wait went on";
        // A third of a core while it ran, beside what its start takes.
        EXPECT_LT(processor, elapsed / 3 + 0.05) << "seconds of processor time in " << elapsed << " s";
    }
}

}  // namespace
}  // namespace ostrabel::test
