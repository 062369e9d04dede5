#include <gtest/gtest.h>

#include "ops/answers.h"
#include "ops/discovery.h"
#include "wire/frame.h"
#include "ops/interface_networks.h"
#include "ostrabel/ostrabel.h"
#include "output_format.h"

namespace ostrabel::cli {
namespace {

HeardFrame Heard(std::string ip, std::uint8_t command, std::vector<std::uint8_t> data, std::uint16_t port = 5002) {
    return {std::move(ip), port, frame::BuildFrame(command, data)};
}

const Mac kMac1 = {0x02, 0x4F, 0x53, 0, 0, 1};
const Mac kMac2 = {0x02, 0x4F, 0x53, 0, 0, 2};

HeardFrame AnswerOf(std::string ip, const Mac& mac) {
    return Heard(std::move(ip), CmdDiscover, {mac.begin(), mac.end()});
}
HeardFrame Reply(std::string ip, std::uint8_t status, std::uint16_t port = 5002) {
    return Heard(std::move(ip), CmdSetMode, {status}, port);
}

TEST(Discovery, ReadsTheMacOfAnAnswerAndNothingOfOtherFrames) {
    const auto answer = ReadDiscoveryAnswer(Heard("198.18.100.200", CmdDiscover, {2, 0x18, 1, 2, 3, 4, 0x99}));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->ip, "198.18.100.200");
    EXPECT_EQ(answer->mac, (Mac{0x02, 0x18, 0x01, 0x02, 0x03, 0x04}));
    // Another PC's search request is no terminal, nor is a short answer or a reply.
    EXPECT_FALSE(ReadDiscoveryAnswer(Heard("198.18.0.9", CmdDiscover, {})));
    EXPECT_FALSE(ReadDiscoveryAnswer(Heard("198.18.0.9", CmdDiscover, {1, 2, 3, 4, 5})));
    EXPECT_FALSE(ReadDiscoveryAnswer(Heard("198.18.0.9", CmdSetMode, {1, 2, 3, 4, 5, 6})));
}

// One line per (IP, MAC) pair: a host that answers with another terminal's
// MAC stands beside it, and both are flagged, in every format.  A terminal
// heard in several rounds stands once, with the most answers that one
// request got from it.
TEST(Discovery, AMacAtTwoAddressesStandsTwiceFlaggedAndRoundsMergeIntoOneLine) {
    DiscoveryTally tally;
    using Heard = DiscoveryTally::Heard;
    EXPECT_EQ(tally.Add({"198.18.1.10", kMac2}, 1), Heard::NewTerminal);
    EXPECT_EQ(tally.Add({"198.18.1.9", kMac1}, 1), Heard::NewTerminal);
    EXPECT_EQ(tally.Add({"198.18.1.10", kMac2}, 1), Heard::Again);
    EXPECT_EQ(tally.Add({"198.18.1.10", kMac2}, 2), Heard::NewThisRound);
    EXPECT_EQ(tally.Add({"198.18.1.9", kMac1}, 2), Heard::NewThisRound);
    EXPECT_EQ(tally.Add({"198.18.1.66", kMac1}, 2), Heard::NewTerminal);
    EXPECT_EQ(tally.Add({"198.18.1.9", kMac1}, 3), Heard::NewThisRound);
    auto sorted = tally.Sorted();
    ASSERT_EQ(sorted.size(), 3u);
    EXPECT_EQ(tally.AddressesOf(kMac1), (std::vector<std::string>{"198.18.1.9", "198.18.1.66"}));
    EXPECT_EQ(SharedMacWarnings(sorted),
              (std::vector<std::string>{"MAC 024F53000001 answered from 198.18.1.9, 198.18.1.66: two terminals "
                                        "share it, or a host answers in another's name"}));
    sorted[0].interfaceName = "eth0";
    sorted[1].interfaceName = "enp0s31f6";

    EXPECT_EQ(FormatTerminals(sorted, OutputFormat::Table, 3),
              "IP           MAC           ANSWERS  INTERFACE\n"
              "198.18.1.9   024F53000001  1        eth0       shared MAC\n"
              "198.18.1.10  024F53000002  2        enp0s31f6\n"
              "198.18.1.66  024F53000001  1        -          shared MAC\n"
              "3 terminals found in 3 rounds\n");
    EXPECT_EQ(FormatTerminals({sorted[1]}, OutputFormat::Table, 1),
              "IP           MAC           ANSWERS  INTERFACE\n"
              "198.18.1.10  024F53000002  2        enp0s31f6\n"
              "1 terminal found in 1 round\n");
    EXPECT_EQ(FormatTerminals(sorted, OutputFormat::Json, 3),
              "[\n"
              "  {\"ip\": \"198.18.1.9\", \"mac\": \"024F53000001\", \"answers\": 1, \"shared_mac\": true, "
              "\"interface\": \"eth0\", \"rounds\": 3, \"state\": null, \"previous_ip\": null},\n"
              "  {\"ip\": \"198.18.1.10\", \"mac\": \"024F53000002\", \"answers\": 2, \"shared_mac\": false, "
              "\"interface\": \"enp0s31f6\", \"rounds\": 3, \"state\": null, \"previous_ip\": null},\n"
              "  {\"ip\": \"198.18.1.66\", \"mac\": \"024F53000001\", \"answers\": 1, \"shared_mac\": true, "
              "\"interface\": null, \"rounds\": 3, \"state\": null, \"previous_ip\": null}\n"
              "]\n");
    EXPECT_EQ(FormatTerminals(sorted, OutputFormat::Csv, 3),
              "ip,mac,answers,shared_mac,interface,rounds,state,previous_ip\n"
              "198.18.1.9,024F53000001,1,yes,eth0,3,,\n"
              "198.18.1.10,024F53000002,2,no,enp0s31f6,3,,\n"
              "198.18.1.66,024F53000001,1,yes,,3,,\n");
    EXPECT_EQ(FormatTerminals({}, OutputFormat::Table), "");
    EXPECT_EQ(FormatTerminals({}, OutputFormat::Json), "[]\n");

    EXPECT_TRUE(tally.Knows("198.18.1.9"));
    EXPECT_FALSE(tally.Knows("198.18.1.99"));
    EXPECT_EQ(tally.AddressesOf(Mac{2, 0x4F, 0x53, 0, 0, 9}), std::vector<std::string>{});

    // A terminal that takes its MAC's other address merges into that line,
    // and nobody is known at the address it left.
    tally.Move(kMac1, "198.18.1.66");
    EXPECT_EQ(tally.AddressesOf(kMac1), (std::vector<std::string>{"198.18.1.66"}));
    EXPECT_FALSE(tally.Sorted().back().sharedMac);
    EXPECT_FALSE(tally.Knows("198.18.1.9"));
    EXPECT_TRUE(tally.Knows("198.18.1.66"));
}

// A full tally keeps room for terminals: two hosts that flood fresh MACs
// fill it, and every address heard for the first time afterwards still
// gets in, in place of a flooder's newest MAC.  A host heard before, or an
// address when every address holds one pair, finds the tally full.
TEST(Discovery, AFullTallyGivesAFloodersPlaceToAnAddressNotHeardYet) {
    DiscoveryTally tally;
    using Heard = DiscoveryTally::Heard;
    const auto floodMac = [](std::uint32_t n) {
        return Mac{0x0A,
                   static_cast<std::uint8_t>(n >> 24),
                   static_cast<std::uint8_t>(n >> 16),
                   static_cast<std::uint8_t>(n >> 8),
                   static_cast<std::uint8_t>(n),
                   0};
    };
    ASSERT_EQ(tally.Add({"198.18.1.1", kMac1}), Heard::NewTerminal);
    for (std::uint32_t n = 0; tally.size() < DiscoveryTally::kMaxTerminals; ++n) {
        ASSERT_EQ(tally.Add({n % 3 == 0 ? "198.18.1.200" : "198.18.1.201", floodMac(n)}), Heard::NewTerminal);
    }
    EXPECT_EQ(tally.Add({"198.18.1.200", floodMac(1u << 30)}), Heard::Full);
    EXPECT_EQ(tally.Add({"198.18.1.1", kMac2}), Heard::Full) << "a second MAC of a known address";

    for (int host = 2; host <= 101; ++host) {
        EXPECT_EQ(tally.Add({"198.18.2." + std::to_string(host), kMac2}), Heard::NewTerminal);
    }
    EXPECT_EQ(tally.size(), DiscoveryTally::kMaxTerminals);
    EXPECT_EQ(tally.notKept(), 102u);
    EXPECT_EQ(tally.AddressesOf(kMac1), std::vector<std::string>{"198.18.1.1"});
    EXPECT_EQ(tally.AddressesOf(kMac2).size(), 100u);
    EXPECT_TRUE(tally.Knows("198.18.2.101"));
    // The places came from the host with the most MACs (201 holds two
    // thirds of the flood), and what stays is consistent: answers merge,
    // and the new terminals sort in with their shared MAC flagged.
    EXPECT_EQ(tally.Add({"198.18.2.7", kMac2}, 2), Heard::NewThisRound);
    const std::vector<FoundTerminal> sorted = tally.Sorted();
    ASSERT_EQ(sorted.size(), DiscoveryTally::kMaxTerminals);
    std::size_t of200 = 0;
    std::size_t of201 = 0;
    for (const FoundTerminal& t : sorted) {
        of200 += t.ip == "198.18.1.200";
        of201 += t.ip == "198.18.1.201";
    }
    EXPECT_EQ(of200, 21845u) << "the host with fewer MACs gave up none";
    EXPECT_EQ(of201, 43690u - 100u);
    EXPECT_TRUE(sorted.back().sharedMac);
    EXPECT_EQ(sorted.back().ip, "198.18.2.101");

    // With every place held by an address of its own, a new address waits.
    DiscoveryTally distinct;
    for (std::uint32_t n = 0; distinct.size() < DiscoveryTally::kMaxTerminals; ++n) {
        distinct.Add(
            {"10." + std::to_string(n >> 16) + "." + std::to_string(n >> 8 & 255) + "." + std::to_string(n & 255),
             floodMac(n)});
    }
    EXPECT_EQ(distinct.Add({"198.18.3.1", kMac1}), Heard::Full);
}

// A round that adds nobody ends the search when it heard every terminal
// known; one that also missed some known terminal (answers lost, or a
// terminal gone) gets one more round.
TEST(Discovery, RoundsEndWithARoundThatAddsNobodyAndHeardEveryoneOrWithTwo) {
    struct Case {
        RoundTally round;
        bool previousAddedNobody;
        bool done;
    } cases[] = {
        {{0, 0, 0}, false, true},          // nobody answers at all
        {{3, 3, 3}, false, false},         // the first round finds three
        {{0, 3, 3}, false, true},          // the next hears them all again, no one new
        {{0, 9990, 10000}, false, false},  // no one new, but ten known were not heard
        {{0, 9990, 10000}, true, true},    // ...for the second time running
        {{4, 9990, 10000}, true, false},   // someone new: go on
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RoundsAreDone(c.round, c.previousAddedNobody), c.done)
            << c.round.added << " added, " << c.round.heard << " heard of " << c.round.known;
    }
}

// The interface whose network holds the address, the narrowest of several
// (a /15 on one card, a /16 inside it on the other); none for an address
// outside every network.
TEST(Discovery, TheInterfaceIsTheOneWhoseNetworkHoldsTheAddress) {
    const std::vector<InterfaceNetwork> pc = {
        {"lo", 0x7F000001, 0xFF000000},    {"eth0", 0xC6120001, 0xFFFE0000},  // 198.18.0.1/15
        {"eth1", 0xC6130001, 0xFFFF0000},                                     // 198.19.0.1/16
        {"wlan0", 0xC0A80105, 0xFFFFFF00},                                    // 192.168.1.5/24
        {"tun0", 0x0A000001, 0xFFFFFFFF},                                     // 10.0.0.1/32
    };
    const std::pair<const char*, const char*> cases[] = {
        {"198.18.1.1", "eth0"}, {"198.18.255.9", "eth0"}, {"198.19.1.1", "eth1"}, {"192.168.1.200", "wlan0"},
        {"192.168.2.1", ""},    {"10.0.0.2", ""},         {"8.8.8.8", ""},        {"not an address", ""},
    };
    for (const auto& [ip, expected] : cases) {
        EXPECT_EQ(InterfaceHolding(ip, pc), expected) << ip;
    }
    EXPECT_EQ(InterfaceHolding("198.19.1.1", {pc[1]}), "eth0");
    EXPECT_EQ(InterfaceHolding("198.19.1.1", {}), "");
}

// Only the terminal's address and the command's byte decide; the first such
// reply counts, a reply of the terminal with another command byte answers
// another command, and every reply from elsewhere is a stray, summed up per
// sender, whatever came first.
TEST(Answers, AnAddressCommandCountsOnlyItsTerminalsAnswerToIt) {
    const std::vector<std::string> at = {"198.18.1.1"};
    const ReplyRule strict{CmdSetServerAddress}, loose{CmdSetServerAddress, true};
    const auto Reply29 = [](std::string ip, std::uint8_t status, std::uint16_t port = 5002) {
        return Heard(std::move(ip), CmdSetServerAddress, {status}, port);
    };
    struct Case {
        const char* name;
        std::vector<HeardFrame> frames;
        ReplyRule rule;
        Outcome outcome;
        std::optional<std::uint8_t> status;
        std::vector<Outcome> others;
    } cases[] = {
        {"accepted", {Reply29("198.18.1.1", 8)}, strict, Outcome::Accepted, 8, {}},
        {"an 8 first from elsewhere, then its 9",
         {Reply29("198.18.1.2", 8), Reply29("198.18.1.1", 9)},
         strict,
         Outcome::Refused,
         9,
         {Outcome::Stray}},
        {"nothing but strays",
         {Reply29("198.18.1.2", 8), Reply29("198.18.1.3", 8)},
         strict,
         Outcome::NoAnswer,
         std::nullopt,
         {Outcome::Stray, Outcome::Stray}},
        {"its second answer that says the same changes nothing",
         {Reply29("198.18.1.1", 8), Reply29("198.18.1.1", 8)},
         strict,
         Outcome::Accepted,
         8,
         {}},
        {"one that says otherwise contradicts the first",
         {Reply29("198.18.1.1", 8), Reply29("198.18.1.1", 9), Reply29("198.18.1.1", 8)},
         strict,
         Outcome::Contradicting,
         8,
         {}},
        {"discovery answers are no replies",
         {AnswerOf("198.18.1.1", kMac1)},
         strict,
         Outcome::NoAnswer,
         std::nullopt,
         {}},
        {"a reply without status", {Heard("198.18.1.1", 0x29, {})}, strict, Outcome::Refused, std::nullopt, {}},
        {"an 8 with the byte of set-mode answers another command",
         {Reply("198.18.1.1", 8), Reply29("198.18.1.1", 9)},
         strict,
         Outcome::Refused,
         9,
         {Outcome::OtherCommand}},
        {"an 8 with another byte alone",
         {Reply("198.18.1.1", 8)},
         strict,
         Outcome::NoAnswer,
         std::nullopt,
         {Outcome::OtherCommand}},
        {"--any-reply-byte takes it", {Reply("198.18.1.1", 8)}, loose, Outcome::Accepted, 8, {}},
    };
    for (const auto& c : cases) {
        const auto rows = SortCommandAnswers(c.frames, at, kMac1, c.rule);
        ASSERT_EQ(rows.size(), 1 + c.others.size()) << c.name;
        EXPECT_EQ(rows[0].outcome, c.outcome) << c.name;
        EXPECT_EQ(rows[0].status, c.status) << c.name;
        EXPECT_EQ(rows[0].mac, kMac1) << c.name;
        for (std::size_t i = 1; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].outcome, c.others[i - 1]) << c.name;
        }
    }
}

// A flood of strays from many senders gives a few lines and one count, and a
// late answer is named as late.
TEST(Answers, StraysAreSummedUpPerSenderAndALateAnswerIsNamed) {
    CommandAnswers answers({"198.18.1.1"}, kMac1, {CmdSetServerAddress});
    for (int i = 0; i < 100000; ++i) {
        answers.Add(Heard("198.18.2." + std::to_string(i % 20), CmdSetServerAddress, {9}));
    }
    auto rows = answers.Rows();
    ASSERT_EQ(rows.size(), 1 + StrayTally::kShown + 1);
    EXPECT_EQ(rows[1].ip, "198.18.2.0");
    EXPECT_EQ(rows[1].frames, 5000u);
    EXPECT_EQ(OutcomeText(rows[1], 1000), "stray answer with status 9, not counted (5000 frames)");
    EXPECT_EQ(rows.back().outcome, Outcome::MoreStrays);
    EXPECT_EQ(OutcomeText(rows.back(), 1000), "75000 more stray frame(s) from 15 more sender(s), not counted");
    answers.MarkLate(Heard("198.18.1.1", CmdSetServerAddress, {8}));
    rows = answers.Rows();
    EXPECT_EQ(rows[0].outcome, Outcome::Late);
    EXPECT_EQ(OutcomeText(rows[0], 1000), "late answer with status 8, after the wait time of 1000 ms; not counted");
}

TEST(Answers, ASetModeGivesEveryTerminalItsOwnLine) {
    DiscoveryTally tally;
    for (int i = 1; i <= 4; ++i) {
        tally.Add({"198.18.1." + std::to_string(i), {2, 0x4F, 0x53, 0, 0, static_cast<std::uint8_t>(i)}});
    }
    // 198.18.9.9 answers with the set-mode's byte: a terminal that the
    // search missed.  198.18.9.8 answers with another byte: a stray.
    // 198.18.1.4 answers twice, and its answers contradict each other.
    const auto rows = SortModeAnswers(
        {Reply("198.18.1.1", 8), Reply("198.18.1.3", 9), Reply("198.18.9.9", 8, 6000), Reply("198.18.1.4", 8),
         Reply("198.18.1.4", 9), Heard("198.18.9.8", CmdSetServerAddress, {8}, 6000)},
        tally.Sorted(), {CmdSetMode});
    ASSERT_EQ(rows.size(), 6u);
    const Outcome expected[] = {Outcome::Accepted,      Outcome::NoAnswer, Outcome::Refused,
                                Outcome::Contradicting, Outcome::Missed,   Outcome::Stray};
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(rows[i].outcome, expected[i]) << i;
    }

    EXPECT_EQ(FormatResults("set-mode server", rows, OutputFormat::Table, 700),
              "set-mode server:\n"
              "  IP               MAC           RESULT\n"
              "  198.18.1.1       024F53000001  accepted\n"
              "  198.18.1.2       024F53000002  no answer within 700 ms\n"
              "  198.18.1.3       024F53000003  refused with status 9 (0x09, no reason given)\n"
              "  198.18.1.4       024F53000004  contradicting answers: status 8 (0x08: accepted), then status 9 "
              "(0x09, no reason given); neither counts\n"
              "  198.18.9.9:6000  -             answer from a terminal that the search missed: accepted\n"
              "  198.18.9.8:6000  -             stray answer with status 8, not counted\n");
    EXPECT_EQ(FormatResults("set-mode server", {rows[1], rows[5]}, OutputFormat::Csv, 700),
              "command,ip,port,mac,shared_mac,result,status\n"
              "set-mode server,198.18.1.2,5002,024F53000002,no,no answer,\n"
              "set-mode server,198.18.9.8,6000,,no,stray,8\n");
    EXPECT_EQ(FormatResults("set-mode server", {rows[2], rows[5]}, OutputFormat::Json, 700),
              "{\"command\": \"set-mode server\", \"results\": [\n"
              "  {\"ip\": \"198.18.1.3\", \"port\": 5002, \"mac\": \"024F53000003\", \"shared_mac\": false, "
              "\"result\": \"refused\", \"status\": 9},\n"
              "  {\"ip\": \"198.18.9.8\", \"port\": 6000, \"mac\": null, \"shared_mac\": false, "
              "\"result\": \"stray\", \"status\": 8, \"frames\": 1}\n"
              "]}\n");
}

// Once the inventory has recorded the search, each terminal says how it
// stands against it, and the table ends with the known ones that did not
// answer.
TEST(OutputFormat, ASearchRecordedInTheInventoryShowsEachTerminalsStateAndTheMissingOnes) {
    const Mac mac1{2, 0x4F, 0x53, 0, 0, 1}, mac2{2, 0x4F, 0x53, 0, 0, 2}, mac3{2, 0x4F, 0x53, 0, 0, 3};
    const std::vector<FoundTerminal> terminals = {{"198.18.1.1", mac1, 1, false, "eth0"},
                                                  {"198.18.2.2", mac2, 1, true, "eth0"},
                                                  {"198.18.2.3", mac3, 1, false, "eth0"}};
    inventory::SearchStanding standing;
    standing.recorded = true;
    standing.verdicts = {{inventory::TerminalState::Known, ""},
                         {inventory::TerminalState::Moved, "198.18.1.2"},
                         {inventory::TerminalState::New, ""}};
    standing.missing = 1;
    EXPECT_EQ(FormatTerminals(terminals, OutputFormat::Table, 2, standing),
              "IP          MAC           ANSWERS  INTERFACE  STATE  PREVIOUS\n"
              "198.18.1.1  024F53000001  1        eth0       known  -\n"
              "198.18.2.2  024F53000002  1        eth0       moved  198.18.1.2  shared MAC\n"
              "198.18.2.3  024F53000003  1        eth0       new    -\n"
              "3 terminals found in 2 rounds\n"
              "1 known terminal did not answer: see ostrabel inventory\n");
    EXPECT_EQ(FormatTerminals({terminals[1]}, OutputFormat::Json, 2, {true, {standing.verdicts[1]}, 0, {}}),
              "[\n  {\"ip\": \"198.18.2.2\", \"mac\": \"024F53000002\", \"answers\": 1, \"shared_mac\": true, "
              "\"interface\": \"eth0\", \"rounds\": 2, \"state\": \"moved\", \"previous_ip\": \"198.18.1.2\"}\n]\n");
    EXPECT_EQ(FormatTerminals(terminals, OutputFormat::Csv, 2, standing),
              "ip,mac,answers,shared_mac,interface,rounds,state,previous_ip\n"
              "198.18.1.1,024F53000001,1,no,eth0,2,known,\n"
              "198.18.2.2,024F53000002,1,yes,eth0,2,moved,198.18.1.2\n"
              "198.18.2.3,024F53000003,1,no,eth0,2,new,\n");
    // No terminal answered, two known ones did not.
    EXPECT_EQ(FormatTerminals({}, OutputFormat::Table, 1, {true, {}, 2, {}}),
              "2 known terminals did not answer: see ostrabel inventory\n");
}

TEST(OutputFormat, AddressTextCannotBreakJsonOrCsv) {
    const std::vector<FoundTerminal> odd = {{"1\"2,3\x01", {}, 1, false, "a,\"b\x02"}};
    EXPECT_EQ(FormatTerminals(odd, OutputFormat::Json),
              "[\n  {\"ip\": \"1\\\"2,3\\u0001\", \"mac\": \"000000000000\", \"answers\": 1, \"shared_mac\": false, "
              "\"interface\": \"a,\\\"b\\u0002\", \"rounds\": 1, \"state\": null, \"previous_ip\": null}\n]\n");
    // UTF-8 passes as it is, a byte outside it is escaped.
    const std::vector<FoundTerminal> named = {{"198.18.1.1", {}, 1, false, "本地连接 2"},
                                              {"\xE6\x9C", {}, 1, false, ""}};
    EXPECT_EQ(FormatTerminals(named, OutputFormat::Json),
              "[\n  {\"ip\": \"198.18.1.1\", \"mac\": \"000000000000\", \"answers\": 1, \"shared_mac\": false, "
              "\"interface\": \"本地连接 2\", \"rounds\": 1, \"state\": null, \"previous_ip\": null},\n"
              "  {\"ip\": \"\\u00e6\\u009c\", \"mac\": \"000000000000\", \"answers\": 1, \"shared_mac\": false, "
              "\"interface\": null, \"rounds\": 1, \"state\": null, \"previous_ip\": null}\n]\n");
    EXPECT_EQ(FormatTerminals(odd, OutputFormat::Csv),
              "ip,mac,answers,shared_mac,interface,rounds,state,previous_ip\n\"1\"\"2,3\x01\",000000000000,1,no,"
              "\"a,\"\"b\x02\",1,,\n");
}

}  // namespace
}  // namespace ostrabel::cli
