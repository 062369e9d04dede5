// --log and OSTRABEL_LOG: every frame that the tool sent and heard and every
// result, one JSON object per line, appended run after run.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include "bytes.h"
#include "simulated_terminal.h"
#include "tool_runner.h"
#include "virtual_lan.h"

namespace ostrabel::cli {
namespace {

using ostrabel::test::JsonValue;
using ostrabel::test::SimulatedTerminals;
using ostrabel::test::TerminalEvent;
using ostrabel::test::TerminalSelection;
using ostrabel::test::VirtualLan;
using test::RunTool;
using test::Show;
using test::ToolRun;

std::string Mac(int terminal) { return SimulatedTerminals::mac(terminal); }

std::vector<JsonValue> ReadLog(const std::string& path) {
    std::vector<JsonValue> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(ostrabel::test::ParseJson(line));  // throws on a line that is no JSON
        EXPECT_EQ(lines.back().kind, JsonValue::Kind::Object) << line;
    }
    return lines;
}

// Where the first line for which `is` holds stands in the log; lines.size()
// when none does.
std::size_t IndexOf(const std::vector<JsonValue>& lines, const std::function<bool(const JsonValue&)>& is) {
    return static_cast<std::size_t>(std::find_if(lines.begin(), lines.end(), is) - lines.begin());
}

TEST(RecordOfWhatWasDone, TheLogHoldsEveryFrameAndEveryResultOfARun) {
    VirtualLan lan(2);
    // Every datagram that a terminal sends here must reach the tool: each is
    // one that the tool waits for, or an answer to a search that listens on
    // after the answer it looks for.  The check after set-client ends at the
    // terminal's first answer from its new address, so that a second
    // terminal's answer to it may come after the run: terminal 2 joins the
    // LAN after the first run.
    SimulatedTerminals first(lan, TerminalSelection{{1}});
    char pattern[] = "/tmp/ostrabel-log-XXXXXX";
    const std::string dir = ::mkdtemp(pattern);
    const std::string log = dir + "/log.jsonl";

    const ToolRun set = RunTool(lan, {"set-client", "--mac", Mac(1), "--address", "198.18.2.1", "--port", "5020",
                                      "--gateway", "198.18.0.1", "--mask", "255.254.0.0", "--log", log});
    ASSERT_EQ(set.exitCode, 0) << Show(set);
    SimulatedTerminals second(lan, TerminalSelection{{2}}, {"--status", "9"});
    // The variable names the log when --log does not; the run appends.
    ::setenv("OSTRABEL_LOG", log.c_str(), 1);
    const ToolRun refused = RunTool(lan, {"set-server", "--mac", Mac(2), "--address", "198.18.0.1", "--port", "6000"});
    ::unsetenv("OSTRABEL_LOG");
    ASSERT_EQ(refused.exitCode, 1) << Show(refused);

    const std::vector<JsonValue> lines = ReadLog(log);
    std::vector<const JsonValue*> sent, received, results;
    for (const JsonValue& line : lines) {
        EXPECT_FALSE(line.text("time").empty());
        const std::string direction = line.text("direction");
        (direction == "sent" ? sent : direction == "received" ? received : results).push_back(&line);
    }
    // Every broadcast reached terminal 1 once, and every datagram that the
    // terminals sent reached the tool, in the same bytes.  The terminals write
    // an event after the deed, so that the last ones may still be on their
    // way when the tool has ended.
    const auto sentByTerminals = [&] {
        std::vector<TerminalEvent> all = first.sent();
        const std::vector<TerminalEvent> more = second.sent();
        all.insert(all.end(), more.begin(), more.end());
        return all;
    };
    first.WaitForCount("received", sent.size(), std::chrono::seconds(5), 1);
    second.WaitFor([&](const std::vector<TerminalEvent>&) { return sentByTerminals().size() >= received.size(); },
                   std::chrono::seconds(5));
    std::vector<std::string> broadcasts, answers;
    for (const TerminalEvent& e : first.received(1)) {
        broadcasts.push_back(ostrabel::test::Hex(e.bytes));
    }
    for (const TerminalEvent& e : sentByTerminals()) {
        answers.push_back(ostrabel::test::Hex(e.bytes));
    }
    std::vector<std::string> logged;
    for (const JsonValue* s : sent) {
        EXPECT_EQ(s->text("address"), "255.255.255.255");
        EXPECT_EQ(s->numberOr("port", 0), 5002);
        logged.push_back(s->text("bytes"));
    }
    EXPECT_EQ(logged, broadcasts);
    logged.clear();
    for (const JsonValue* r : received) {
        EXPECT_EQ(r->text("interface"), "eth0");
        logged.push_back(r->text("bytes"));
    }
    std::sort(logged.begin(), logged.end());
    std::sort(answers.begin(), answers.end());
    EXPECT_EQ(logged, answers);

    // The command frames name their MAC, and the answers their status.
    const auto command = [&](const std::string& code, const std::vector<const JsonValue*>& of) {
        std::vector<const JsonValue*> found;
        for (const JsonValue* line : of) {
            if (line->text("command") == code) {
                found.push_back(line);
            }
        }
        return found;
    };
    ASSERT_EQ(command("0x6E", sent).size(), 1u);
    EXPECT_EQ(command("0x6E", sent)[0]->text("mac"), Mac(1));
    ASSERT_EQ(command("0x29", received).size(), 1u);
    EXPECT_EQ(command("0x29", received)[0]->numberOr("status", 0), 9);

    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0]->text("result"), "moved");
    EXPECT_EQ(results[0]->text("ip"), "198.18.2.1");
    EXPECT_EQ(results[1]->text("result"), "refused");
    EXPECT_EQ(results[1]->text("mac"), Mac(2));
    EXPECT_EQ(results[1]->numberOr("status", 0), 9);

    // In the order of the deeds: each answer after its request, each result
    // after the answer that it rests on.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].text("direction") == "received") {
            const std::string code = lines[i].text("command");
            EXPECT_LT(
                IndexOf(lines,
                        [&](const JsonValue& l) { return l.text("direction") == "sent" && l.text("command") == code; }),
                i)
                << "line " << i + 1 << " answers a request that no earlier line sent";
        }
    }
    const std::size_t movedSeen = IndexOf(lines, [&](const JsonValue& l) {
        return l.text("direction") == "received" && l.text("command") == "0x78" && l.text("address") == "198.18.2.1";
    });
    const std::size_t refusal = IndexOf(
        lines, [&](const JsonValue& l) { return l.text("direction") == "received" && l.text("command") == "0x29"; });
    const std::size_t movedResult = IndexOf(lines, [&](const JsonValue& l) { return l.text("result") == "moved"; });
    const std::size_t refusedResult = IndexOf(lines, [&](const JsonValue& l) { return l.text("result") == "refused"; });
    EXPECT_LT(movedSeen, movedResult);
    EXPECT_LT(refusal, refusedResult);

    // A log that cannot be opened is a bad argument: nothing is sent.
    const std::size_t before = first.received(1).size();
    const ToolRun unwritable = RunTool(lan, {"search", "--log", dir + "/no/such/folder/log.jsonl"});
    EXPECT_EQ(unwritable.exitCode, 2) << Show(unwritable);
    EXPECT_NE(unwritable.err.find("cannot open the log"), std::string::npos) << Show(unwritable);
    EXPECT_EQ(first.received(1).size(), before);
    ::unlink(log.c_str());
    ::rmdir(dir.c_str());
}

}  // namespace
}  // namespace ostrabel::cli
