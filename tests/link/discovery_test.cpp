// Discovery answers in the virtual LAN: what reaches the callback, with which
// bytes, and what never does.
#include <gtest/gtest.h>

#include <cstring>

#include "link_test_support.h"

namespace ostrabel::test {
namespace {

// The record that the library must hand over for `frame` from `address`:`port`.
Bytes ExpectedRecord(const std::string& address, std::uint16_t port, const Bytes& frame) {
    Bytes record(RECORD_SIZE, 0);
    std::memcpy(record.data(), address.data(), address.size());
    std::memcpy(record.data() + 15, &port, 2);
    const auto length = static_cast<std::uint32_t>(frame.size());
    std::memcpy(record.data() + 17, &length, 4);
    std::memcpy(record.data() + 21, frame.data(), frame.size());
    return record;
}

Bytes Answer(int terminal) {
    const auto n = static_cast<std::uint8_t>(terminal);
    // The MAC, then the client address and port.
    return Frame(CmdDiscover, {0x00, 0x11, 0x22, 0x33, 0x44, n, 198, 18, 1, n, 0x13, 0x9C});
}

TEST(LinkDiscovery, AnswersOfSeveralTerminalsReachTheCallbackAsExactRecords) {
    ListeningLink link;
    std::vector<std::unique_ptr<UdpPeer>> terminals;
    for (int i = 1; i <= 3; ++i) {
        terminals.push_back(TerminalPeer(i));
    }
    // The third terminal answers from another port: the record carries the
    // sender's port, in machine order.
    UdpPeer otherPort(Lan(), Lan().terminalNamespace(3), 40001);

    ASSERT_EQ(ConnectTcpTerminal("0.0.0.0", kLinkPort), 1);
    ASSERT_NE(WriteTcpData(kSearch.data(), static_cast<std::int32_t>(kSearch.size())), 0);
    for (int i = 1; i <= 3; ++i) {
        const auto request = terminals[static_cast<std::size_t>(i - 1)]->Receive();
        ASSERT_TRUE(request) << "terminal " << i << " heard no search";
        EXPECT_EQ(Hex(request->bytes), Hex(kSearch));
        EXPECT_EQ(request->destination, "255.255.255.255");
        EXPECT_EQ(request->from, Lan().pcAddress());
        EXPECT_EQ(request->fromPort, kLinkPort);
    }
    terminals[0]->SendTo(Lan().pcAddress(), kLinkPort, Answer(1));
    terminals[1]->SendTo("255.255.255.255", kLinkPort, Answer(2));  // broadcast answers count too
    otherPort.SendTo(Lan().pcAddress(), kLinkPort, Answer(3));

    ASSERT_TRUE(Discoveries::WaitForCount(3, 3s));
    owner_loop::RunFor(300ms);  // nothing more may come: the PC's own search is not an answer
    const auto records = Discoveries::Records();
    ASSERT_EQ(records.size(), 3u);
    std::map<std::string, Bytes> byAddress;
    for (const auto& r : records) {
        byAddress[std::string(r.address, strnlen(r.address, 15))] = RecordBytes(r);
    }
    EXPECT_EQ(byAddress[VirtualLan::terminalAddress(1)],
              ExpectedRecord(VirtualLan::terminalAddress(1), kLinkPort, Answer(1)));
    EXPECT_EQ(byAddress[VirtualLan::terminalAddress(2)],
              ExpectedRecord(VirtualLan::terminalAddress(2), kLinkPort, Answer(2)));
    EXPECT_EQ(byAddress[VirtualLan::terminalAddress(3)],
              ExpectedRecord(VirtualLan::terminalAddress(3), 40001, Answer(3)));
    for (const auto size : Discoveries::Sizes()) {
        EXPECT_EQ(size, RECORD_SIZE);
    }
}

// Frames of one datagram by the receive rules: what of each datagram reaches
// the callback.  Each case is followed by a marker answer, so that the frames
// seen before the marker are exactly what the case delivered.
TEST(LinkDiscovery, EachDatagramDeliversItsValidFramesUpToTheFirstRejectedOne) {
    ListeningLink link;
    const auto peer = TerminalPeer(1);

    const Bytes a = Frame(CmdDiscover, {0xA1});
    const Bytes b = Frame(CmdDiscover, {0xB2, 0xB3});
    Bytes badCheck = Frame(CmdDiscover, {0xC4});
    badCheck.back() ^= 0x01;
    const Bytes longest = Frame(CmdDiscover, Bytes(1189, 0x5A));  // L = 1190, 1200 bytes
    const Bytes tooLong = Frame(CmdDiscover, Bytes(1190, 0x5A));  // L = 1191
    Bytes noStart = Frame(CmdDiscover, {0xD5});
    noStart[0] = noStart[1] = noStart[2] = 0x00;
    Bytes zeroLength = Frame(CmdDiscover);
    zeroLength[7] = zeroLength[8] = 0x00;
    const Bytes fill = Frame(CmdDiscover, Bytes(589, 0x33));  // 600 bytes

    struct Case {
        const char* name;
        Bytes datagram;
        std::vector<Bytes> delivered;
    };
    const std::vector<Case> cases = {
        {"two frames back to back", Concat({a, b}), {a, b}},
        {"valid, then a wrong check byte", Concat({a, badCheck, b}), {a}},
        {"valid, then a frame cut short", Concat({a, Bytes(b.begin(), b.end() - 1)}), {a}},
        {"valid, then fewer than 11 bytes", Concat({a, Bytes(10, 0x55)}), {a}},
        {"L = 1190 is accepted", longest, {longest}},
        {"L = 1191 is rejected", tooLong, {}},
        {"L = 0 is rejected", Concat({zeroLength, a}), {}},
        {"start bytes are not examined", noStart, {noStart}},
        {"3000 bytes fit the receive buffer", Concat({longest, longest, fill}), {longest, longest, fill}},
        {"3001 bytes are lost whole", Concat({longest, longest, fill, Bytes{0x00}}), {}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        Discoveries::Clear();
        const Bytes marker = Frame(CmdDiscover, {0xEE, static_cast<std::uint8_t>(i)});
        peer->SendTo(Lan().pcAddress(), kLinkPort, cases[i].datagram);
        peer->SendTo(Lan().pcAddress(), kLinkPort, marker);
        const std::size_t expected = cases[i].delivered.size() + 1;
        ASSERT_TRUE(Discoveries::WaitForCount(expected, 3s));
        const auto records = Discoveries::Records();
        ASSERT_EQ(records.size(), expected);
        for (std::size_t k = 0; k < cases[i].delivered.size(); ++k) {
            const Bytes& frame = cases[i].delivered[k];
            ASSERT_EQ(static_cast<std::size_t>(records[k].length), frame.size());
            EXPECT_EQ(Bytes(records[k].data, records[k].data + frame.size()), frame);
        }
        EXPECT_EQ(Bytes(records.back().data, records.back().data + marker.size()), marker);
    }
}

// Every address of the PC counts as its own, including ones added while the
// link listens and more than two of them.
TEST(LinkDiscovery, FramesFromAnyOfThePcsOwnAddressesAreDropped) {
    ListeningLink link;
    const std::string pc = Lan().pcNamespace();
    for (const char* extra : {"198.18.0.2/15", "198.18.0.3/15"}) {
        ASSERT_EQ(RunProgram({"/usr/sbin/ip", "-n", pc, "address", "add", extra, "dev", "eth0"}), 0);
    }
    const auto terminal = TerminalPeer(1);

    // The PC's own search loops back to its socket.
    ASSERT_EQ(ConnectTcpTerminal("0.0.0.0", kLinkPort), 1);
    ASSERT_NE(WriteTcpData(kSearch.data(), static_cast<std::int32_t>(kSearch.size())), 0);
    for (const char* own : {"127.0.0.1", "198.18.0.1", "198.18.0.2", "198.18.0.3"}) {
        UdpPeer fromPc(Lan(), pc, 0, own);
        fromPc.SendTo(Lan().pcAddress(), kLinkPort, Answer(9));
        fromPc.SendTo("255.255.255.255", kLinkPort, Answer(9));
    }
    const Bytes marker = Answer(1);
    terminal->SendTo(Lan().pcAddress(), kLinkPort, marker);

    ASSERT_TRUE(Discoveries::WaitForCount(1, 3s));
    owner_loop::RunFor(200ms);
    const auto records = Discoveries::Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_STREQ(std::string(records[0].address, 15).c_str(), VirtualLan::terminalAddress(1).c_str());
}

TEST(LinkDiscovery, WithoutACallbackAnswersAreDroppedAndTheLinkGoesOn) {
    ListeningLink link(nullptr);
    const auto terminal = TerminalPeer(1);
    terminal->SendTo(Lan().pcAddress(), kLinkPort, Concat({Answer(1), Answer(1)}));

    // A command after the answers still gets its reply: the receive thread
    // dropped them and lives on.
    ASSERT_EQ(SetWaitTime(3000), 0);
    std::thread responder([&] {
        if (const auto command = terminal->Receive(3s)) {
            terminal->SendTo(Lan().pcAddress(), kLinkPort, Reply(CmdSetMode, StatusSuccess));
        }
    });
    const std::uint8_t mode = 1;
    EXPECT_EQ(SendCommand(CmdSetMode, &mode, 1, nullptr, 0), StatusSuccess);
    responder.join();
    EXPECT_TRUE(Discoveries::Records().empty());
}

}  // namespace
}  // namespace ostrabel::test
