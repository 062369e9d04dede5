// A PC with two network cards, a terminal behind each, the default route on
// the first: the library's broadcasts leave by both cards, so both terminals
// are found and configured; OSTRABEL_INTERFACE keeps them to one card.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "link_test_support.h"
#include "simulated_terminal.h"
#include "wire/wire.h"

namespace ostrabel::test {
namespace {

VirtualLan& TwoCardLan() { return Lan(LanLayout{.terminals = 1, .lans = 2}); }

std::set<std::string> Senders() {
    std::set<std::string> senders;
    for (const auto& r : Discoveries::Records()) {
        senders.insert(std::string(r.address, strnlen(r.address, RECORD_ADDRESS_SIZE)));
    }
    return senders;
}

std::int32_t SetServerAddressOf(int terminal) {
    wire::ServerAddressFields fields;
    fields.port = 6001;
    fields.address = "198.18.0.9";
    const auto mac = SimulatedTerminals::macBytes(terminal);
    std::copy(mac.begin(), mac.end(), fields.mac.begin());
    const auto data = wire::BuildServerAddressData(fields);
    return SendCommand(CmdSetServerAddress, data.data(), static_cast<std::int32_t>(data.size()), nullptr, 0);
}

TEST(LinkInterfaces, BothCardsFindAndConfigureTheirTerminals) {
    VirtualLan& lan = TwoCardLan();
    SimulatedTerminals terminals(lan);  // 1 behind eth0, 2 behind eth1
    ListeningLink link;

    ASSERT_EQ(ConnectTcpTerminal("0.0.0.0", kLinkPort), 1);
    ASSERT_NE(WriteTcpData(kSearch.data(), static_cast<std::int32_t>(kSearch.size())), 0);
    ASSERT_TRUE(Discoveries::WaitForCount(2, 5s)) << Discoveries::Records().size() << " answers";
    EXPECT_EQ(Senders(), (std::set<std::string>{VirtualLan::terminalAddress(1, 1), VirtualLan::terminalAddress(1, 2)}));
    for (int t : {1, 2}) {
        const auto heard = terminals.received(t);
        ASSERT_EQ(heard.size(), 1u) << "terminal " << t << " hears the search once";
        EXPECT_EQ(heard[0].bytes, kSearch);
        EXPECT_EQ(heard[0].from, VirtualLan::pcAddress(t) + ":5002") << "sent from the card's own address";
    }

    for (int t : {1, 2}) {
        EXPECT_EQ(SetServerAddressOf(t), StatusSuccess) << "terminal " << t;
        EXPECT_TRUE(terminals.WaitForCount("applied", 1, 3s, t)) << "terminal " << t;
    }
}

TEST(LinkInterfaces, OneNamedInterfaceKeepsTheBroadcastsToItsCard) {
    VirtualLan& lan = TwoCardLan();
    SimulatedTerminals terminals(lan);
    ::setenv("OSTRABEL_INTERFACE", VirtualLan::pcInterface(2).c_str(), 1);
    ListeningLink link;
    ::unsetenv("OSTRABEL_INTERFACE");

    ASSERT_EQ(ConnectTcpTerminal("0.0.0.0", kLinkPort), 1);
    ASSERT_NE(WriteTcpData(kSearch.data(), static_cast<std::int32_t>(kSearch.size())), 0);
    ASSERT_TRUE(Discoveries::WaitForCount(1, 5s));
    EXPECT_EQ(SetServerAddressOf(2), StatusSuccess);
    EXPECT_TRUE(terminals.WaitForCount("applied", 1, 3s, 2));
    owner_loop::RunFor(300ms);
    EXPECT_EQ(Senders(), (std::set<std::string>{VirtualLan::terminalAddress(1, 2)}));
    EXPECT_TRUE(terminals.received(1).empty()) << "nothing left by eth0";
}

// A crowd behind each card: every terminal of both is found, each from its
// own address with its own MAC, and a command by MAC reaches the one terminal
// of the second crowd that has it.
TEST(LinkInterfaces, BothCardsFindTheirCrowdsAndACommandReachesOneCrowdTerminal) {
    constexpr int kEach = 300;
    VirtualLan& lan = Lan(LanLayout{.terminals = 0, .crowd = kEach, .lans = 2});
    SimulatedTerminals terminals(lan);
    ListeningLink link;

    ASSERT_EQ(ConnectTcpTerminal("0.0.0.0", kLinkPort), 1);
    ASSERT_NE(WriteTcpData(kSearch.data(), static_cast<std::int32_t>(kSearch.size())), 0);
    ASSERT_TRUE(Discoveries::WaitForCount(2 * kEach, 10s)) << Discoveries::Records().size() << " answers";
    std::map<std::string, Bytes> macOf;
    for (const auto& r : Discoveries::Records()) {
        macOf[std::string(r.address, strnlen(r.address, RECORD_ADDRESS_SIZE))] = Bytes(r.data + 10, r.data + 16);
    }
    ASSERT_EQ(macOf.size(), static_cast<std::size_t>(2 * kEach));
    for (int n = 1; n <= 2; ++n) {
        for (int k : {1, 137, kEach}) {
            const std::string address = VirtualLan::crowdAddress(k, n);
            ASSERT_EQ(macOf.count(address), 1u) << address;
            EXPECT_EQ(macOf[address], SimulatedTerminals::macBytes(SimulatedTerminals::crowdTerminal(lan, k, n)))
                << address;
        }
    }

    const int target = SimulatedTerminals::crowdTerminal(lan, 42, 2);
    EXPECT_EQ(SetServerAddressOf(target), StatusSuccess);
    ASSERT_TRUE(terminals.WaitForCount("applied", 1, 3s, target));
    const auto applied = terminals.named("applied");
    ASSERT_EQ(applied.size(), 1u) << "only the terminal with that MAC applies it";
    EXPECT_EQ(applied[0].ip, VirtualLan::crowdAddress(42, 2));
    EXPECT_EQ(applied[0].ns, lan.crowdNamespace(2));
}

}  // namespace
}  // namespace ostrabel::test
