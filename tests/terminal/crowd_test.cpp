// A crowd: one namespace whose eth0 carries many terminal addresses, played
// by one terminal program with one socket.  Beside it a terminal host of its
// own, so that both kinds meet on one LAN as they do in the benchmarks.
#include <algorithm>
#include <map>
#include <set>

#include "lan_fixture.h"

namespace ostrabel::test {
namespace {

constexpr int kCrowd = 20;

class CrowdTest : public ::testing::Test {
protected:
    CrowdTest() : lan_(LanLayout{.terminals = 1, .crowd = kCrowd}) {
        lan_.EnterPc();
        pc_ = std::make_unique<UdpPeer>(lan_, lan_.pcNamespace());
        pc_->IgnoreSender(lan_.pcAddress());
    }

    // The answers by sender, checked to come once each.
    std::map<std::string, Bytes> AnswersBySender(const Bytes& request, std::size_t count) {
        pc_->Broadcast(request);
        std::map<std::string, Bytes> bySender;
        for (const Datagram& d : pc_->Receive(count, 5s)) {
            EXPECT_TRUE(bySender.emplace(d.from, d.bytes).second) << d.from << " answered twice";
        }
        EXPECT_FALSE(pc_->Receive(300ms).has_value()) << "more answers than " << count;
        return bySender;
    }

    VirtualLan lan_;
    std::unique_ptr<UdpPeer> pc_;
};

TEST_F(CrowdTest, EveryCrowdTerminalAnswersFromItsOwnAddressWithItsOwnKnobs) {
    const auto index = [&](int k) { return SimulatedTerminals::crowdTerminal(lan_, k); };
    SimulatedTerminals terminals(
        lan_, {}, {{index(3), "silent=searches"}, {index(5), "mac=0A0B0C0D0E0F"}, {index(7), "reply-to=broadcast"}});
    const auto answers = AnswersBySender(kSearch, kCrowd);
    ASSERT_EQ(answers.size(), static_cast<std::size_t>(kCrowd));
    ASSERT_EQ(answers.count(VirtualLan::terminalAddress(1)), 1u) << "the host of its own answers too";
    for (int k = 1; k <= kCrowd; ++k) {
        const std::string address = VirtualLan::crowdAddress(k);
        if (k == 3) {
            EXPECT_EQ(answers.count(address), 0u) << "the silent one answered";
            continue;
        }
        ASSERT_EQ(answers.count(address), 1u) << address;
        const Bytes data = FrameData(answers.at(address));
        const Bytes mac = k == 5 ? ParseBytes("0A 0B 0C 0D 0E 0F") : SimulatedTerminals::macBytes(index(k));
        EXPECT_EQ(Bytes(data.begin(), data.begin() + 6), mac) << address;
        // Its settings are its own address's: client address, mask of eth0.
        EXPECT_EQ(Bytes(data.begin() + 6, data.begin() + 10),
                  Concat({ParseBytes("C6 12 10"), {static_cast<std::uint8_t>(k)}}))
            << address;
    }

    // Each terminal logs what it heard and sent under its own number and
    // address; the one that answered by broadcast is heard by its crowd once,
    // and nobody answers that.
    ASSERT_TRUE(terminals.WaitForCount("sent", kCrowd, 5s));
    for (int k : {1, 3, kCrowd}) {
        const auto heard = terminals.received(index(k));
        ASSERT_EQ(heard.size(), 1u) << k;
        EXPECT_EQ(heard[0].ip, VirtualLan::crowdAddress(k));
        EXPECT_EQ(heard[0].ns, lan_.crowdNamespace());
        EXPECT_EQ(heard[0].bytes, kSearch);
    }
    EXPECT_TRUE(terminals.sent(index(3)).empty());
    const auto broadcast = terminals.sent(index(7));
    ASSERT_EQ(broadcast.size(), 1u);
    EXPECT_EQ(broadcast[0].to, "255.255.255.255:5002");
    ASSERT_TRUE(terminals.WaitFor(
        [&](const std::vector<TerminalEvent>& all) {
            return std::any_of(all.begin(), all.end(), [&](const TerminalEvent& e) {
                return e.event == "ignored" && e.terminal == 0 && e.ns == lan_.crowdNamespace() &&
                       e.from == VirtualLan::crowdAddress(7) + ":5002";
            });
        },
        5s));
    EXPECT_EQ(terminals.received(index(1)).size(), 1u) << "a fellow's broadcast reached a terminal";
    EXPECT_EQ(terminals.received(1).size(), 2u) << "the host hears the search and the broadcast answer";
}

TEST_F(CrowdTest, CommandsNamingAMacReachOnlyItsTerminalAndTheModeReachesAll) {
    const auto index = [&](int k) { return SimulatedTerminals::crowdTerminal(lan_, k); };
    SimulatedTerminals terminals(lan_);

    const auto replies =
        AnswersBySender(ServerAddressCommand(6000, "198.18.0.9", SimulatedTerminals::macBytes(index(4))), 1);
    ASSERT_EQ(replies.size(), 1u);
    ASSERT_EQ(replies.count(VirtualLan::crowdAddress(4)), 1u);
    EXPECT_EQ(FrameData(replies.begin()->second), ParseBytes("08"));
    ASSERT_TRUE(terminals.WaitForCount("applied", 1, 5s));
    const auto applied = terminals.named("applied");
    ASSERT_EQ(applied.size(), 1u);
    EXPECT_EQ(applied[0].terminal, index(4));
    EXPECT_EQ(terminals.received().size(), 2u) << "only terminal 4 and the host heard it";

    // A MAC that no terminal of the crowd has: no answer, one line.
    pc_->Broadcast(ServerAddressCommand(6000, "198.18.0.9", ParseBytes("02 99 99 99 99 99")));
    EXPECT_FALSE(pc_->Receive(300ms).has_value());
    const auto lines = terminals.events();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const TerminalEvent& e) {
                                return e.event == "ignored" && e.terminal == 0 &&
                                       e.reason.find("no terminal of the crowd has the MAC 029999999999") !=
                                           std::string::npos;
                            }),
              1);

    // The mode has no MAC: every terminal takes it.
    EXPECT_EQ(AnswersBySender(ModeCommand(1), 1 + kCrowd).size(), static_cast<std::size_t>(1 + kCrowd));
    ASSERT_TRUE(terminals.WaitForCount("applied", 1 + 1 + kCrowd, 5s));

    // A new client address: the crowd terminal takes the settings and keeps
    // its place on the shared interface.
    const auto moved = AnswersBySender(
        ClientAddressCommand("198.18.9.9", 5020, "198.18.0.1", "255.254.0.0", SimulatedTerminals::macBytes(index(2))),
        1);
    ASSERT_EQ(moved.count(VirtualLan::crowdAddress(2)), 1u);
    EXPECT_EQ(FrameData(moved.begin()->second), ParseBytes("08"));
    ASSERT_TRUE(terminals.WaitForCount("kept", 1, 5s, index(2)));
    const auto after = AnswersBySender(kSearch, 1 + kCrowd);
    ASSERT_EQ(after.count(VirtualLan::crowdAddress(2)), 1u) << "it answers from its old address";
    const Bytes data = FrameData(after.at(VirtualLan::crowdAddress(2)));
    EXPECT_EQ(Bytes(data.begin() + 6, data.begin() + 10), ParseBytes("C6 12 09 09"));
    // Server settings of terminal 4 only; mode 1 everywhere.
    EXPECT_EQ(Bytes(data.begin() + 20, data.begin() + 24), ParseBytes("C6 12 00 01"));
    EXPECT_EQ(data.back(), 1);
    const Bytes four = FrameData(after.at(VirtualLan::crowdAddress(4)));
    EXPECT_EQ(Bytes(four.begin() + 20, four.end()), ParseBytes("C6 12 00 09 17 70 01"));
}

TEST_F(CrowdTest, ADatagramToOneCrowdAddressReachesThatTerminalAlone) {
    const auto index = [&](int k) { return SimulatedTerminals::crowdTerminal(lan_, k); };
    SimulatedTerminals terminals(lan_);
    pc_->SendTo(VirtualLan::crowdAddress(6), kLinkPort, kSearch);
    const auto answers = pc_->Receive(2, 1s);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].from, VirtualLan::crowdAddress(6));
    EXPECT_EQ(answers[0].destination, lan_.pcAddress());
    EXPECT_EQ(terminals.received().size(), 1u);
    EXPECT_EQ(terminals.received(index(6)).size(), 1u);
}

// For benchmarks: the answers without the two lines per terminal and search;
// what the terminals do besides stays in the log.
TEST_F(CrowdTest, WithoutDatagramEventsTheAnswersStillComeAndOtherLinesStay) {
    const int silent = SimulatedTerminals::crowdTerminal(lan_, 2);
    SimulatedTerminals terminals(lan_, {"--datagram-events", "0"}, {{silent, "silent=all"}});
    EXPECT_EQ(AnswersBySender(kSearch, kCrowd).size(), static_cast<std::size_t>(kCrowd));
    ASSERT_TRUE(terminals.WaitForCount("ignored", 1, 5s, silent));
    EXPECT_TRUE(terminals.received().empty());
    EXPECT_TRUE(terminals.sent().empty());
}

}  // namespace
}  // namespace ostrabel::test
