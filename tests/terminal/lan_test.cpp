// The simulated terminals on a virtual LAN, spoken to by a plain UDP socket in
// the PC host, as the link library will speak to them.
#include <algorithm>
#include <map>
#include <set>

#include "lan_fixture.h"

namespace ostrabel::test {
namespace {

TEST_F(LanTest, SearchReachesEveryTerminalAndEveryAnswerComesBack) {
    SimulatedTerminals terminals(lan_);
    const auto answers = Ask(kSearch, 3);
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_TRUE(Quiet()) << "one answer per terminal";

    // Every terminal heard the request exactly as the PC sent it.
    for (int i = 1; i <= 3; ++i) {
        const auto heard = terminals.received(i);
        ASSERT_EQ(heard.size(), 1u) << "terminal " << i;
        EXPECT_EQ(heard[0].from, "198.18.0.1:5002");
        EXPECT_EQ(heard[0].bytes, kSearch);
        EXPECT_EQ(heard[0].ns, lan_.terminalNamespace(i));
    }

    // A terminal logs a datagram once it is sent, so the log may trail the PC.
    ASSERT_TRUE(terminals.WaitForCount("sent", 3, 5s));
    std::map<std::string, Bytes> byHost;
    for (const auto& a : answers) {
        byHost[a.sender()] = a.bytes;
    }
    for (int i = 1; i <= 3; ++i) {
        const std::string host = VirtualLan::terminalAddress(i) + ":5002";
        ASSERT_EQ(byHost.count(host), 1u) << host;
        const Bytes& f = byHost[host];
        // Start and fill bytes, L = 28 (command and 27 data bytes), 0x78.
        ASSERT_EQ(f.size(), 38u);
        EXPECT_EQ(Bytes(f.begin(), f.begin() + 10), ParseBytes("55 55 7E FF FF FF FF 00 1C 78"));
        EXPECT_EQ(f.back(), frame::XorSum(f.data() + 3, static_cast<int>(f.size()) - 4));
        const Bytes data = FrameData(f);
        EXPECT_EQ(Bytes(data.begin(), data.begin() + 6), SimulatedTerminals::macBytes(i));
        // The settings behind the MAC: client 198.18.1.i port 5020, gateway
        // 198.18.0.1, mask 255.254.0.0, server 198.18.0.1 port 5020, mode 0.
        const Bytes settings(data.begin() + 6, data.end());
        EXPECT_EQ(settings, Concat({ParseBytes("C6 12 01"),
                                    {static_cast<std::uint8_t>(i)},
                                    ParseBytes("13 9C C6 12 00 01 FF FE 00 00 C6 12 00 01 13 9C 00")}));
        // What the PC heard is what the terminal says it sent.
        const auto said = terminals.sent(i);
        ASSERT_EQ(said.size(), 1u);
        EXPECT_EQ(said[0].bytes, f);
        EXPECT_EQ(said[0].to, "198.18.0.1:5002");
    }
    EXPECT_EQ(SimulatedTerminals::mac(3), "024F53000003");
}

// How the reply knobs shape the reply to a mode command.
TEST_F(LanTest, ReplyKnobsShapeTheReply) {
    const Bytes mode = ModeCommand(1);
    struct Case {
        std::vector<std::string> knobs;
        std::size_t datagrams;
        Bytes expected;  // each datagram
    };
    const auto reply = [](const Bytes& data) { return frame::BuildFrame(0x79, data); };
    Bytes doubled = reply({8});
    doubled.insert(doubled.end(), doubled.begin(), doubled.end());
    Bytes badCheck = reply({8});
    badCheck.back() = static_cast<std::uint8_t>(badCheck.back() ^ 0xFF);
    const std::vector<Case> cases = {
        {{}, 1, ParseBytes("55 55 7E FF FF FF FF 00 02 79 08 73")},
        {{"--status", "9"}, 1, reply({9})},
        {{"--reply-data", "AABB01"}, 1, reply({8, 0xAA, 0xBB, 0x01})},
        {{"--reply-length", "6"}, 1, reply({8, 0, 0, 0, 0, 0, 0})},
        {{"--reply-data", "AABB", "--reply-length", "3"}, 1, reply({8, 0xAA, 0xBB, 0})},
        {{"--double", "1"}, 1, doubled},
        {{"--bad-check", "1"}, 1, badCheck},
        {{"--answers", "3"}, 3, reply({8})},
        {{"--reply-command", "29"}, 1, frame::BuildFrame(0x29, Bytes{8})},
        {{"--statuses", "9/8"}, 1, reply({9})},
    };
    for (const auto& c : cases) {
        std::string name;
        for (const auto& k : c.knobs) {
            name += k + " ";
        }
        SCOPED_TRACE(name);
        SimulatedTerminals terminals(lan_, TerminalSelection{{1}}, c.knobs);
        const auto got = Ask(mode, c.datagrams);
        ASSERT_EQ(got.size(), c.datagrams);
        for (const auto& d : got) {
            EXPECT_EQ(d.sender(), "198.18.1.1:5002");
            EXPECT_EQ(d.bytes, c.expected);
        }
        EXPECT_TRUE(Quiet());
    }
}

// statuses=A/B/C: one status per command reply in turn, the last repeating.
TEST_F(LanTest, StatusesGiveEachCommandReplyItsOwnStatus) {
    SimulatedTerminals terminals(lan_, TerminalSelection{{1}}, {"--statuses", "8/9/7"});
    for (const std::uint8_t status : Bytes{8, 9, 7, 7}) {
        const auto got = Ask(ModeCommand(1), 1);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].bytes, frame::BuildFrame(0x79, Bytes{status}));
    }
}

TEST_F(LanTest, SilentTerminalsHearButDoNotAnswer) {
    struct Case {
        std::string silent;
        bool answersSearch, answersCommand;
    };
    for (const Case& c : {Case{"none", true, true}, Case{"searches", false, true}, Case{"commands", true, false},
                          Case{"all", false, false}}) {
        SCOPED_TRACE(c.silent);
        SimulatedTerminals terminals(lan_, TerminalSelection{{2}}, {"--silent", c.silent});
        pc_->Broadcast(kSearch);
        pc_->Broadcast(ModeCommand(0));
        ASSERT_TRUE(terminals.WaitForCount("received", 2, 5s));
        const std::size_t answers = (c.answersSearch ? 1u : 0u) + (c.answersCommand ? 1u : 0u);
        const auto got = pc_->Receive(answers, 5s);
        ASSERT_EQ(got.size(), answers);
        if (answers == 1) {
            EXPECT_EQ(got[0].bytes[9], c.answersSearch ? 0x78 : 0x79);
        }
        EXPECT_TRUE(Quiet());
        EXPECT_EQ(terminals.named("ignored", 2).size(), (c.answersSearch ? 0u : 1u) + (c.answersCommand ? 0u : 1u));
        // A silent terminal does not act on the command it did not hear.
        EXPECT_EQ(terminals.named("applied", 2).size(), c.answersCommand ? 1u : 0u);
    }
}

TEST_F(LanTest, BroadcastRepliesReachThePcAndNoFellowAnswersThem) {
    SimulatedTerminals terminals(lan_, {}, {{1, "reply-to=broadcast"}});
    const auto answers = Ask(kSearch, 3);
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_TRUE(Quiet()) << "the broadcast answer must not start more answers";
    ASSERT_TRUE(terminals.WaitForCount("sent", 3, 5s));
    const auto said = terminals.sent(1);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0].to, "255.255.255.255:5002");
    // Terminals 2 and 3 heard terminal 1's answer and left it alone.
    for (int i : {2, 3}) {
        const auto heard = terminals.received(i);
        ASSERT_EQ(heard.size(), 2u) << i;
        const auto ignored = terminals.named("ignored", i);
        ASSERT_EQ(ignored.size(), 1u);
        EXPECT_EQ(ignored[0].reason, "from a fellow terminal");
        EXPECT_EQ(terminals.sent(i).size(), 1u);
    }
}

TEST_F(LanTest, AddressCommandsActOnlyOnTheirOwnMac) {
    SimulatedTerminals terminals(lan_);
    // A server address for terminal 2: only terminal 2 applies and answers.
    auto got = Ask(ServerAddressCommand(6001, "198.18.0.9", SimulatedTerminals::macBytes(2)), 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(Quiet());
    EXPECT_EQ(got[0].sender(), "198.18.1.2:5002");
    EXPECT_EQ(got[0].bytes, frame::BuildFrame(0x29, Bytes{8}));
    for (int i : {1, 3}) {
        ASSERT_TRUE(terminals.WaitForCount("ignored", 1, 5s, i));
        EXPECT_EQ(terminals.named("ignored", i)[0].reason, "0x29 for another MAC address");
        EXPECT_TRUE(terminals.named("applied", i).empty());
    }
    const auto applied = terminals.named("applied", 2);
    ASSERT_EQ(applied.size(), 1u);
    const JsonValue* settings = applied[0].fields.Find("settings");
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->text("server_ip"), "198.18.0.9");
    EXPECT_EQ(settings->numberOr("server_port", 0), 6001);

    // The next search reports the new server address and port.
    got = Ask(kSearch, 3);
    ASSERT_EQ(got.size(), 3u);
    for (const auto& a : got) {
        const Bytes data = FrameData(a.bytes);
        const Bytes server(data.begin() + 20, data.begin() + 26);
        EXPECT_EQ(server,
                  a.sender() == "198.18.1.2:5002" ? ParseBytes("C6 12 00 09 17 71") : ParseBytes("C6 12 00 01 13 9C"))
            << a.sender();
    }

    // A MAC that no terminal has: everybody hears it, nobody answers.
    pc_->Broadcast(ServerAddressCommand(6001, "198.18.0.9", {0, 0x12, 0xAB, 0x34, 0xCD, 0x56}));
    ASSERT_TRUE(terminals.WaitForCount("ignored", 5, 5s));
    EXPECT_TRUE(Quiet());
}

TEST_F(LanTest, ClientAddressCommandMovesTheTerminal) {
    // Terminal 2 answers by broadcast: a new address costs eth0 its route for
    // 255.255.255.255, which the terminal must restore; and its fellows must
    // know it by its new address.
    SimulatedTerminals terminals(lan_, {}, {{2, "reply-to=broadcast"}});
    const auto got =
        Ask(ClientAddressCommand("198.18.2.7", 5021, "198.18.0.1", "255.254.0.0", SimulatedTerminals::macBytes(2)), 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(Quiet());
    // The terminal answers once it has moved.
    EXPECT_EQ(got[0].sender(), "198.18.2.7:5002");
    EXPECT_EQ(got[0].bytes, frame::BuildFrame(0x6E, Bytes{8}));
    ASSERT_EQ(terminals.named("moved", 2).size(), 1u);

    // The next search finds terminal 2 at its new address, with its new
    // settings, and the others where they were.
    const auto answers = Ask(kSearch, 3);
    ASSERT_EQ(answers.size(), 3u);
    std::set<std::string> hosts;
    for (const auto& a : answers) {
        hosts.insert(a.sender());
        if (a.sender() == "198.18.2.7:5002") {
            const Bytes data = FrameData(a.bytes);
            EXPECT_EQ(Bytes(data.begin(), data.begin() + 6), SimulatedTerminals::macBytes(2));
            EXPECT_EQ(Bytes(data.begin() + 6, data.begin() + 20),
                      ParseBytes("C6 12 02 07 13 9D C6 12 00 01 FF FE 00 00"));
        }
    }
    EXPECT_EQ(hosts, (std::set<std::string>{"198.18.1.1:5002", "198.18.2.7:5002", "198.18.1.3:5002"}));
    EXPECT_TRUE(Quiet());
    for (const auto& said : terminals.sent(2)) {
        EXPECT_EQ(said.to, "255.255.255.255:5002");
    }
    for (int i : {1, 3}) {
        const auto ignored = terminals.named("ignored", i);
        ASSERT_EQ(ignored.size(), 3u) << i;  // the other MAC, then two broadcast answers
        EXPECT_EQ(ignored[0].reason, "0x6e for another MAC address");
        EXPECT_EQ(ignored[2].reason, "from a fellow terminal");
    }
}

TEST_F(LanTest, MovesOntoAnAddressInUseAreRefused) {
    SimulatedTerminals terminals(lan_, TerminalSelection{{1, 3}});
    for (const std::string address : {"198.18.1.3", "198.18.0.1"}) {
        const auto got =
            Ask(ClientAddressCommand(address, 5020, "198.18.0.1", "255.254.0.0", SimulatedTerminals::macBytes(1)), 1);
        ASSERT_EQ(got.size(), 1u) << address;
        EXPECT_EQ(got[0].sender(), "198.18.1.1:5002");
        EXPECT_EQ(FrameData(got[0].bytes), Bytes{1});
    }
    const auto refused = terminals.named("refused", 1);
    ASSERT_EQ(refused.size(), 2u);
    EXPECT_EQ(refused[1].reason, "198.18.0.1 is in use on this LAN");
    EXPECT_EQ(Ask(kSearch, 2).size(), 2u) << "both still answer the PC";
}

TEST_F(LanTest, TerminalsOffThePcsNetworkStillAnswer) {
    SimulatedTerminals terminals(lan_, TerminalSelection{{1, 3}});
    // Terminal 1 gets a mask that leaves the PC off its network: it has no
    // route back and answers by broadcast.  Terminal 3 gets the address that
    // the configuration program offers by default, outside the test network:
    // it takes the settings but keeps its interface's address.
    for (const Bytes& command :
         {ClientAddressCommand("198.18.2.9", 5020, "198.18.2.1", "255.255.255.0", SimulatedTerminals::macBytes(1)),
          ClientAddressCommand("192.168.1.100", 5020, "192.168.1.1", "255.255.255.0",
                               SimulatedTerminals::macBytes(3))}) {
        const auto got = Ask(command, 1);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(FrameData(got[0].bytes), Bytes{8});
    }
    EXPECT_EQ(terminals.named("moved", 1).size(), 1u);
    EXPECT_EQ(terminals.named("kept", 3).size(), 1u);
    EXPECT_TRUE(terminals.named("moved", 3).empty());

    std::map<std::string, Bytes> byHost;
    for (const auto& a : Ask(kSearch, 2)) {
        byHost[a.sender()] = FrameData(a.bytes);
    }
    ASSERT_EQ(byHost.size(), 2u);
    ASSERT_EQ(byHost.count("198.18.2.9:5002"), 1u);
    ASSERT_EQ(byHost.count("198.18.1.3:5002"), 1u);
    EXPECT_EQ(Bytes(byHost["198.18.1.3:5002"].begin() + 6, byHost["198.18.1.3:5002"].begin() + 10),
              (Bytes{192, 168, 1, 100}));
    ASSERT_TRUE(terminals.WaitForCount("sent", 2, 5s, 1));
    const auto said = terminals.sent(1);
    EXPECT_EQ(said.back().to, "255.255.255.255:5002");
    EXPECT_FALSE(terminals.named("unreachable", 1).empty());
}

TEST_F(LanTest, BadCommandsAreRefusedOrIgnored) {
    SimulatedTerminals terminals(lan_, TerminalSelection{{1}}, {"--move-address", "0"});
    const Bytes mac = SimulatedTerminals::macBytes(1);
    // A blank address field (the dots alone) or a mask with holes: the
    // terminal refuses with a status other than 8 and keeps its settings.
    for (const Bytes& command : {ClientAddressCommand("...", 5020, "198.18.0.1", "255.254.0.0", mac),
                                 ClientAddressCommand("198.18.2.8", 5020, "198.18.0.1", "255.0.255.0", mac),
                                 ServerAddressCommand(5020, "server", mac)}) {
        const auto got = Ask(command, 1);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(FrameData(got[0].bytes), Bytes{1});
    }
    EXPECT_EQ(terminals.named("refused", 1).size(), 3u);
    EXPECT_TRUE(terminals.named("applied", 1).empty());

    // Frames that are no requests: a wrong check byte, a mode out of range,
    // a command of the wrong length, an answer of another terminal.
    const Bytes badCheck = ParseBytes("55 55 7E FF FF FF FF 00 01 78 00");
    for (const Bytes& noise : {badCheck, ModeCommand(2), frame::BuildFrame(0x6E, Bytes(52, 0)),
                               frame::BuildFrame(0x78, SimulatedTerminals::macBytes(9)), ParseBytes("55 55")}) {
        pc_->Broadcast(noise);
    }
    ASSERT_TRUE(terminals.WaitForCount("ignored", 5, 5s));
    EXPECT_TRUE(Quiet());
    const auto ignored = terminals.named("ignored");
    EXPECT_EQ(ignored[0].reason, "invalid frame at byte 0: wrong check byte");
    EXPECT_EQ(ignored[1].reason, "0x79 with the mode 2, not 0 or 1");
    EXPECT_EQ(ignored[2].reason, "0x6e with 52 data bytes, not 53");
    EXPECT_EQ(ignored[3].reason, "a discovery answer, not a request");
    EXPECT_EQ(ignored[4].reason, "invalid frame at byte 0: fewer than 11 bytes left");

    // Two requests in one datagram get two answers; a broken frame after a
    // good one drops only itself and what follows.
    Bytes two = kSearch;
    two.insert(two.end(), kSearch.begin(), kSearch.end());
    two.insert(two.end(), badCheck.begin(), badCheck.end());
    EXPECT_EQ(Ask(two, 2).size(), 2u);
    EXPECT_TRUE(Quiet());
}

TEST_F(LanTest, DelayedAnswersComeNotBeforeTheirTime) {
    SimulatedTerminals terminals(lan_, TerminalSelection{{1}}, {"--delay", "400", "--jitter", "50"});
    const auto start = std::chrono::steady_clock::now();
    const auto got = Ask(kSearch, 1);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(got.size(), 1u);
    EXPECT_GE(took, 380ms);
}

TEST_F(LanTest, UnaskedFramesGoToThePcThatSpokeLast) {
    SimulatedTerminals terminals(lan_, TerminalSelection{{3}}, {"--unasked", "50", "--status", "7"});
    // Before anyone has spoken to it, the terminal broadcasts them.
    auto got = pc_->Receive(2, 5s);
    ASSERT_EQ(got.size(), 2u);
    for (const auto& d : got) {
        EXPECT_EQ(d.sender(), "198.18.1.3:5002");
        EXPECT_EQ(d.bytes, frame::BuildFrame(0x29, Bytes{7}));
    }
    ASSERT_TRUE(terminals.WaitForCount("sent", 1, 5s));
    EXPECT_EQ(terminals.sent(3).at(0).to, "255.255.255.255:5002");
    pc_->Broadcast(kSearch);
    ASSERT_TRUE(terminals.WaitFor(
        [](const std::vector<TerminalEvent>& all) {
            return std::any_of(all.begin(), all.end(), [](const TerminalEvent& e) { return e.event == "unasked"; }) &&
                   all.back().event == "sent" && all.back().to == "198.18.0.1:5002" && all.back().bytes.size() == 12;
        },
        5s));
}

}  // namespace
}  // namespace ostrabel::test
