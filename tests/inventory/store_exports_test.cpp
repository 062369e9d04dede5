// The exports read back by the tools that take them: the Ansible inventory
// by ansible-inventory itself, the plan by the tool's own plan reader.
#include <gtest/gtest.h>

#include "child_process.h"
#include "exports.h"
#include "inventory_test_support.h"
#include "ops/plan.h"
#include "store.h"

namespace ostrabel::inventory {
namespace {

using test::MacOf;
using test::TempFolder;

TerminalRow Row(int n, const std::string& address, const Network& network, bool present, std::int64_t lastSeen) {
    TerminalRow row;
    row.mac = MacOf(n);
    row.address = address;
    row.network = network;
    row.present = present;
    row.firstSeenMs = 1000;
    row.lastSeenMs = lastSeen;
    return row;
}

TEST(AnsibleGroupName, IsLettersDigitsAndUnderscoresFromTheNetworkText) {
    EXPECT_EQ(AnsibleGroupName({"eth0", "198.18.0.0/15"}), "net_eth0_198_18_0_0_15");
    EXPECT_EQ(AnsibleGroupName({"Ethernet 2", "10.1.0.0/16"}), "net_Ethernet_2_10_1_0_0_16");
    EXPECT_EQ(AnsibleGroupName({"", ""}), "net_outside");
    EXPECT_EQ(AnsibleGroupName({"以太网", "10.1.0.0/16"}), "net_10_1_0_0_16");
}

TEST(AnsibleInventory, AnsibleReadsAGroupPerNetworkAndEachHostByItsAddressWithItsVariables) {
    TempFolder folder;
    // Two networks whose names make the same group name, a hostile interface
    // name, a terminal outside every network, and two MACs at one address.
    const std::vector<TerminalRow> rows = {
        Row(1, "198.18.1.1", {"eth0", "198.18.0.0/15"}, true, 2000),
        Row(2, "198.18.1.2", {"eth0", "198.18.0.0/15"}, false, 1000),
        Row(3, "198.19.1.3", {"eth-0", "198.19.0.0/16"}, true, 2000),
        Row(4, "198.19.1.4", {"eth_0", "198.19.0.0/16"}, true, 2000),
        Row(5, "198.18.9.9", {"x\": {\"y\n- z", "198.18.0.0/15"}, true, 2000),
        Row(6, "203.0.113.7", {"", ""}, true, 2000),
        Row(7, "198.18.1.1", {"eth0", "198.18.0.0/15"}, false, 1500),
    };
    const std::string file = folder.file("terminals.yml");
    test::WriteFile(file, AnsibleInventory(rows));

    std::string listed;
    ASSERT_EQ(ostrabel::test::RunProgram({"/usr/bin/ansible-inventory", "-i", file, "--list"}, &listed), 0)
        << AnsibleInventory(rows);
    // The listing is JSON; jq takes out what Ansible made of it.
    const std::string listing = folder.file("listing.json");
    test::WriteFile(listing, listed);
    const auto jq = [&](const std::string& filter) {
        std::string out;
        EXPECT_EQ(ostrabel::test::RunProgram({"/usr/bin/jq", "-c", filter, listing}, &out), 0) << filter;
        return out.substr(0, out.find_last_not_of('\n') + 1);
    };
    EXPECT_EQ(jq(R"(.net_eth0_198_18_0_0_15.hosts)"), R"(["198.18.1.1","198.18.1.2","198.18.1.1_024F53000007"])");
    EXPECT_EQ(jq(R"(._meta.hostvars["198.18.1.1"] | [.mac, .state, .last_seen])"),
              R"(["024F53000001","present","1970-01-01T00:00:02.000Z"])");
    EXPECT_EQ(jq(R"(._meta.hostvars["198.18.1.2"].state)"), R"("missing")");
    EXPECT_EQ(jq(R"(._meta.hostvars["198.18.1.1_024F53000007"] | [.ansible_host, .mac])"),
              R"(["198.18.1.1","024F53000007"])");
    EXPECT_EQ(jq(R"([.net_eth_0_198_19_0_0_16.hosts, .net_eth_0_198_19_0_0_16_2.hosts])"),
              R"([["198.19.1.3"],["198.19.1.4"]])");
    EXPECT_EQ(jq(R"(.net_outside.hosts)"), R"(["203.0.113.7"])");
    EXPECT_EQ(jq(R"(._meta.hostvars["198.18.9.9"].ostrabel_interface)"), R"("x\": {\"y\n- z")");
    EXPECT_EQ(jq(R"(._meta.hostvars["198.18.1.2"].ostrabel_subnet)"), R"("198.18.0.0/15")");

    // An empty inventory is read too.
    test::WriteFile(file, AnsibleInventory({}));
    EXPECT_EQ(ostrabel::test::RunProgram({"/usr/bin/ansible-inventory", "-i", file, "--list"}, &listed), 0);
}

TEST(PlanExport, TheToolsPlanReaderTakesTheSettingsLastAcceptedAsTheyWereSent) {
    TempFolder folder;
    auto store = Store::OpenForWriting(folder.file("inventory.sqlite"));
    const auto run = store->beginRun(test::RunOf("apply"));
    store->recordChange(
        run, test::Change(1, "set-client", MacOf(1), {"198.18.2.1", 5020, "198.18.0.1", "255.254.0.0", {}}, "accepted",
                          8, "moved, answers from 198.18.2.1"));
    store->recordChange(run, test::Change(2, "set-server", MacOf(1), {"198.18.0.1", 6000, {}, {}, {}}, "accepted", 8));
    store->recordChange(run, test::Change(3, "set-server", MacOf(2), {"198.18.0.2", 6001, {}, {}, {}}, "accepted", 8));
    // Refused, so terminal 2's server stays the one above.
    store->recordChange(run, test::Change(4, "set-server", MacOf(2), {"198.18.0.3", 6002, {}, {}, {}}, "refused", 1));
    store->recordChange(run, test::Change(5, "set-mode", MacOf(2), {{}, {}, {}, {}, "server"}, "accepted", 8));

    const std::string csv = PlanCsv(store->acceptedSettings());
    const ops::Plan plan = ops::ParsePlan(csv);
    ASSERT_TRUE(plan.problems.empty()) << csv << plan.problems.front();
    ASSERT_EQ(plan.rows.size(), 3u) << csv;
    EXPECT_EQ(ops::Describe(plan.rows[0].command),
              "set-client 024F53000001 198.18.2.1:5020 gateway 198.18.0.1 mask 255.254.0.0");
    EXPECT_EQ(ops::Describe(plan.rows[1].command), "set-server 024F53000001 server 198.18.0.1:6000");
    EXPECT_EQ(ops::Describe(plan.rows[2].command), "set-server 024F53000002 server 198.18.0.2:6001");
    EXPECT_NE(csv.find("# 024F53000002 last accepted mode server"), std::string::npos) << csv;
}

}  // namespace
}  // namespace ostrabel::inventory
