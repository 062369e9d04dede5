// A plan's policies over a scripted session: each row counts only its own
// terminal's answers, a late answer of an earlier row is reported for that
// row and never counted for a later one, a terminal that moved is addressed
// where it went, and the plan's verdict.
#include <gtest/gtest.h>

#include "ops/apply.h"
#include "ostrabel/ostrabel.h"
#include "policy_fixture.h"

namespace ostrabel::ops::test {
namespace {

PlanRow Row(int line, CommandKind kind, int terminal, const std::string& address = "198.18.0.1") {
    return {line, kind == CommandKind::SetServer ? SetServer(terminal, address) : SetClient(terminal, address)};
}

PlanRow ModeRow(int line) { return {line, SetMode()}; }

PlanRequest Plan(std::vector<PlanRow> rows) {
    PlanRequest request;
    request.rows = std::move(rows);
    request.settings.verify = false;
    return request;
}

// Row 2 goes to the terminal that did not answer row 1 in time: the core
// listens for row 1's late answer first, reports it for row 1, and only then
// sends row 2, so that the late answer cannot pass for row 2's.
TEST(PlanLateAnswers, ALateAnswerIsReportedForItsRowAndNeverCountsForTheNext) {
    ScriptedSession session;
    ScriptedTerminal t = Terminal(1);
    t.replies[0x29].delay = milliseconds(6000);
    session.addTerminal(t);
    RecordedEvents events;
    const PlanResult result = ApplyPlan(
        session, Plan({Row(2, CommandKind::SetServer, 1), Row(3, CommandKind::SetServer, 1, "198.18.0.2")}), events);
    ASSERT_EQ(result.stop, PlanResult::Stop::Finished);
    ASSERT_EQ(events.rows.size(), 2u);
    EXPECT_EQ(events.rows[0].rows.front().outcome, Outcome::NoAnswer);
    EXPECT_EQ(events.rows[1].rows.front().outcome, Outcome::NoAnswer);
    ASSERT_EQ(events.lates.size(), 2u);  // row 2's before row 3 went out, row 3's before the plan ended
    EXPECT_EQ(events.lates[0].line, 2);
    EXPECT_EQ(events.lates[1].line, 3);
    const auto sent = session.sentOf(CmdSetServerAddress);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].at, sent[0].at + milliseconds(6000));
    EXPECT_EQ(result.failed, 2u);
    EXPECT_EQ(result.verdict(), Verdict::Refused);
}

// A set-mode reaches every terminal: it waits for the late answers of every
// earlier row, and its own silent terminals' late answers are reported for
// it.
TEST(PlanLateAnswers, ASetModeRowWaitsForEveryEarlierLateAnswer) {
    ScriptedSession session;
    ScriptedTerminal slow = Terminal(1);
    slow.replies[0x29].delay = milliseconds(5500);
    slow.replies[0x79].delay = milliseconds(5100);
    session.addTerminal(slow);
    session.addTerminal(Terminal(2));
    RecordedEvents events;
    const PlanResult result = ApplyPlan(session, Plan({Row(2, CommandKind::SetServer, 1), ModeRow(3)}), events);
    ASSERT_EQ(events.rows.size(), 2u);
    ASSERT_EQ(events.lates.size(), 2u);
    EXPECT_EQ(events.lates[0].line, 2);
    EXPECT_EQ(events.lates[1].line, 3);
    EXPECT_EQ(events.lates[1].row.ip, IpOf(1));
    const auto modeSent = session.sentOf(CmdSetMode);
    ASSERT_EQ(modeSent.size(), 1u);
    EXPECT_EQ(modeSent[0].at, session.sentOf(CmdSetServerAddress).at(0).at + milliseconds(5500));
    EXPECT_EQ(result.failed, 2u);
}

// Once a terminal has taken a new address, a later row for it counts its
// answers from there.
TEST(PlanRows, ATerminalThatMovedIsAddressedWhereItWent) {
    ScriptedSession session;
    ScriptedTerminal t = Terminal(1);
    t.movesAfter = milliseconds(1);
    session.addTerminal(t);
    session.addTerminal(Terminal(2));
    session.setNetworks(PcNetworks());
    RecordedEvents events;
    const PlanResult result =
        ApplyPlan(session,
                  Plan({Row(2, CommandKind::SetClient, 1, "198.18.2.1"), Row(3, CommandKind::SetServer, 1),
                        Row(4, CommandKind::SetServer, 3), Row(5, CommandKind::SetServer, 2)}),
                  events);
    ASSERT_EQ(result.stop, PlanResult::Stop::Finished);
    ASSERT_EQ(events.rows.size(), 4u);
    EXPECT_TRUE(events.rows[0].done);
    EXPECT_TRUE(events.rows[1].done);
    EXPECT_EQ(events.rows[1].rows.front().ip, "198.18.2.1");
    EXPECT_FALSE(events.rows[2].done);  // no terminal 3: nothing sent
    EXPECT_EQ(events.rows[2].rows.front().outcome, Outcome::NotFound);
    EXPECT_TRUE(events.rows[3].done);
    EXPECT_EQ(session.sentOf(CmdSetServerAddress).size(), 2u);
    EXPECT_EQ(result.failed, 1u);
    EXPECT_TRUE(result.unreadable);
    EXPECT_EQ(result.verdict(), Verdict::Refused);
}

TEST(PlanRows, OnlyRowsNotSeenAtTheirNewAddressGiveTheirOwnVerdict) {
    ScriptedSession session;
    session.addTerminal(Terminal(1));  // accepts, and stays where it is
    session.setNetworks(PcNetworks());
    RecordedEvents events;
    PlanRequest request = Plan({Row(2, CommandKind::SetClient, 1, "198.18.2.1")});
    request.settings.verify = true;
    request.settings.verifyWaitMs = 3000;
    const PlanResult result = ApplyPlan(session, request, events);
    ASSERT_EQ(events.rows.size(), 1u);
    EXPECT_EQ(events.rows[0].rows.front().outcome, Outcome::NotSeen);
    ASSERT_EQ(events.verifies.size(), 1u);
    EXPECT_EQ(events.verifies[0].line, 2);
    EXPECT_EQ(result.notSeen, 1u);
    EXPECT_EQ(result.verdict(), Verdict::NotSeen);
}

TEST(PlanChecks, EveryRowIsCheckedBeforeTheFirstGoesOut) {
    ScriptedSession session;
    session.addTerminal(Terminal(1));
    session.addTerminal(Terminal(2));
    session.setNetworks(PcNetworks());
    RecordedEvents events;
    const PlanResult result = ApplyPlan(
        session, Plan({Row(2, CommandKind::SetServer, 1), Row(3, CommandKind::SetClient, 1, IpOf(2))}), events);
    EXPECT_EQ(result.stop, PlanResult::Stop::Conflicts);
    ASSERT_EQ(events.checks.size(), 1u);
    ASSERT_EQ(events.checks[0].conflicts.size(), 1u);
    EXPECT_EQ(events.checks[0].conflicts[0].rfind("line 3: ", 0), 0u) << events.checks[0].conflicts[0];
    EXPECT_TRUE(session.sentOf(CmdSetServerAddress).empty());
    EXPECT_TRUE(events.rows.empty());
}

// Two rows that give one address: the second is refused for that, and not
// for a terminal at the address, which nobody heard there: the first row's
// terminal only would be.
TEST(PlanChecks, TwoRowsGivingOneAddressAreOneConflictThatNamesBoth) {
    ScriptedSession session;
    session.addTerminal(Terminal(1));
    session.addTerminal(Terminal(2));
    session.setNetworks(PcNetworks());
    RecordedEvents events;
    const PlanResult result = ApplyPlan(
        session,
        Plan({Row(2, CommandKind::SetClient, 1, "198.18.2.7"), Row(3, CommandKind::SetClient, 2, "198.18.2.7")}),
        events);
    EXPECT_EQ(result.stop, PlanResult::Stop::Conflicts);
    ASSERT_EQ(events.checks.size(), 1u);
    ASSERT_EQ(events.checks[0].conflicts.size(), 1u);
    EXPECT_EQ(events.checks[0].conflicts[0], "line 3: 198.18.2.7 is given to " + FormatMac(MacOf(2)) + " here and to " +
                                                 FormatMac(MacOf(1)) + " on line 2: two terminals with one address");
    // An address that an earlier row frees may be given to another terminal.
    RecordedEvents freed;
    const PlanResult swap = ApplyPlan(
        session, Plan({Row(2, CommandKind::SetClient, 1, "198.18.2.7"), Row(3, CommandKind::SetClient, 2, IpOf(1))}),
        freed);
    ASSERT_EQ(freed.checks.size(), 1u);
    EXPECT_TRUE(freed.checks[0].conflicts.empty()) << freed.checks[0].conflicts[0];
    EXPECT_EQ(swap.stop, PlanResult::Stop::Finished);
}

// A set-client to the address that the terminal has is accepted and seen
// there, but nothing moved.
TEST(PlanRows, ASetClientToTheAddressItHasIsNoMove) {
    ScriptedSession session;
    session.addTerminal(Terminal(1));
    session.setNetworks(PcNetworks());
    RecordedEvents events;
    PlanRequest request = Plan({Row(2, CommandKind::SetClient, 1, IpOf(1))});
    request.settings.verify = true;
    const PlanResult result = ApplyPlan(session, request, events);
    ASSERT_EQ(events.rows.size(), 1u);
    const ResultRow& row = events.rows[0].rows.front();
    EXPECT_EQ(row.outcome, Outcome::Stayed);
    EXPECT_EQ(OutcomeText(row, 5000), "accepted, answers from 198.18.1.1 (the address it had)");
    EXPECT_EQ(result.verdict(), Verdict::Done);
}

}  // namespace
}  // namespace ostrabel::ops::test
