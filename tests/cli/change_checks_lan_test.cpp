// The checks before a change, with the real tool in a virtual LAN: each
// conflict is refused with exit code 2 and nothing but the search goes out,
// --force sends it all the same, and the ARP probe finds a host that is no
// terminal.

#include <gtest/gtest.h>

#include <fstream>

#include "wire/frame.h"
#include "simulated_terminal.h"
#include "tool_runner.h"
#include "virtual_lan.h"

namespace ostrabel::cli {
namespace {

using ostrabel::test::SimulatedTerminals;
using ostrabel::test::TerminalEvent;
using ostrabel::test::TerminalSelection;
using ostrabel::test::VirtualLan;
using test::PlanFile;
using test::RunTool;
using test::RunToolAsUser;
using test::Show;
using test::ToolRun;

std::string Mac(int terminal) { return SimulatedTerminals::mac(terminal); }

// The commands beyond searches that went out: every broadcast reaches
// terminal 1.
std::size_t CommandsReceived(const SimulatedTerminals& terminals) {
    std::size_t commands = 0;
    for (const TerminalEvent& e : terminals.received(1)) {
        if (e.bytes.size() > frame::kCommandOffset && e.bytes[frame::kCommandOffset] != 0x78) {
            ++commands;
        }
    }
    return commands;
}

std::vector<std::string> SetClient(int terminal, const std::string& address, const std::string& gateway) {
    return {"set-client", "--mac", Mac(terminal), "--address",   address,       "--port", "5020",
            "--gateway",  gateway, "--mask",      "255.254.0.0", "--wait-time", "1000"};
}

// Host 3 of the LAN is no terminal: it only holds its address.
TEST(ChecksBeforeAChange, EachConflictIsRefusedWithTwoAndNothingIsSent) {
    VirtualLan lan(3);
    SimulatedTerminals terminals(lan, TerminalSelection{{1, 2}});
    PlanFile twice("mac,command,address,port,gateway,mask\n" + Mac(1) +
                   ",set-client,198.18.2.7,5020,198.18.0.1,255.254.0.0\n" + Mac(2) +
                   ",set-client,198.18.2.7,5020,198.18.0.1,255.254.0.0\n");
    PlanFile taken("mac,command,address,port,gateway,mask\n" + Mac(1) + ",set-server,198.18.0.1,6000,,\n" + Mac(2) +
                   ",set-client,198.18.1.1,5020,198.18.0.1,255.254.0.0\n");
    struct Case {
        std::vector<std::string> args;
        std::string told;
    } cases[] = {
        {SetClient(2, "198.18.1.1", "198.18.0.1"),
         "ostrabel set-client: 198.18.1.1 is in use on this LAN: terminal " + Mac(1) + " answered the search from it"},
        {SetClient(2, "198.18.0.1", "198.18.0.9"), "ostrabel set-client: 198.18.0.1 is an address of this PC (eth0)"},
        {SetClient(2, "198.18.1.3", "198.18.0.1"),
         "ostrabel set-client: 198.18.1.3 is in use on this LAN: a host that is no terminal (MAC "},
        {SetClient(2, "198.18.2.2", "10.0.0.1"),
         "ostrabel set-client: the gateway 10.0.0.1 lies outside the new subnet 198.18.0.0 mask 255.254.0.0"},
        {SetClient(2, "198.18.2.2", "198.18.2.2"), "the gateway 198.18.2.2 is the new address itself"},
        {{"set-server", "--mac", Mac(2), "--address", "198.18.1.2", "--port", "6000"},
         "ostrabel set-server: the server address 198.18.1.2 is the terminal's own address"},
        {{"apply", "--wait-time", "1000", twice.path()},
         "line 3: 198.18.2.7 is given to " + Mac(2) + " here and to " + Mac(1) +
             " on line 2: two terminals with one address"},
        // One bad row keeps the good one before it from going out too.
        {{"apply", "--wait-time", "1000", taken.path()},
         "ostrabel apply: " + taken.path() + ": line 3: 198.18.1.1 is in use on this LAN: terminal " + Mac(1)},
    };
    for (const auto& c : cases) {
        const ToolRun run = RunTool(lan, c.args);
        EXPECT_EQ(run.exitCode, 2) << Show(run);
        EXPECT_NE(run.err.find(c.told), std::string::npos) << Show(run);
        EXPECT_NE(run.err.find("(--force sends it all the same)\n"), std::string::npos) << Show(run);
        EXPECT_NE(run.err.find("nothing was sent\n"), std::string::npos) << Show(run);
        EXPECT_EQ(CommandsReceived(terminals), 0u) << Show(run);
    }

    // --force tells the conflict and sends.
    const ToolRun forced = RunTool(lan, [] {
        auto args = SetClient(2, "198.18.2.2", "10.0.0.1");
        args.push_back("--force");
        args.push_back("--no-verify");
        return args;
    }());
    EXPECT_EQ(forced.exitCode, 0) << Show(forced);
    EXPECT_NE(forced.err.find("lies outside the new subnet"), std::string::npos) << Show(forced);
    EXPECT_NE(forced.err.find("; sent all the same (--force)\n"), std::string::npos) << Show(forced);
    EXPECT_EQ(CommandsReceived(terminals), 1u);
}

// A plan that moves a terminal away from an address and then gives that
// address to another is sound: each row is checked against the LAN as the
// rows before it leave it.
TEST(ChecksBeforeAChange, APlanMayGiveAnAddressThatAnEarlierRowFreed) {
    VirtualLan lan(2);
    SimulatedTerminals terminals(lan);
    PlanFile plan("mac,command,address,port,gateway,mask\n" + Mac(1) +
                  ",set-client,198.18.2.1,5020,198.18.0.1,255.254.0.0\n" + Mac(2) +
                  ",set-client,198.18.1.1,5020,198.18.0.1,255.254.0.0\n");
    const ToolRun run = RunTool(lan, {"apply", "--wait-time", "2000", "--no-verify", plan.path()});
    EXPECT_EQ(run.exitCode, 0) << Show(run);
    EXPECT_EQ(CommandsReceived(terminals), 2u) << Show(run);
}

// Without CAP_NET_RAW the probe cannot go out: said once, and the change,
// which has no other conflict, goes out.  An address outside every network
// of the PC is sent with a warning of what that means.
TEST(ChecksBeforeAChange, AnOrdinaryUserIsToldThatTheProbeWasSkipped) {
    VirtualLan lan(3);
    SimulatedTerminals terminals(lan, TerminalSelection{{1, 2}});
    auto args = SetClient(2, "198.18.1.3", "198.18.0.1");
    args.push_back("--no-verify");
    const ToolRun user = RunToolAsUser(lan, args);
    EXPECT_EQ(user.exitCode, 0) << Show(user);
    const std::string skipped =
        "ostrabel set-client: warning: the check for hosts that are no terminal holding a "
        "new address was skipped: an ARP probe needs CAP_NET_RAW";
    EXPECT_NE(user.err.find(skipped), std::string::npos) << Show(user);
    EXPECT_EQ(user.err.find(skipped), user.err.rfind(skipped)) << "told once\n" << Show(user);
    EXPECT_EQ(CommandsReceived(terminals), 1u);

    const ToolRun outside = RunTool(lan, {"set-client", "--mac", Mac(1), "--address", "192.168.7.2", "--port", "5020",
                                          "--gateway", "192.168.7.1", "--mask", "255.255.255.0", "--no-verify"});
    EXPECT_EQ(outside.exitCode, 0) << Show(outside);
    EXPECT_NE(outside.err.find("warning: 192.168.7.2 lies outside every IPv4 network of this PC: the terminal "
                               "will answer searches, but only broadcasts reach it from here"),
              std::string::npos)
        << Show(outside);
    EXPECT_EQ(CommandsReceived(terminals), 2u);
}

}  // namespace
}  // namespace ostrabel::cli
