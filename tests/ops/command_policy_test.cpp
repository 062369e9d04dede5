// A single command's policies over a scripted session: which answer counts,
// how long the waits last, the late answer, the checks before a change, the
// verify after it, and a receive that fails.
#include <gtest/gtest.h>

#include "ops/command.h"
#include "ostrabel/ostrabel.h"
#include "policy_fixture.h"

namespace ostrabel::ops::test {
namespace {

CommandRequest Request(ConfigCommand command) {
    CommandRequest r;
    r.command = std::move(command);
    return r;
}

std::vector<Outcome> Outcomes(const std::vector<ResultRow>& rows) {
    std::vector<Outcome> outcomes;
    for (const ResultRow& r : rows) {
        outcomes.push_back(r.outcome);
    }
    return outcomes;
}

// Only the first answer from the terminal's own address with the command's
// own byte counts; another byte from it is shown, others' answers are
// strays, summed up per sender and bounded.
TEST(AddressCommand, CountsOnlyItsTerminalsAnswerToIt) {
    ScriptedSession session;
    ScriptedTerminal t = Terminal(1);
    t.replies[0x29].delay = milliseconds(30);
    session.addTerminal(t);
    session.onBroadcast([](ScriptedSession& s, const std::vector<std::uint8_t>& frame) {
        if (frame[frame::kCommandOffset] != CmdSetServerAddress) {
            return;
        }
        s.arrive(milliseconds(1), IpOf(1), ReplyFrame(CmdSetClientAddress, 8));
        for (int sender = 0; sender < 7; ++sender) {
            s.arrive(milliseconds(2), "198.18.7." + std::to_string(sender), ReplyFrame(CmdSetServerAddress, 8));
        }
    });
    RecordedEvents events;
    const CommandResult result = RunCommand(session, Request(SetServer(1)), events);
    ASSERT_EQ(result.stop, CommandResult::Stop::Answered);
    EXPECT_EQ(Outcomes(result.rows),
              (std::vector<Outcome>{Outcome::Accepted, Outcome::OtherCommand, Outcome::Stray, Outcome::Stray,
                                    Outcome::Stray, Outcome::Stray, Outcome::Stray, Outcome::MoreStrays}));
    EXPECT_EQ(result.rows.back().senders, 2u);
    EXPECT_EQ(result.verdict(), Verdict::Done);
    // The search ended 200 ms after the MAC answered; the answer came 30 ms
    // after the command, and the gap after it heard nothing that says
    // otherwise.
    EXPECT_EQ(session.elapsed(), milliseconds(1 + 200 + 30 + 200));
}

TEST(AddressCommand, ALateAnswerIsReportedAsLateAndTheWaitEndsWithIt) {
    ScriptedSession session;
    ScriptedTerminal t = Terminal(1);
    t.replies[0x29].delay = milliseconds(7000);
    session.addTerminal(t);
    RecordedEvents events;
    const CommandResult result = RunCommand(session, Request(SetServer(1)), events);
    ASSERT_FALSE(result.rows.empty());
    EXPECT_EQ(result.rows[0].outcome, Outcome::Late);
    EXPECT_EQ(result.verdict(), Verdict::NoAnswer);
    EXPECT_EQ(session.elapsed(), milliseconds(201 + 7000));
    // A silent terminal is listened to for twice the wait time.
    ScriptedSession silent;
    ScriptedTerminal quiet = Terminal(1);
    quiet.replies.clear();
    silent.addTerminal(quiet);
    const CommandResult none = RunCommand(silent, Request(SetServer(1)), events);
    EXPECT_EQ(none.rows[0].outcome, Outcome::NoAnswer);
    EXPECT_EQ(silent.elapsed(), milliseconds(201 + 10000));
}

// A set-mode waits until every terminal of the search has answered and the
// gap has passed, and reports each terminal.
TEST(SetModeCommand, WaitsForEveryTerminalFoundAndTheGap) {
    ScriptedSession session;
    for (int i = 1; i <= 3; ++i) {
        ScriptedTerminal t = Terminal(i);
        t.replies[0x79].delay = milliseconds(10 * i);
        if (i == 2) {
            t.replies[0x79].status = 9;
        }
        session.addTerminal(t);
    }
    RecordedEvents events;
    const CommandResult result = RunCommand(session, Request(SetMode()), events);
    ASSERT_EQ(result.stop, CommandResult::Stop::Answered);
    EXPECT_EQ(Outcomes(result.rows), (std::vector<Outcome>{Outcome::Accepted, Outcome::Refused, Outcome::Accepted}));
    EXPECT_EQ(result.verdict(), Verdict::Refused);
    // Two rounds of 201 ms, then the last answer at 30 ms and the gap.
    EXPECT_EQ(session.elapsed(), milliseconds(402 + 30 + 200));
}

TEST(ChecksBeforeAChange, AConflictSendsNothingUnlessForced) {
    struct Case {
        const char* what;
        ConfigCommand command;
        ProbeAnswer probe;
        const char* conflict;  // empty: none
    };
    const Case cases[] = {
        {"another terminal's address", SetClient(1, IpOf(2)), {}, "is in use on this LAN: terminal 024F53000002"},
        {"a host that is no terminal",
         SetClient(1, "198.18.2.1"),
         {ProbeAnswer::Kind::Held, "0200C0FFEE01", {}},
         "a host that is no terminal (MAC 0200C0FFEE01) answered an ARP probe"},
        {"the PC's own address",
         [] {
             ConfigCommand c = SetClient(1, "198.18.0.1");
             c.gateway = "198.18.0.254";
             return c;
         }(),
         {},
         "is an address of this PC (eth0)"},
        {"the terminal's own address as its server",
         [] {
             ConfigCommand c = SetServer(1);
             c.address = IpOf(1);
             return c;
         }(),
         {},
         "the server address 198.18.1.1 is the terminal's own address"},
        {"a free address", SetClient(1, "198.18.2.1"), {ProbeAnswer::Kind::Free, {}, {}}, ""},
    };
    for (const Case& c : cases) {
        for (const bool force : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (force ? ", forced" : ""));
            ScriptedSession session;
            session.addTerminal(Terminal(1));
            session.addTerminal(Terminal(2));
            session.setNetworks(PcNetworks());
            session.setProbe([&](const std::string&) { return c.probe; });
            RecordedEvents events;
            CommandRequest request = Request(c.command);
            request.settings.force = force;
            request.settings.verify = false;
            const CommandResult result = RunCommand(session, request, events);
            ASSERT_EQ(events.checks.size(), 1u);
            const CheckReport& report = events.checks[0];
            const bool conflict = *c.conflict != '\0';
            ASSERT_EQ(report.conflicts.size(), conflict ? 1u : 0u);
            if (conflict) {
                EXPECT_NE(report.conflicts[0].find(c.conflict), std::string::npos) << report.conflicts[0];
            }
            const bool sent = !conflict || force;
            EXPECT_EQ(result.stop, sent ? CommandResult::Stop::Answered : CommandResult::Stop::Conflicts);
            EXPECT_EQ(session.sentOf(CommandCode(c.command)).size(), sent ? 1u : 0u);
        }
    }
}

TEST(ChecksBeforeAChange, AProbeThatTheSystemRefusesIsSaidOnceAndTheChangeGoesOut) {
    ScriptedSession session;
    session.addTerminal(Terminal(1));
    session.setNetworks(PcNetworks());
    session.setProbe([](const std::string&) {
        return ProbeAnswer{ProbeAnswer::Kind::Skipped, {}, "the probe needs CAP_NET_RAW"};
    });
    RecordedEvents events;
    CommandRequest request = Request(SetClient(1, "198.18.2.1"));
    request.settings.verify = false;
    const CommandResult result = RunCommand(session, request, events);
    ASSERT_EQ(events.checks.size(), 1u);
    EXPECT_EQ(events.checks[0].probeSkipped, "the probe needs CAP_NET_RAW");
    EXPECT_EQ(result.stop, CommandResult::Stop::Answered);
}

// After an accepted set-client the core searches about once a second until
// the terminal answers from its new address, or the verify wait ends.
TEST(VerifyAfterAMove, SearchesUntilTheTerminalAnswersFromItsNewAddress) {
    for (const bool moves : {true, false}) {
        SCOPED_TRACE(moves ? "it moves after 2.5 s" : "it stays");
        ScriptedSession session;
        ScriptedTerminal t = Terminal(1);
        if (moves) {
            t.movesAfter = milliseconds(2500);
        }
        session.addTerminal(t);
        session.setNetworks(PcNetworks());
        RecordedEvents events;
        CommandRequest request = Request(SetClient(1, "198.18.2.1"));
        request.settings.verifyWaitMs = 15000;
        const CommandResult result = RunCommand(session, request, events);
        ASSERT_EQ(result.stop, CommandResult::Stop::Answered);
        ASSERT_EQ(events.verifies.size(), 1u);
        EXPECT_EQ(events.verifies[0].address, "198.18.2.1");
        const ResultRow& row = result.rows.front();
        const milliseconds sentAt = session.sentOf(CmdSetClientAddress).at(0).at;
        const auto searches = session.sentOf(CmdDiscover);
        if (moves) {
            EXPECT_EQ(row.outcome, Outcome::Moved);
            EXPECT_EQ(row.ip, "198.18.2.1");
            EXPECT_EQ(result.verdict(), Verdict::Done);
            // Requests at 0, 1, 2 and 3 s after the answer and its gap; the
            // fourth is answered from the new address, and its round's gap
            // hears the MAC from nowhere else.
            EXPECT_EQ(searches.size(), 1u + 4u);
            EXPECT_EQ(session.elapsed(), sentAt + milliseconds(2 + 200 + 3000 + 1 + 200));
        } else {
            EXPECT_EQ(row.outcome, Outcome::NotSeen);
            EXPECT_EQ(row.lastSeenAt, IpOf(1));
            EXPECT_EQ(result.verdict(), Verdict::NotSeen);
            EXPECT_EQ(searches.size(), 1u + 15u);
            EXPECT_EQ(session.elapsed(), sentAt + milliseconds(2 + 200 + 15000));
        }
    }
}

TEST(CommandFailures, AReceiveThatFailsEndsTheWaitAndIsTheResult) {
    ScriptedSession session;
    ScriptedTerminal t = Terminal(1);
    t.replies.clear();
    session.addTerminal(t);
    session.failReceiveAfter(milliseconds(900), "Input/output error");
    RecordedEvents events;
    const CommandResult result = RunCommand(session, Request(SetServer(1)), events);
    EXPECT_EQ(result.stop, CommandResult::Stop::ReceiveFailed);
    EXPECT_EQ(result.reason, "Input/output error");
    EXPECT_EQ(session.elapsed(), milliseconds(900));
}

TEST(CommandFailures, AMacThatTheSearchDidNotFindGetsNothing) {
    ScriptedSession session;
    session.addTerminal(Terminal(1));
    RecordedEvents events;
    const CommandResult result = RunCommand(session, Request(SetServer(2)), events);
    EXPECT_EQ(result.stop, CommandResult::Stop::Unaddressable);
    EXPECT_EQ(Outcomes(result.rows), std::vector<Outcome>{Outcome::NotFound});
    EXPECT_TRUE(session.sentOf(CmdSetServerAddress).empty());
    EXPECT_EQ(session.elapsed(), milliseconds(2000));
}

}  // namespace
}  // namespace ostrabel::ops::test
