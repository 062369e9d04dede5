// What a LAN can do to the command exchange and to discovery: answers too
// late, damaged datagrams, duplicates, answers out of order, and frames that
// nobody asked for.  A wait ends only on a valid frame from another host that
// is not a discovery answer; a frame handled between exchanges (the owner
// thread's loop ran) never ends the next one.
#include <gtest/gtest.h>

#include <map>

#include "link_faults.h"
#include "simulated_terminal.h"

namespace ostrabel::test {
namespace {

const std::uint8_t kModeServer = 1;

std::int32_t SetMode() { return SendCommand(CmdSetMode, &kModeServer, 1, nullptr, 0); }

TEST(LateAnswers, AReplyAfterItsWaitEndedDoesNotEndTheNextExchange) {
    ListeningLink link;
    ASSERT_EQ(ConnectTcpTerminal("198.18.1.1", kLinkPort), 1);
    ASSERT_EQ(SetWaitTime(300), 0);
    {
        SimulatedTerminals late(Lan(), TerminalSelection{{1}}, {"--status", "33", "--delay", "900"});
        const auto start = Clock::now();
        EXPECT_EQ(SetMode(), StatusNoReply);
        EXPECT_GE(ElapsedMs(start), 290) << "not before the wait time";
        EXPECT_LT(ElapsedMs(start), 900);
        // The late reply arrives while the owner thread's loop runs.
        ASSERT_TRUE(late.WaitForCount("sent", 1, 3s, 1));
        owner_loop::RunFor(300ms);
    }
    SimulatedTerminals prompt(Lan(), TerminalSelection{{3}}, {"--status", "66", "--delay", "150"});
    ASSERT_EQ(SetWaitTime(3000), 0);
    EXPECT_EQ(SetMode(), 66) << "33 is the late reply to the exchange before";
}

TEST(Duplicates, RepeatedRepliesAreSpentBeforeTheNextExchange) {
    ListeningLink link;
    SimulatedTerminals terminals(Lan(), TerminalSelection{{1}}, {"--status", "33", "--answers", "3", "--jitter", "40"});
    ASSERT_EQ(ConnectTcpTerminal("198.18.1.1", kLinkPort), 1);
    ASSERT_EQ(SetWaitTime(2000), 0);
    EXPECT_EQ(SetMode(), 33);
    ASSERT_TRUE(terminals.WaitForCount("sent", 3, 3s, 1));
    owner_loop::RunFor(200ms);
    // A command that the terminal does not know gets no answer: the copies of
    // the reply before must not stand in for one.
    ASSERT_EQ(SetWaitTime(400), 0);
    const auto start = Clock::now();
    const std::uint8_t data = 0;
    EXPECT_EQ(SendCommand(0x42, &data, 1, nullptr, 0), StatusNoReply);
    EXPECT_GE(ElapsedMs(start), 390);
}

// Damaged datagrams, each carrying what would be a reply with a status of its
// own had it been taken for one.
struct Damage {
    const char* name;
    Bytes datagram;
};

std::vector<Damage> DamagedReplies() {
    const auto reply = [](std::uint8_t status) { return Reply(CmdSetMode, status, {1, 2, 3}); };
    std::vector<Damage> cases;
    Bytes cut = reply(0x31);
    cut.resize(cut.size() - 3);
    cases.push_back({"cut short", cut});
    Bytes badCheck = reply(0x32);
    badCheck.back() ^= 0x40;
    cases.push_back({"wrong check byte", badCheck});
    Bytes flipped = reply(0x33);
    flipped[12] ^= 0x01;  // a data byte changed on the way
    cases.push_back({"a data byte flipped", flipped});
    Bytes zeroLength = reply(0x34);
    zeroLength[7] = 0;
    zeroLength[8] = 0;
    cases.push_back({"length field 0", zeroLength});
    Bytes overLong = Frame(CmdSetMode, Bytes(1190, 0x35));
    overLong[10] = 0x35;
    overLong[8] = static_cast<std::uint8_t>(overLong[8] + 1);  // L = 1191
    cases.push_back({"length field 1191", overLong});
    Bytes tooBig = reply(0x36);
    tooBig.resize(3001, 0);  // a valid reply at the start of a datagram too long to receive
    cases.push_back({"3001-byte datagram", tooBig});
    cases.push_back({"header only", ParseBytes("55 55 7E FF FF FF FF 00")});
    cases.push_back({"empty datagram", Bytes{}});
    cases.push_back({"a discovery answer", Frame(CmdDiscover, {0x37, 0, 0, 0, 0, 1})});
    return cases;
}

TEST(DamagedDatagrams, NoneEndsAWaitAndTheValidReplyAfterThemDoes) {
    ListeningLink link;
    const auto watcher = TerminalPeer(2);
    const UdpPeer sender(Lan(), Lan().terminalNamespace(2), 40002);
    ASSERT_EQ(ConnectTcpTerminal("198.18.1.2", kLinkPort), 1);
    ASSERT_EQ(SetWaitTime(4000), 0);
    const auto cases = DamagedReplies();
    std::thread terminal([&] {
        if (!watcher->Receive(3s)) {
            return;  // the command never went out; the exchange fails on its own
        }
        for (const auto& c : cases) {
            sender.TrySendTo(Lan().pcAddress(), kLinkPort, c.datagram);
            std::this_thread::sleep_for(20ms);
        }
        std::this_thread::sleep_for(200ms);
        sender.TrySendTo(Lan().pcAddress(), kLinkPort, Reply(CmdSetMode, 0x42));
    });
    const std::int32_t result = SetMode();
    terminal.join();
    std::string slipped;
    for (const auto& c : cases) {
        if (c.datagram.size() > 10 && result == c.datagram[10]) {
            slipped = c.name;
        }
    }
    EXPECT_EQ(result, 0x42) << (slipped.empty() ? "" : "taken for the reply: " + slipped);
    EXPECT_EQ(Discoveries::Records().size(), 1u) << "the one discovery answer among them";
}

// Answers out of order, repeated and mixed with damaged ones reach the
// callback exactly as they arrive, the damaged ones never.
TEST(DamagedDatagrams, DiscoverySeesEveryValidAnswerInArrivalOrderAndNothingElse) {
    ListeningLink link;
    const UdpPeer sender(Lan(), Lan().terminalNamespace(3), 40003);
    const auto answer = [](std::uint8_t n) { return Frame(CmdDiscover, {0x02, 0x4F, 0x53, 0, 0, n}); };
    Bytes cut = answer(0x91);
    cut.pop_back();
    Bytes badCheck = answer(0x92);
    badCheck.back() ^= 0xFF;
    Bytes tooBig = answer(0x93);
    tooBig.resize(3001, 0);
    const std::vector<Bytes> stream = {
        answer(3), cut, answer(1), badCheck, answer(1), Concat({answer(2), badCheck, answer(0x94)}), tooBig, answer(4)};
    for (const auto& datagram : stream) {
        ASSERT_TRUE(sender.TrySendTo(Lan().pcAddress(), kLinkPort, datagram));
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(Discoveries::WaitForCount(5, 3s));
    owner_loop::RunFor(200ms);
    std::vector<int> seen;
    for (const auto& record : Discoveries::Records()) {
        seen.push_back(record.data[15]);
    }
    EXPECT_EQ(seen, (std::vector<int>{3, 1, 1, 2, 4}));
}

// A terminal that keeps sending reply frames unasked, between and during
// exchanges: every exchange ends well within its wait with the one reply or
// the other, and discovery goes on beside it.
TEST(UnaskedFrames, ExchangesEndPromptlyAndDiscoveryGoesOn) {
    ListeningLink link;
    SimulatedTerminals terminals(Lan(), TerminalSelection{{1, 2}}, {"--delay", "30"},
                                 {{2, "unasked=15,status=85,silent=all"}});
    ASSERT_EQ(ConnectTcpTerminal("198.18.1.1", kLinkPort), 1);
    ASSERT_EQ(SetWaitTime(2000), 0);
    std::map<std::int32_t, int> results;
    for (int i = 0; i < 30; ++i) {
        const auto start = Clock::now();
        const std::int32_t result = SetMode();
        ++results[result];
        EXPECT_LT(ElapsedMs(start), 1500) << "exchange " << i;
        if (i % 3 == 0) {
            owner_loop::RunFor(40ms);  // frames keep coming between exchanges too
        }
    }
    for (const auto& [result, count] : results) {
        EXPECT_TRUE(result == StatusSuccess || result == 85) << count << " exchanges gave " << result;
    }
    ConnectTcpTerminal("0.0.0.0", kLinkPort);
    const Bytes search = Frame(CmdDiscover);
    ASSERT_NE(WriteTcpData(search.data(), static_cast<std::int32_t>(search.size())), 0);
    EXPECT_TRUE(owner_loop::RunUntil([] { return !Discoveries::Records().empty(); }, 2s));
    owner_loop::RunFor(200ms);
    for (const auto& record : Discoveries::Records()) {
        EXPECT_EQ(std::string(record.address), "198.18.1.1") << "only terminal 1 answers searches";
    }
}

}  // namespace
}  // namespace ostrabel::test
