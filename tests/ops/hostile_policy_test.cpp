// The core's policies against one more host on the LAN, over a scripted
// session: the check after a set-client that a host answering in the
// terminal's name cannot turn into "moved", answers that contradict each
// other, and an interrupted run that reports what it sent as unknown.
#include <gtest/gtest.h>

#include "ops/apply.h"
#include "ops/command.h"
#include "ostrabel/ostrabel.h"
#include "policy_fixture.h"
#include "wire/frame.h"

namespace ostrabel::ops::test {
namespace {

const std::string kNewAddress = "198.18.2.1";

CommandRequest Request(ConfigCommand command, bool verify = true) {
    CommandRequest r;
    r.command = std::move(command);
    r.settings.verify = verify;
    r.settings.verifyWaitMs = 5000;
    return r;
}

bool After(const std::vector<std::uint8_t>& frame, std::uint8_t command) {
    return frame[frame::kCommandOffset] == command;
}

// Once a 0x6E has gone out, every search is answered in terminal 1's name
// from the new address as well: a forger, or a host that took the address.
void AnswerSearchesFromTheNewAddressAfterTheCommand(ScriptedSession& session) {
    session.onBroadcast([seen = false](ScriptedSession& s, const std::vector<std::uint8_t>& frame) mutable {
        seen = seen || After(frame, CmdSetClientAddress);
        if (seen && After(frame, CmdDiscover)) {
            s.arrive(milliseconds(3), kNewAddress, DiscoveryAnswerFrame(MacOf(1)));
        }
    });
}

// The MAC heard from the old and the new address in one round is ambiguous,
// never moved: the addresses named, the shared-MAC warning told, and the
// look ends with that round.  Heard from the new one alone, it moved.
TEST(VerifyAgainstAnotherHost, TheMacFromTheOldAndTheNewAddressIsAmbiguousNeverMoved) {
    struct Case {
        const char* name;
        bool terminalMoves;
        bool forged;
        Outcome outcome;
        Verdict verdict;
    } cases[] = {
        {"the terminal stays, a host answers for it from the new address", false, true, Outcome::Ambiguous,
         Verdict::Ambiguous},
        {"the terminal moves, and a host answers for it there too", true, true, Outcome::Moved, Verdict::Done},
        {"the terminal moves alone", true, false, Outcome::Moved, Verdict::Done},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSession session;
        ScriptedTerminal t = Terminal(1);
        if (c.terminalMoves) {
            t.movesAfter = milliseconds(0);
        }
        session.addTerminal(t);
        session.setNetworks(PcNetworks());
        if (c.forged) {
            AnswerSearchesFromTheNewAddressAfterTheCommand(session);
        }
        RecordedEvents events;
        const CommandResult result = RunCommand(session, Request(SetClient(1, kNewAddress)), events);
        ASSERT_EQ(result.stop, CommandResult::Stop::Answered);
        const ResultRow& row = result.rows.front();
        EXPECT_EQ(row.outcome, c.outcome);
        EXPECT_EQ(result.verdict(), c.verdict);
        if (c.outcome == Outcome::Ambiguous) {
            EXPECT_EQ(row.heardAt, (std::vector<std::string>{IpOf(1), kNewAddress}));
            ASSERT_EQ(events.warningsOf<SharedMacWarning>().size(), 1u);
            EXPECT_EQ(events.warningsOf<SharedMacWarning>()[0].shared.addresses, row.heardAt);
            // One search before the command and one round of the look.
            EXPECT_EQ(session.sentOf(CmdDiscover).size(), 2u);
        }
        bool lookedForIt = false;
        for (const Progress& p : events.progresses) {
            lookedForIt = lookedForIt || (p.stage == Progress::Stage::LookingForMove && p.ip == kNewAddress);
        }
        EXPECT_TRUE(lookedForIt) << "the look shows its progress";
    }
}

// A terminal that accepts nothing, and a host that takes the new address
// and accepts the command from there: the acceptance from the new address
// counts only while the MAC answers from nowhere else, with the look and
// without it.
TEST(VerifyAgainstAnotherHost, AnAcceptanceFromTheNewAddressCountsOnlyOnceTheOldIsSilent) {
    for (const bool verify : {true, false}) {
        SCOPED_TRACE(verify ? "with the look" : "--no-verify");
        ScriptedSession session;
        ScriptedTerminal t = Terminal(1);
        t.replies.clear();  // it accepts nothing, and answers the searches from its address
        session.addTerminal(t);
        session.setNetworks(PcNetworks());
        session.onBroadcast([](ScriptedSession& s, const std::vector<std::uint8_t>& frame) {
            if (After(frame, CmdSetClientAddress)) {
                s.arrive(milliseconds(2), kNewAddress, ReplyFrame(CmdSetClientAddress, StatusSuccess));
            }
        });
        RecordedEvents events;
        const CommandResult result = RunCommand(session, Request(SetClient(1, kNewAddress), verify), events);
        ASSERT_EQ(result.stop, CommandResult::Stop::Answered);
        EXPECT_EQ(result.rows.front().outcome, Outcome::Ambiguous);
        EXPECT_EQ(result.rows.front().heardAt, (std::vector<std::string>{IpOf(1), kNewAddress}));
        EXPECT_EQ(result.verdict(), Verdict::Ambiguous);
    }
}

// After the answer that counts, the gap: a second answer from the terminal's
// address that says otherwise makes the answers contradicting, whichever
// came first; one that says the same changes nothing; one after the gap is
// not waited for.
TEST(ContradictingAnswers, ASecondAnswerThatSaysOtherwiseWithinTheGapMakesThem) {
    struct Case {
        const char* name;
        std::uint8_t second;
        milliseconds after;
        Outcome outcome;
    } cases[] = {
        {"a refusal 150 ms after a forged acceptance", 9, milliseconds(150), Outcome::Contradicting},
        {"the same acceptance twice", 8, milliseconds(150), Outcome::Accepted},
        {"a refusal after the gap", 9, milliseconds(250), Outcome::Accepted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSession session;
        ScriptedTerminal t = Terminal(1);
        t.replies[0x29] = {c.second, milliseconds(2) + c.after};
        session.addTerminal(t);
        session.onBroadcast([](ScriptedSession& s, const std::vector<std::uint8_t>& frame) {
            if (After(frame, CmdSetServerAddress)) {
                s.arrive(milliseconds(1), IpOf(1), ReplyFrame(CmdSetServerAddress, StatusSuccess));
            }
        });
        RecordedEvents events;
        const CommandResult result = RunCommand(session, Request(SetServer(1)), events);
        const ResultRow& row = result.rows.front();
        EXPECT_EQ(row.outcome, c.outcome);
        EXPECT_EQ(row.status, StatusSuccess);
        if (c.outcome == Outcome::Contradicting) {
            EXPECT_EQ(row.otherStatus, 9);
            EXPECT_EQ(result.verdict(), Verdict::Refused);
            EXPECT_EQ(OutcomeText(row, 5000),
                      "contradicting answers: status 8 (0x08: accepted), then status 9 (0x09, no reason given); "
                      "neither counts");
        }
        // The wait ended the gap after the answer that counts.
        const milliseconds sentAt = session.sentOf(CmdSetServerAddress).at(0).at;
        EXPECT_EQ(session.elapsed(), sentAt + milliseconds(1 + 200));
    }
}

// Events that interrupt the session once `answers` terminals have answered
// a set-mode, as a signal's watcher would from its thread.
class InterruptingEvents final : public RecordedEvents {
public:
    InterruptingEvents(Session& session, std::size_t answers) : session_(session), answers_(answers) {}
    void OnProgress(const Progress& p) override {
        RecordedEvents::OnProgress(p);
        if ((p.stage == Progress::Stage::AwaitingAnswers && p.count >= answers_) ||
            (p.stage == Progress::Stage::AwaitingAnswer && answers_ == 0)) {
            session_.Interrupt();
        }
    }

private:
    Session& session_;
    std::size_t answers_;
};

// An interruption sends nothing more: what was sent and has no answer is
// Interrupted, the answers that came stand, and a plan's later rows do not
// go out.
TEST(Interruptions, WhatWasSentWithoutAnAnswerIsUnknownAndNothingMoreGoesOut) {
    {
        SCOPED_TRACE("a set-mode with one of two terminals in");
        ScriptedSession session;
        session.addTerminal(Terminal(1));
        ScriptedTerminal slow = Terminal(2);
        slow.replies[0x79].delay = milliseconds(3000);
        session.addTerminal(slow);
        InterruptingEvents events(session, 1);
        CommandRequest request = Request(SetMode());
        const CommandResult result = RunCommand(session, request, events);
        ASSERT_EQ(result.stop, CommandResult::Stop::Interrupted);
        ASSERT_GE(result.rows.size(), 2u);
        EXPECT_EQ(result.rows[0].outcome, Outcome::Accepted);
        EXPECT_EQ(result.rows[1].outcome, Outcome::Interrupted);
        EXPECT_EQ(OutcomeText(result.rows[1], 5000), "interrupted: sent, result unknown");
        EXPECT_EQ(result.verdict(), Verdict::Interrupted);
        EXPECT_LT(session.elapsed(), milliseconds(3000)) << "it waited no more";
    }
    {
        SCOPED_TRACE("a set-mode whose second answer came in just after a look, then the interruption");
        ScriptedSession session;
        session.addTerminal(Terminal(1));
        ScriptedTerminal slow = Terminal(2);
        slow.replies.clear();
        session.addTerminal(slow);
        bool struck = false;
        session.onTake([&struck](ScriptedSession& s, const std::vector<HeardFrame>& taken) {
            const bool firstAnswer =
                !taken.empty() && taken.front().ip == IpOf(1) && After(taken.front().bytes, CmdSetMode);
            if (firstAnswer && !struck) {
                struck = true;
                s.arrive(milliseconds(0), IpOf(2), ReplyFrame(CmdSetMode, StatusSuccess));
                s.Interrupt();
            }
        });
        RecordedEvents events;
        CommandRequest request = Request(SetMode());
        const CommandResult result = RunCommand(session, request, events);
        ASSERT_TRUE(struck);
        ASSERT_EQ(result.stop, CommandResult::Stop::Interrupted);
        ASSERT_GE(result.rows.size(), 2u);
        EXPECT_EQ(result.rows[0].outcome, Outcome::Accepted);
        EXPECT_EQ(result.rows[1].outcome, Outcome::Accepted) << "an answer that came before the interruption counts";
    }
    {
        SCOPED_TRACE("a plan interrupted while its first row waits for its answer");
        ScriptedSession session;
        session.addTerminal(Terminal(1));
        ScriptedTerminal silent = Terminal(2);
        silent.replies.clear();
        session.addTerminal(silent);
        session.addTerminal(Terminal(3));
        session.setNetworks(PcNetworks());
        InterruptingEvents events(session, 0);
        PlanRequest request;
        request.rows = {{2, SetServer(1)}, {3, SetServer(2)}, {4, SetServer(3)}};
        const PlanResult result = ApplyPlan(session, request, events);
        EXPECT_EQ(result.stop, PlanResult::Stop::Interrupted);
        EXPECT_EQ(session.sentOf(CmdSetServerAddress).size(), 1u) << "no row after the interruption";
        ASSERT_EQ(events.rows.size(), 1u);
        EXPECT_EQ(events.rows[0].rows.front().outcome, Outcome::Interrupted);
        EXPECT_EQ(result.ran, 1u);
    }
}

// The probes before a change: RFC 5227's timing by default, a plan's rows
// in one probe, and --probe-wait's shorter schedule.
TEST(ProbesBeforeAChange, APlansNewAddressesAreProbedAtOnceWithRfc5227sTiming) {
    for (const std::optional<std::int32_t> probeWaitMs :
         {std::optional<std::int32_t>(), std::optional<std::int32_t>(1000)}) {
        SCOPED_TRACE(probeWaitMs ? "--probe-wait 1000" : "RFC 5227");
        ScriptedSession session;
        session.addTerminal(Terminal(1));
        session.addTerminal(Terminal(2));
        session.setNetworks(PcNetworks());
        RecordedEvents events;
        PlanRequest request;
        ConfigCommand second = SetClient(2, kNewAddress);
        second.address = "198.18.2.2";
        request.rows = {{2, SetClient(1, kNewAddress)}, {3, second}};
        request.settings.verify = false;
        request.settings.probeWaitMs = probeWaitMs;
        const PlanResult result = ApplyPlan(session, request, events);
        EXPECT_EQ(result.stop, PlanResult::Stop::Finished);
        ASSERT_EQ(session.probed.size(), 1u) << "one probe for the whole plan";
        const auto& probed = session.probed[0];
        ASSERT_EQ(probed.requests.size(), 2u);
        EXPECT_EQ(probed.requests[0].address, kNewAddress);
        EXPECT_EQ(probed.requests[1].address, "198.18.2.2");
        EXPECT_EQ(probed.requests[1].interfaceName, "eth0");
        const auto& at = probed.schedule.probesAt;
        ASSERT_EQ(at.size(), 3u);
        EXPECT_EQ(at[0], milliseconds(0));
        if (probeWaitMs) {
            EXPECT_EQ(at[1], milliseconds(250));
            EXPECT_EQ(at[2], milliseconds(500));
            EXPECT_EQ(probed.schedule.listenUntil, milliseconds(1000));
        } else {
            for (std::size_t k = 1; k < at.size(); ++k) {
                EXPECT_GE(at[k] - at[k - 1], milliseconds(1000));
                EXPECT_LE(at[k] - at[k - 1], milliseconds(2000));
            }
            EXPECT_EQ(probed.schedule.listenUntil, at[2] + milliseconds(2000));
        }
    }
}

}  // namespace
}  // namespace ostrabel::ops::test
