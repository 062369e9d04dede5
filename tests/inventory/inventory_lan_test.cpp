// The inventory as the tool keeps it, against simulated terminals in a
// virtual LAN: the states of a search's terminals (new, known, moved behind
// the tool's back, missing once stopped), a set-client's history with its
// verify, the exports read back by Ansible and by apply, --no-inventory, a
// file that is not a store, and the completion, which reads without writing.
#include <gtest/gtest.h>

#include <algorithm>

#include "child_process.h"
#include "inventory_test_support.h"
#include "simulated_terminal.h"
#include "tool_runner.h"
#include "virtual_lan.h"

namespace ostrabel::inventory {
namespace {

using cli::test::RunTool;
using cli::test::Show;
using cli::test::ToolRun;
using ostrabel::test::SimulatedTerminals;
using ostrabel::test::TerminalSelection;
using ostrabel::test::VirtualLan;
using test::TempFolder;

std::string Mac(int terminal) { return SimulatedTerminals::mac(terminal); }

std::size_t Lines(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST(InventoryInLan, ASearchTellsNewKnownMovedAndMissingTerminalsAgainstTheLastOne) {
    VirtualLan lan(3);
    TempFolder folder;
    const std::string store = folder.file("inventory.sqlite");
    {
        SimulatedTerminals terminals(lan);
        const ToolRun first = RunTool(lan, {"search", "--format", "csv", "--inventory", store});
        ASSERT_EQ(first.exitCode, 0) << Show(first);
        for (int t = 1; t <= 3; ++t) {
            EXPECT_NE(first.out.find(VirtualLan::terminalAddress(t) + "," + Mac(t) + ",1,no,eth0,2,new,\n"),
                      std::string::npos)
                << Show(first);
        }
        // Terminal 2 takes another address by a run that records nothing:
        // behind the inventory's back.
        const ToolRun move =
            RunTool(lan, {"set-client", "--mac", Mac(2), "--address", "198.18.2.2", "--port", "5020", "--gateway",
                          "198.18.0.1", "--mask", "255.254.0.0", "--no-inventory", "--inventory", store});
        ASSERT_EQ(move.exitCode, 0) << Show(move);
    }
    // Terminal 3 has stopped.
    SimulatedTerminals terminals(lan, TerminalSelection{{1, 2}});
    const ToolRun second = RunTool(lan, {"search", "--inventory", store});
    ASSERT_EQ(second.exitCode, 0) << Show(second);
    EXPECT_EQ(second.out,
              "IP          MAC           ANSWERS  INTERFACE  STATE  PREVIOUS\n"
              "198.18.1.1  " +
                  Mac(1) +
                  "  1        eth0       known  -\n"
                  "198.18.2.2  " +
                  Mac(2) +
                  "  1        eth0       moved  198.18.1.2\n"
                  "2 terminals found in 2 rounds\n"
                  "1 known terminal did not answer: see ostrabel inventory\n");
    const ToolRun json = RunTool(lan, {"search", "--format", "json", "--inventory", store});
    ASSERT_EQ(json.exitCode, 0) << Show(json);
    const auto parsed = ostrabel::test::ParseJson(json.out);
    ASSERT_EQ(parsed.array.size(), 2u) << Show(json);
    EXPECT_EQ(parsed.array[1].text("state"), "known") << Show(json);
    EXPECT_NE(json.err.find("ostrabel: 1 known terminal did not answer: see ostrabel inventory\n"), std::string::npos)
        << Show(json);

    const ToolRun list = RunTool(lan, {"inventory", "list", "--format", "csv", "--inventory", store});
    ASSERT_EQ(list.exitCode, 0) << Show(list);
    ASSERT_EQ(Lines(list.out), 4u) << Show(list);
    EXPECT_NE(list.out.find(Mac(2) + ",198.18.2.2,eth0,198.18.0.0/15,"), std::string::npos) << Show(list);
    EXPECT_NE(list.out.find(",3,present,,,\n"), std::string::npos) << Show(list);
    EXPECT_NE(list.out.find(Mac(3) + ",198.18.1.3,eth0,198.18.0.0/15,"), std::string::npos) << Show(list);
    EXPECT_NE(list.out.find(",1,missing,,,\n"), std::string::npos) << Show(list);
    const ToolRun table = RunTool(lan, {"inventory", "list", "--inventory", store});
    EXPECT_TRUE(table.out.ends_with("3 terminals: 2 present, 1 missing\n")) << Show(table);
}

TEST(InventoryInLan, ASetClientsHistoryHoldsItsVerifyAndThePlanOfTheSettingsGoesBackByApply) {
    VirtualLan lan(2);
    SimulatedTerminals terminals(lan);
    TempFolder folder;
    const std::string store = folder.file("inventory.sqlite");
    const ToolRun client = RunTool(lan, {"set-client", "--mac", Mac(2), "--address", "198.18.2.2", "--port", "5020",
                                         "--gateway", "198.18.0.1", "--mask", "255.254.0.0", "--inventory", store});
    ASSERT_EQ(client.exitCode, 0) << Show(client);
    const ToolRun server = RunTool(
        lan, {"set-server", "--mac", Mac(1), "--address", "198.18.0.9", "--port", "6001", "--inventory", store});
    ASSERT_EQ(server.exitCode, 0) << Show(server);

    const ToolRun history =
        RunTool(lan, {"inventory", "history", "--mac", Mac(2), "--format", "json", "--inventory", store});
    ASSERT_EQ(history.exitCode, 0) << Show(history);
    const auto changes = ostrabel::test::ParseJson(history.out);
    ASSERT_EQ(changes.array.size(), 1u) << Show(history);
    const auto& change = changes.array[0];
    EXPECT_EQ(change.text("command"), "set-client");
    EXPECT_EQ(change.text("mac"), Mac(2));
    EXPECT_EQ(change.text("result"), "accepted");
    EXPECT_EQ(change.numberOr("status", 0), 8);
    EXPECT_EQ(change.text("verify"), "moved, answers from 198.18.2.2");
    ASSERT_NE(change.Find("values"), nullptr);
    EXPECT_EQ(change.Find("values")->text("gateway"), "198.18.0.1");
    ASSERT_NE(change.Find("run"), nullptr);
    EXPECT_EQ(change.Find("run")->text("subcommand"), "set-client");
    EXPECT_EQ(change.Find("run")->numberOr("exit_code", -1), 0);
    const ToolRun all = RunTool(lan, {"inventory", "history", "--inventory", store});
    EXPECT_NE(all.out.find("2 changes\n"), std::string::npos) << Show(all);
    // Newest first.
    EXPECT_LT(all.out.find("set-server"), all.out.find("set-client")) << Show(all);

    // Terminal 1 is replaced by one with another MAC (terminal 2 here): the
    // plan of what terminal 1 last accepted, given to it, and applied.
    const ToolRun plan = RunTool(lan, {"inventory", "export", "--format", "plan", "--inventory", store});
    ASSERT_EQ(plan.exitCode, 0) << Show(plan);
    EXPECT_NE(plan.out.find(Mac(1) + ",set-server,198.18.0.9,6001,,,\n"), std::string::npos) << Show(plan);
    EXPECT_NE(plan.out.find(Mac(2) + ",set-client,198.18.2.2,5020,198.18.0.1,255.254.0.0,\n"), std::string::npos)
        << Show(plan);
    std::string replaced = plan.out;
    for (auto at = replaced.find(Mac(1)); at != std::string::npos; at = replaced.find(Mac(1))) {
        replaced.replace(at, 12, Mac(2));
    }
    const cli::test::PlanFile planFile(replaced);
    const ToolRun apply = RunTool(lan, {"apply", planFile.path(), "--inventory", store});
    ASSERT_EQ(apply.exitCode, 0) << Show(apply);
    EXPECT_NE(apply.out.find("set-server " + Mac(2) + " server 198.18.0.9:6001: done, accepted"), std::string::npos)
        << Show(apply);
    const ToolRun after =
        RunTool(lan, {"inventory", "history", "--mac", Mac(2), "--format", "csv", "--inventory", store});
    EXPECT_NE(after.out.find(",set-server," + Mac(2) + ",198.18.0.9,6001,,,,accepted,8,,apply,"), std::string::npos)
        << Show(after);

    // The Ansible export, read by Ansible.
    const ToolRun search = RunTool(lan, {"search", "--inventory", store});
    ASSERT_EQ(search.exitCode, 0) << Show(search);
    const ToolRun ansible = RunTool(lan, {"inventory", "export", "--format", "ansible", "--inventory", store});
    ASSERT_EQ(ansible.exitCode, 0) << Show(ansible);
    const std::string yml = folder.file("terminals.yml");
    test::WriteFile(yml, ansible.out);
    std::string listed;
    ASSERT_EQ(ostrabel::test::RunProgram({"/usr/bin/ansible-inventory", "-i", yml, "--host", "198.18.2.2"}, &listed), 0)
        << ansible.out;
    EXPECT_NE(listed.find("\"mac\": \"" + Mac(2) + "\""), std::string::npos) << listed;
    EXPECT_NE(listed.find("\"state\": \"present\""), std::string::npos) << listed;
}

TEST(InventoryInLan, NoInventoryMakesNoFileAndAFileThatIsNoStoreIsToldOnceAndKeepsTheExitCode) {
    VirtualLan lan(2);
    SimulatedTerminals terminals(lan);
    TempFolder folder;
    const std::string store = folder.file("inventory.sqlite");
    const ToolRun none = RunTool(lan, {"search", "--no-inventory", "--inventory", store});
    ASSERT_EQ(none.exitCode, 0) << Show(none);
    EXPECT_TRUE(test::FolderNames(folder.path()).empty());
    EXPECT_EQ(none.out.find("STATE"), std::string::npos) << Show(none);

    const std::string junk = "mac,command\n" + Mac(1) + ",set-mode\n";
    test::WriteFile(store, junk);
    const std::string told =
        "ostrabel: inventory: " + store +
        ": not an inventory of ostrabel (another format: not an SQLite database); nothing is recorded\n";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"search", "--format", "csv", "--inventory", store},
          {"set-server", "--mac", Mac(1), "--address", "198.18.0.9", "--port", "6001", "--inventory", store}}) {
        const ToolRun run = RunTool(lan, args);
        EXPECT_EQ(run.exitCode, 0) << Show(run);
        EXPECT_EQ(run.err, told) << Show(run);
    }
    // A MAC that is not on the LAN: the command's own exit code stays.
    const ToolRun missing = RunTool(lan, {"set-server", "--mac", Mac(9), "--address", "198.18.0.9", "--port", "6001",
                                          "--search-wait", "300", "--inventory", store});
    EXPECT_EQ(missing.exitCode, 3) << Show(missing);
    EXPECT_TRUE(missing.err.starts_with(told)) << Show(missing);
    EXPECT_EQ(test::FileBytes(store), junk);
    EXPECT_EQ(test::FolderNames(folder.path()), std::vector<std::string>{"inventory.sqlite"});
    for (const char* action : {"list", "check"}) {
        const ToolRun read = RunTool(lan, {"inventory", action, "--inventory", store});
        EXPECT_EQ(read.exitCode, 2) << Show(read);
        EXPECT_EQ(read.err, "ostrabel inventory: " + store +
                                ": not an inventory of ostrabel (another format: not an SQLite database); nothing "
                                "was read\n")
            << Show(read);
    }
}

TEST(InventoryInLan, TheCompletionOffersTheRememberedMacsAndAddressesAndForgetDropsOne) {
    VirtualLan lan(2);
    SimulatedTerminals terminals(lan);
    TempFolder folder;
    const std::string store = folder.file("inventory.sqlite");
    ASSERT_EQ(RunTool(lan, {"search", "--inventory", store}).exitCode, 0);
    const std::string bytes = test::FileBytes(store);
    const ToolRun macs = RunTool(lan, {"complete", "macs", "set-client", "--inventory", store});
    EXPECT_EQ(macs.out, Mac(1) + "\n" + Mac(2) + "\n") << Show(macs);
    const ToolRun addresses = RunTool(lan, {"complete", "addresses", "set-client", "--inventory=" + store});
    EXPECT_EQ(addresses.out, "198.18.1.1\n198.18.1.2\n") << Show(addresses);
    EXPECT_EQ(test::FileBytes(store), bytes);

    const ToolRun forget = RunTool(lan, {"inventory", "forget", Mac(1), "--inventory", store});
    EXPECT_EQ(forget.exitCode, 0) << Show(forget);
    EXPECT_EQ(RunTool(lan, {"complete", "macs", "--inventory", store}).out, Mac(2) + "\n");
    const ToolRun again = RunTool(lan, {"inventory", "forget", Mac(1), "--inventory", store});
    EXPECT_EQ(again.exitCode, 3) << Show(again);
    const ToolRun bad = RunTool(lan, {"inventory", "forget", "not-a-mac", "--inventory", store});
    EXPECT_EQ(bad.exitCode, 2) << Show(bad);
    const ToolRun check = RunTool(lan, {"inventory", "check", "--inventory", store});
    EXPECT_EQ(check.exitCode, 0) << Show(check);
    EXPECT_NE(check.out.find(": sound (schema version 2): 1 terminal(s)"), std::string::npos) << Show(check);
}

}  // namespace
}  // namespace ostrabel::inventory
