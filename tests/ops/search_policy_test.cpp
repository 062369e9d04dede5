// The search's policies over a scripted session: when a round ends, when the
// rounds end, what a flood of answers can and cannot do, and a receive that
// fails.  Virtual time: every figure below is exact.
#include <gtest/gtest.h>

#include "ops/search.h"
#include "ostrabel/ostrabel.h"
#include "policy_fixture.h"

namespace ostrabel::ops::test {
namespace {

constexpr SearchRequest kRequest{8, 2000, 200};

std::vector<std::string> Addresses(const SearchResult& result) {
    std::vector<std::string> ips;
    for (const FoundTerminal& t : result.terminals) {
        ips.push_back(t.ip);
    }
    return ips;
}

// A round ends once the gap has passed after the last first answer of a
// terminal; the search ends after the round that adds nobody and hears
// everybody, or after two rounds that add nobody.
TEST(SearchRounds, EndAsTheAnswersSay) {
    struct Case {
        const char* what;
        std::vector<std::vector<int>> misses;  // per terminal 1..3: the requests it does not answer
        int rounds;
        milliseconds took;
    };
    const Case cases[] = {
        // 201 ms a round: the answers at 1 ms, then the gap.
        {"everybody answers: the second round adds nobody and hears all", {{}, {}, {}}, 2, milliseconds(402)},
        {"a terminal lost in the first round is found in the second", {{}, {}, {1}}, 3, milliseconds(603)},
        // The second round adds nobody but misses terminal 2: weak evidence,
        // so a third round goes out, and it ends the search.
        {"a round that adds nobody but misses somebody is not enough", {{}, {2}, {}}, 3, milliseconds(603)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedSession session;
        for (int i = 1; i <= 3; ++i) {
            ScriptedTerminal t = Terminal(i);
            t.missesSearches = c.misses[static_cast<std::size_t>(i - 1)];
            session.addTerminal(t);
        }
        RecordedEvents events;
        const SearchResult result = Search(session, kRequest, events);
        EXPECT_EQ(result.rounds, c.rounds);
        EXPECT_EQ(session.sentOf(CmdDiscover).size(), static_cast<std::size_t>(c.rounds));
        EXPECT_EQ(Addresses(result), (std::vector<std::string>{IpOf(1), IpOf(2), IpOf(3)}));
        EXPECT_EQ(session.elapsed(), c.took);
        // One wait for the answers and one for the gap in each round: no
        // polling.
        EXPECT_LE(session.waits(), static_cast<std::size_t>(2 * c.rounds));
    }
}

TEST(SearchRounds, NobodyAnsweringTakesOneWait) {
    ScriptedSession session;
    RecordedEvents events;
    const SearchResult result = Search(session, kRequest, events);
    EXPECT_EQ(result.rounds, 1);
    EXPECT_TRUE(result.terminals.empty());
    EXPECT_EQ(session.elapsed(), milliseconds(2000));
}

// Further answers of a terminal in the same round do not keep the round
// open: a host that answers every 100 ms would otherwise hold every round
// for its whole wait.
TEST(SearchRounds, AChattyHostDoesNotHoldARoundOpen) {
    ScriptedSession session;
    session.addTerminal(Terminal(1));
    session.onBroadcast([](ScriptedSession& s, const std::vector<std::uint8_t>&) {
        for (int k = 1; k < 20; ++k) {
            s.arrive(milliseconds(1 + 100 * k), IpOf(1), DiscoveryAnswerFrame(MacOf(1)));
        }
    });
    RecordedEvents events;
    const SearchResult result = Search(session, {1, 2000, 200}, events);
    ASSERT_EQ(result.terminals.size(), 1u);
    EXPECT_EQ(result.terminals[0].answers, 3);  // at 1, 101 and 201 ms, before the gap ended
    EXPECT_EQ(session.elapsed(), milliseconds(201));
}

// A flood of fresh MACs from one address fills the search (65 536 pairs):
// a terminal at an address of its own still gets in, the answers that do
// not fit are counted in one warning, and they hold the round open no
// longer.
TEST(SearchFlood, AFullSearchStillTakesANewAddressAndEndsOnTime) {
    ScriptedSession session;
    session.onBroadcast([](ScriptedSession& s, const std::vector<std::uint8_t>&) {
        for (std::uint32_t k = 0; k < DiscoveryTally::kMaxTerminals; ++k) {
            const Mac fresh{0x0A,
                            0,
                            0,
                            static_cast<std::uint8_t>(k >> 16),
                            static_cast<std::uint8_t>(k >> 8),
                            static_cast<std::uint8_t>(k)};
            s.arrive(milliseconds(1), "198.18.9.9", DiscoveryAnswerFrame(fresh));
        }
        s.arrive(milliseconds(50), IpOf(1), DiscoveryAnswerFrame(MacOf(1)));
        for (int k = 1; k <= 19; ++k) {
            s.arrive(milliseconds(100 * k), "198.18.9.9", DiscoveryAnswerFrame({0x0B, 0, 0, 0, 0, std::uint8_t(k)}));
        }
    });
    RecordedEvents events;
    const SearchResult result = Search(session, {1, 2000, 200}, events);
    EXPECT_EQ(result.terminals.size(), DiscoveryTally::kMaxTerminals);
    EXPECT_EQ(result.terminals.front().ip, IpOf(1));
    // The terminal's answer at 50 ms was the last that counted.
    EXPECT_EQ(session.elapsed(), milliseconds(250));
    const auto notKept = events.warningsOf<NotKeptWarning>();
    ASSERT_EQ(notKept.size(), 1u);
    // The place given up for the terminal, and the answers at 100 and 200 ms
    // before the round ended.
    EXPECT_EQ(notKept[0].answers, 1u + 2u);
}

TEST(SearchFlood, WhatTheSessionDroppedIsOneWarningAndSharedMacsAreNamed) {
    ScriptedSession session;
    ScriptedTerminal twin = Terminal(2);
    twin.mac = MacOf(1);
    session.addTerminal(Terminal(1));
    session.addTerminal(twin);
    session.onBroadcast([](ScriptedSession& s, const std::vector<std::uint8_t>&) {
        s.setDropped({12000, {{"198.18.1.4", 9000}, {"198.18.1.5", 3000}}, 0});
    });
    session.setReceiveBuffer(8 << 20, 425984);
    RecordedEvents events;
    const SearchResult result = Search(session, kRequest, events);
    ASSERT_EQ(result.terminals.size(), 2u);
    EXPECT_TRUE(result.terminals[0].sharedMac && result.terminals[1].sharedMac);
    ASSERT_EQ(events.warningsOf<SmallReceiveBufferWarning>().size(), 1u);
    const auto dropped = events.warningsOf<DroppedWarning>();
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(WarningText(dropped[0]),
              "12000 frame(s) dropped in a flood, not read: 9000 from 198.18.1.4, 3000 from "
              "198.18.1.5");
    const auto shared = events.warningsOf<SharedMacWarning>();
    ASSERT_EQ(shared.size(), 1u);
    EXPECT_EQ(shared[0].shared.addresses, (std::vector<std::string>{IpOf(1), IpOf(2)}));
}

TEST(SearchFailures, AReceiveThatFailsEndsTheSearchThereAndARequestNotSentSendsNothing) {
    {
        ScriptedSession session;
        session.failReceiveAfter(milliseconds(300), "Input/output error");
        RecordedEvents events;
        const SearchResult result = Search(session, kRequest, events);
        ASSERT_TRUE(result.receiveFailed);
        EXPECT_EQ(result.receiveFailed->reason, "Input/output error");
        EXPECT_EQ(session.elapsed(), milliseconds(300));
    }
    {
        ScriptedSession session;
        session.failBroadcasts("Network is unreachable");
        RecordedEvents events;
        const SearchResult result = Search(session, kRequest, events);
        EXPECT_EQ(result.notSent, "Network is unreachable");
        EXPECT_EQ(result.rounds, 0);
        EXPECT_EQ(session.elapsed(), milliseconds(0));
    }
}

}  // namespace
}  // namespace ostrabel::ops::test
