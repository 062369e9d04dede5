// After a set-client is accepted the tool searches until the terminal
// answers from its new address: "moved", or exit code 6 when it does not.

#include <gtest/gtest.h>

#include <fstream>

#include "simulated_terminal.h"
#include "tool_runner.h"
#include "virtual_lan.h"

namespace ostrabel::cli {
namespace {

using ostrabel::test::SimulatedTerminals;
using ostrabel::test::VirtualLan;
using test::RunTool;
using test::Show;
using test::ToolRun;

std::string Mac(int terminal) { return SimulatedTerminals::mac(terminal); }

std::vector<std::string> SetClient(int terminal, const std::string& address) {
    return {"set-client", "--mac",      Mac(terminal), "--address",   address,         "--port", "5020",
            "--gateway",  "198.18.0.1", "--mask",      "255.254.0.0", "--verify-wait", "2000"};
}

// Terminal 2 takes the settings but keeps its address, as a terminal that
// is slow to restart its network or drops the change.
TEST(ChangeSeenAfterIt, AMoveIsSeenAndATerminalThatStaysExitsWithSix) {
    VirtualLan lan(2);
    SimulatedTerminals terminals(lan, {}, {{2, "move-address=0"}});

    const ToolRun moved = RunTool(lan, SetClient(1, "198.18.2.1"));
    EXPECT_EQ(moved.exitCode, 0) << Show(moved);
    EXPECT_NE(moved.out.find("  198.18.2.1  " + Mac(1) + "  moved, answers from 198.18.2.1\n"), std::string::npos)
        << Show(moved);
    EXPECT_NE(moved.err.find("ostrabel set-client: accepted; searching for " + Mac(1) +
                             " at 198.18.2.1 for up to 2000 ms (--no-verify skips this)"),
              std::string::npos)
        << Show(moved);

    const ToolRun stayed = RunTool(lan, SetClient(2, "198.18.2.2"));
    EXPECT_EQ(stayed.exitCode, 6) << Show(stayed);
    EXPECT_NE(
        stayed.out.find("  198.18.1.2  " + Mac(2) + "  accepted, not seen at 198.18.2.2; last seen at 198.18.1.2\n"),
        std::string::npos)
        << Show(stayed);
    // The searches went on for the whole wait: about one a second.
    EXPECT_GE(terminals.received(2).size(), 4u);

    // --verify-wait 0 looks for nothing, as --no-verify.
    for (const bool noVerify : {true, false}) {
        auto unchecked = SetClient(2, "198.18.2.2");
        if (noVerify) {
            unchecked.push_back("--no-verify");
        } else {
            unchecked.back() = "0";  // the value of --verify-wait
        }
        unchecked.push_back("--format");
        unchecked.push_back("json");
        const ToolRun accepted = RunTool(lan, unchecked);
        EXPECT_EQ(accepted.exitCode, 0) << (noVerify ? "--no-verify\n" : "--verify-wait 0\n") << Show(accepted);
        EXPECT_NE(accepted.out.find("\"result\": \"accepted\""), std::string::npos) << Show(accepted);
        EXPECT_EQ(accepted.err.find("searching for"), std::string::npos) << Show(accepted);
    }
}

// apply looks for every moved terminal; a row whose terminal stays FAILS,
// and when that is all that failed the exit code is 6.
TEST(ChangeSeenAfterIt, ApplyLooksForEachRowsTerminal) {
    VirtualLan lan(2);
    SimulatedTerminals terminals(lan, {}, {{2, "move-address=0"}});
    char pattern[] = "/tmp/ostrabel-plan-XXXXXX";
    const std::string dir = ::mkdtemp(pattern);
    const std::string plan = dir + "/plan.csv";
    std::ofstream(plan) << "mac,command,address,port,gateway,mask,mode\n"
                        << Mac(1) << ",set-client,198.18.2.1,5020,198.18.0.1,255.254.0.0,\n"
                        << Mac(2) << ",set-client,198.18.2.2,5020,198.18.0.1,255.254.0.0,\n"
                        << ",set-mode,,,,,server\n";
    const ToolRun run = RunTool(lan, {"apply", "--wait-time", "1000", "--verify-wait", "2000", plan});
    ::unlink(plan.c_str());
    ::rmdir(dir.c_str());
    EXPECT_EQ(run.exitCode, 6) << Show(run);
    EXPECT_NE(run.out.find("line 2: set-client " + Mac(1) +
                           " 198.18.2.1:5020 gateway 198.18.0.1 mask 255.254.0.0: done, moved, answers from "
                           "198.18.2.1\n"),
              std::string::npos)
        << Show(run);
    EXPECT_NE(run.out.find("line 3: set-client " + Mac(2) +
                           " 198.18.2.2:5020 gateway 198.18.0.1 mask 255.254.0.0: FAILED, accepted, not seen at "
                           "198.18.2.2; last seen at 198.18.1.2\n"),
              std::string::npos)
        << Show(run);
    // The set-mode row reaches terminal 1 at its new address.
    EXPECT_NE(run.out.find("line 4: set-mode server: done, 2 of 2 terminal(s) accepted\n"), std::string::npos)
        << Show(run);
    EXPECT_NE(run.out.find("3 row(s): 2 done, 1 failed\n"), std::string::npos) << Show(run);
    EXPECT_NE(run.err.find("ostrabel apply: this protocol gives no way to read a server address or a mode back"),
              std::string::npos)
        << Show(run);
}

}  // namespace
}  // namespace ostrabel::cli
