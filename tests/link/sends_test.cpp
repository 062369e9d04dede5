// The bytes that every send puts on the wire, where they go, and the length
// limits beyond which nothing goes out.
#include <gtest/gtest.h>

#include <cstring>

#include "link_test_support.h"

namespace ostrabel::test {
namespace {

const Bytes kMarker = {'m', 'a', 'r', 'k'};

// After a send that must put nothing on the wire, a marker that does: the
// next datagram the peer sees has to be the marker.
void ExpectOnlyTheMarkerNext(const UdpPeer& peer) {
    ASSERT_NE(WriteTcpData(kMarker.data(), static_cast<std::int32_t>(kMarker.size())), 0);
    const auto next = peer.Receive();
    ASSERT_TRUE(next);
    EXPECT_EQ(Hex(next->bytes), Hex(kMarker)) << "something else went on the wire first";
}

DatagramRecord MakeRecord(const char* address, std::uint16_t port, std::uint32_t length, std::uint8_t fill) {
    DatagramRecord record{};
    std::memcpy(record.address, address, std::min<std::size_t>(std::strlen(address), 15));
    record.port = port;
    record.length = length;
    std::memset(record.data, fill, sizeof record.data);
    return record;
}

class LinkSends : public ::testing::Test {
protected:
    void SetUp() override {
        link_ = std::make_unique<ListeningLink>();
        peer_ = TerminalPeer(1);
        // Waiting off: these tests look at the wire, not at replies.
        ASSERT_EQ(SetCommandIsWait(0), 0);
    }
    std::unique_ptr<ListeningLink> link_;
    std::unique_ptr<UdpPeer> peer_;
};

TEST_F(LinkSends, CommandFramesAndTheirLengthLimit) {
    ASSERT_EQ(ConnectTcpTerminal(VirtualLan::terminalAddress(1).c_str(), kLinkPort), 1);
    Bytes longest(1013);
    for (std::size_t i = 0; i < longest.size(); ++i) {
        longest[i] = static_cast<std::uint8_t>(i * 7);
    }
    struct Case {
        const char* name;
        std::int32_t command;
        Bytes data;
        Bytes wire;
    };
    const std::vector<Case> cases = {
        {"search, no data", 0x78, {}, ParseBytes("55 55 7E FF FF FF FF 00 01 78 79")},
        {"mode 1", 0x79, {0x01}, ParseBytes("55 55 7E FF FF FF FF 00 02 79 01 7A")},
        {"only the low 8 bits of the command", 0x179, {0x01}, ParseBytes("55 55 7E FF FF FF FF 00 02 79 01 7A")},
        {"1013 data bytes make a 1024-byte frame", 0x29, longest, Frame(0x29, longest)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SendCommand(c.command, c.data.data(), static_cast<std::int32_t>(c.data.size()), nullptr, 0),
                  StatusNoReply);
        const auto sent = peer_->Receive();
        ASSERT_TRUE(sent);
        EXPECT_EQ(Hex(sent->bytes), Hex(c.wire));
        EXPECT_EQ(sent->destination, "255.255.255.255");
        EXPECT_EQ(sent->fromPort, kLinkPort);
    }
    ASSERT_EQ(Frame(0x29, longest).size(), 1024u);

    const Bytes tooLong(1014, 0x01);
    EXPECT_EQ(SendCommand(0x29, tooLong.data(), 1014, nullptr, 0), StatusNoReply);
    EXPECT_EQ(SendCommand(0x29, tooLong.data(), -1, nullptr, 0), StatusNoReply);
    ExpectOnlyTheMarkerNext(*peer_);
}

TEST_F(LinkSends, RawBytesGoOutUnchangedUpTo1200) {
    ASSERT_EQ(ConnectTcpTerminal("0.0.0.0", kLinkPort), 1);
    const Bytes hello = {'h', 'e', 'l', 'l', 'o'};
    Bytes longest(1200);
    for (std::size_t i = 0; i < longest.size(); ++i) {
        longest[i] = static_cast<std::uint8_t>(i);
    }
    for (const Bytes* bytes : {&hello, static_cast<const Bytes*>(&longest)}) {
        ASSERT_NE(WriteTcpData(bytes->data(), static_cast<std::int32_t>(bytes->size())), 0);
        const auto sent = peer_->Receive();
        ASSERT_TRUE(sent);
        EXPECT_EQ(sent->bytes, *bytes);
        EXPECT_EQ(sent->destination, "255.255.255.255");
    }
    const Bytes tooLong(1201, 0x01);
    EXPECT_EQ(WriteTcpData(tooLong.data(), 1201), 0);
    EXPECT_EQ(WriteTcpData(tooLong.data(), -1), 0);
    // Zero bytes are handed over, and the send thread drops them.
    EXPECT_NE(WriteTcpData(hello.data(), 0), 0);
    ExpectOnlyTheMarkerNext(*peer_);
}

// Whatever the target's or the record's address says, datagrams go to the
// broadcast address on the target's or the record's port.
TEST_F(LinkSends, EverySendIsABroadcastOnItsPort) {
    UdpPeer otherPort(Lan(), Lan().terminalNamespace(1), 5020);

    // Before any ConnectTcpTerminal the target port is 5002.
    ASSERT_NE(WriteTcpData(kMarker.data(), 4), 0);
    auto sent = peer_->Receive();
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->bytes, kMarker);

    ASSERT_EQ(ConnectTcpTerminal(VirtualLan::terminalAddress(2).c_str(), 0x10000 + 5020), 1);
    ASSERT_NE(WriteTcpData(kMarker.data(), 4), 0);
    EXPECT_EQ(SendCommand(CmdSetMode, nullptr, 0, nullptr, 0), StatusNoReply);
    for (int i = 0; i < 2; ++i) {
        sent = otherPort.Receive();
        // Terminal 1 hears what was meant for terminal 2: the target's address
        // does not choose the destination.
        ASSERT_TRUE(sent) << "the low 16 bits of the target port choose the port";
        EXPECT_EQ(sent->destination, "255.255.255.255");
    }

    const DatagramRecord first = MakeRecord("10.1.2.3", 5020, 1, 0x11);
    const DatagramRecord second = MakeRecord("198.18.1.2", 5020, 1200, 0x22);
    for (const DatagramRecord* record : {&first, &second}) {
        ASSERT_NE(SendRealTimeResponse(record, RECORD_SIZE), 0);
        sent = otherPort.Receive();
        ASSERT_TRUE(sent);
        EXPECT_EQ(sent->destination, "255.255.255.255");
        EXPECT_EQ(sent->bytes, Bytes(record->length, record->data[0]));
    }
}

TEST_F(LinkSends, RecordsOutsideTheLengthLimitsOrOfTheWrongSizeAreNotSent) {
    const DatagramRecord empty = MakeRecord("198.18.1.1", kLinkPort, 0, 0x33);
    const DatagramRecord tooLong = MakeRecord("198.18.1.1", kLinkPort, 1201, 0x33);
    const DatagramRecord fine = MakeRecord("198.18.1.1", kLinkPort, 10, 0x33);
    // Handed to the send thread, which drops them.
    EXPECT_NE(SendRealTimeResponse(&empty, RECORD_SIZE), 0);
    EXPECT_NE(SendRealTimeResponse(&tooLong, RECORD_SIZE), 0);
    // Refused at once.
    EXPECT_EQ(SendRealTimeResponse(&fine, RECORD_SIZE - 1), 0);
    EXPECT_EQ(SendRealTimeResponse(&fine, RECORD_SIZE + 1), 0);
    EXPECT_EQ(SendRealTimeResponse(nullptr, RECORD_SIZE), 0);
    ExpectOnlyTheMarkerNext(*peer_);
}

TEST(LinkSendsClosed, NothingIsSentWhenNotListening) {
    Lan();
    const auto peer = TerminalPeer(1);
    const DatagramRecord record = MakeRecord("198.18.1.1", kLinkPort, 4, 0x44);
    EXPECT_EQ(WriteTcpData(kMarker.data(), 4), 0);
    EXPECT_EQ(SendRealTimeResponse(&record, RECORD_SIZE), 0);
    ASSERT_EQ(OpenDevice(nullptr), 1);
    EXPECT_EQ(WriteTcpData(kMarker.data(), 4), 0);
    EXPECT_EQ(SendRealTimeResponse(&record, RECORD_SIZE), 0);
    ASSERT_EQ(StartServerListen("127.0.0.1", kLinkPort), 1);
    ASSERT_NE(StopServerListen(), 0);
    EXPECT_EQ(WriteTcpData(kMarker.data(), 4), 0);
    EXPECT_EQ(SendRealTimeResponse(&record, RECORD_SIZE), 0);
    EXPECT_FALSE(peer->Receive(300ms));
    CloseDevice();
}

}  // namespace
}  // namespace ostrabel::test
