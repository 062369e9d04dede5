#include "ops/plan.h"

#include <gtest/gtest.h>

namespace ostrabel::ops {
namespace {

std::string Problems(const Plan& plan) {
    std::string all;
    for (const auto& p : plan.problems) {
        all += p + "\n";
    }
    return all;
}

TEST(Plan, ReadsRowsInAnyColumnOrderWithCommentsQuotesAndSpreadsheetLineEnds) {
    const Plan plan = ParsePlan(
        "\xEF\xBB\xBF# rollout of building A\r\n"
        "Command, MAC ,address,port,gateway,mask,mode\r\n"
        "set-client,00:12:AB:34:CD:56,198.18.2.1,5020,198.18.0.1,255.254.0.0,\r\n"
        "\r\n"
        "# the server for everyone\r\n"
        "\"set-server\",0012AB34CD57, \"10.0.0.5\" ,5020,,,\r\n"
        "set-mode,,,,,,server\r\n");
    ASSERT_TRUE(plan.problems.empty()) << Problems(plan);
    ASSERT_EQ(plan.rows.size(), 3u);

    EXPECT_EQ(plan.rows[0].line, 3);
    EXPECT_EQ(plan.rows[0].command.kind, CommandKind::SetClient);
    EXPECT_EQ(Describe(plan.rows[0].command),
              "set-client 0012AB34CD56 198.18.2.1:5020 gateway 198.18.0.1 mask 255.254.0.0");
    EXPECT_EQ(plan.rows[1].line, 6);
    EXPECT_EQ(Describe(plan.rows[1].command), "set-server 0012AB34CD57 server 10.0.0.5:5020");
    EXPECT_EQ(plan.rows[2].line, 7);
    EXPECT_EQ(Describe(plan.rows[2].command), "set-mode server");
}

TEST(Plan, ShortRowsLeaveTheirLastColumnsEmpty) {
    const Plan plan = ParsePlan("command,mac,address,port,gateway,mask\nset-server,0012AB34CD57,10.0.0.5,5020\n");
    ASSERT_TRUE(plan.problems.empty()) << Problems(plan);
    EXPECT_EQ(plan.rows.size(), 1u);
}

// Every row is checked, and each problem names its line and column, so that
// one run shows everything to fix; a plan with a problem yields no rows to run.
TEST(Plan, ReportsEveryBadRowWithItsLine) {
    const Plan plan = ParsePlan(
        "mac,command,address,port,gateway,mask,mode\n"
        "0012AB34CD56,set-client,198.18.2.1,5020,198.18.0.1,255.254.0.0,\n"  // line 2 is good
        "0012AB34CD5,set-client,198.18.2.1,5020,198.18.0.1,255.254.0.0,\n"
        "0012AB34CD56,set-client,198.18.2.1,5020,198.18.0.1,,\n"
        "0012AB34CD56,set-server,198.18.2.1,5020,198.18.0.1,,\n"
        "0012AB34CD56,set-mode,,,,,client\n"
        ",set-mode,,,,,standby\n"
        "0012AB34CD56,reboot,,,,,\n"
        "0012AB34CD56,set-server,10.0.0.5,65536,,,\n"
        "0012AB34CD56,set-server,10.0.0.5,5020,,,,extra\n"
        ",,,,,,\n"
        "0012AB34CD56,set-server,\"10.0.0.5,5020,,,\n");
    const std::string all = Problems(plan);
    for (const char* expected : {
             "line 3: mac: '0012AB34CD5' is not a MAC address",
             "line 4: set-client needs a value in column mask",
             "line 5: column gateway is not used by set-server and must be empty",
             "line 6: set-mode names no terminal",
             "line 7: mode: 'standby' is not a mode (client or server)",
             "line 8: unknown command 'reboot' (set-server, set-client or set-mode)",
             "line 9: port: '65536' is not a port number from 1 to 65535",
             "line 10: the row has 8 fields but the header names 7 columns",
             "line 11: the row has no command",
             "line 12: a quoted field is not closed",
         }) {
        EXPECT_NE(all.find(expected), std::string::npos) << "expected: " << expected << "\ngot:\n" << all;
    }
    EXPECT_EQ(all.find("line 2:"), std::string::npos) << all;
}

TEST(Plan, KeywordsAndModesInAnyCase) {
    const std::pair<const char*, TerminalMode> rows[] = {
        {"SET-MODE,Server", TerminalMode::Server},
        {"Set-Mode,0", TerminalMode::Client},
        {"set-mode,服务端", TerminalMode::Server},
    };
    for (const auto& [row, mode] : rows) {
        const Plan plan = ParsePlan(std::string("COMMAND,Mode\n") + row + "\n");
        ASSERT_TRUE(plan.problems.empty()) << row << ": " << Problems(plan);
        ASSERT_EQ(plan.rows.size(), 1u) << row;
        EXPECT_EQ(plan.rows[0].command.mode, mode) << row;
    }
}

// A doubtful value stops the plan like a bad one, unless it is forced; then
// it is run and told as a warning.
TEST(Plan, DoubtfulValuesStopThePlanUnlessForced) {
    const std::string text =
        "mac,command,address,port,gateway,mask\n"
        "0012AB34CD56,set-client,192.168.1.100,5020,192.168.1.1,255.0.255.0\n"
        "0012AB34CD57,set-server,10.0.0.5,0,,\n"
        "0012AB34CD58,set-server,10.0.0.5,5020,,\n";
    const Plan plain = ParsePlan(text);
    const std::string all = Problems(plain);
    EXPECT_NE(all.find("line 2: mask: '255.0.255.0' is not a subnet mask"), std::string::npos) << all;
    EXPECT_NE(all.find("line 3: port: port 0"), std::string::npos) << all;
    EXPECT_NE(all.find("--force"), std::string::npos) << all;

    const Plan forced = ParsePlan(text, true);
    EXPECT_TRUE(forced.problems.empty()) << Problems(forced);
    EXPECT_EQ(forced.rows.size(), 3u);
    ASSERT_EQ(forced.warnings.size(), 2u);
    EXPECT_EQ(forced.warnings[0].rfind("line 2: mask:", 0), 0u) << forced.warnings[0];
}

TEST(Plan, BadHeaders) {
    struct Case {
        const char* text;
        const char* problem;
    } cases[] = {
        {"", "the plan is empty"},
        {"# only a comment\n", "the plan is empty"},
        {"mac,address\n0012AB34CD56,10.0.0.5\n", "line 1: the header has no column command"},
        {"command,mac,ip\n", "line 1: unknown column 'ip'"},
        {"command,\x1b]2;x\x07\n", "line 1: unknown column '\\x1B]2;x\\x07'"},
        {"command,mac,mac\n", "line 1: column mac appears twice"},
        {"command,mac,address,port\n", "the plan has a header but no rows"},
    };
    for (const auto& c : cases) {
        const Plan plan = ParsePlan(c.text);
        EXPECT_TRUE(plan.rows.empty()) << c.text;
        EXPECT_NE(Problems(plan).find(c.problem), std::string::npos)
            << "for: " << c.text << "\nexpected: " << c.problem << "\ngot: " << Problems(plan);
    }
}

}  // namespace
}  // namespace ostrabel::ops
