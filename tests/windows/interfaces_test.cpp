// Ostrabel.dll under Wine on a PC with two network cards (wine-lan --lans 2):
// eth0 on the first LAN with the default route, eth1 on the second, the same
// number of terminals behind each.  Every broadcast leaves by both cards, so
// every terminal is found and each card's terminals can be configured;
// OSTRABEL_INTERFACE keeps the broadcasts to one card.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "wine_lan.h"

namespace ostrabel::wintest {
namespace {

// The link open and listening for one test, started with OSTRABEL_INTERFACE
// set to `onlyInterface` (empty: not set).
class ListeningLink {
public:
    explicit ListeningLink(const char* onlyInterface = "", DiscoveryCallback callback = &EspProbeCallback) {
        Discoveries::Clear();
        ::_putenv_s("OSTRABEL_INTERFACE", onlyInterface);
        opened_ = OpenDevice(callback) == 1;
        listening_ = opened_ && StartServerListen("127.0.0.1", kLinkPort) == 1;
        ::_putenv_s("OSTRABEL_INTERFACE", "");
        ConnectTcpTerminal("0.0.0.0", kLinkPort);
    }
    ~ListeningLink() {
        StopServerListen();
        CloseDevice();
    }
    bool listening() const { return listening_; }

private:
    bool opened_ = false;
    bool listening_ = false;
};

// How many answers came from each sender address.
std::map<std::string, int> AnswersBySender() {
    std::map<std::string, int> senders;
    for (const Discovered& d : Discoveries::All()) {
        ++senders[std::string(d.record.address, strnlen(d.record.address, sizeof d.record.address))];
    }
    return senders;
}

std::map<std::string, int> EachOnce(int first, int last) {
    std::map<std::string, int> senders;
    for (int t = first; t <= last; ++t) {
        senders[TerminalAddress(t)] = 1;
    }
    return senders;
}

std::int32_t SetServer(int terminal) {
    const Bytes data = SetServerData(TerminalMac(terminal));
    return SendCommand(CmdSetServerAddress, data.data(), static_cast<std::int32_t>(data.size()), nullptr, 0);
}

int Lan(int terminal) { return terminal > TerminalCount() ? 2 : 1; }

TEST(WineInterfaces, BothCardsFindEveryTerminalOnceAndConfigureOneOnEach) {
    ASSERT_EQ(LanCount(), 2);
    const int all = 2 * TerminalCount();
    std::map<int, std::size_t> heardBefore;
    for (int t = 1; t <= all; ++t) {
        heardBefore[t] = NamedEvents("received", t).size();
    }
    ListeningLink link;
    ASSERT_TRUE(link.listening());

    ASSERT_NE(WriteTcpData(kSearch.data(), static_cast<std::int32_t>(kSearch.size())), 0);
    RunUntil([&] { return Discoveries::Count() >= static_cast<std::size_t>(all); }, 5s);
    RunFor(300ms);  // a second copy of any answer would come now
    EXPECT_EQ(AnswersBySender(), EachOnce(1, all));
    for (int t = 1; t <= all; ++t) {
        const auto heard = NamedEvents("received", t);
        ASSERT_EQ(heard.size(), heardBefore[t] + 1) << "terminal " << t << " hears the search once";
        EXPECT_EQ(heard.back().bytes, kSearch) << "terminal " << t;
        EXPECT_EQ(heard.back().from, PcAddress(Lan(t)) + ":5002")
            << "terminal " << t << ": sent by its card, from port 5002";
    }

    for (const int t : {1, TerminalCount() + 1}) {
        const std::size_t applied = NamedEvents("applied", t).size();
        EXPECT_EQ(SetServer(t), StatusSuccess) << "terminal " << t;
        EXPECT_TRUE(RunUntil([&] { return NamedEvents("applied", t).size() > applied; }, 3s)) << "terminal " << t;
    }
}

TEST(WineInterfaces, TheNamedInterfaceAloneCarriesTheBroadcasts) {
    const int first = TerminalCount() + 1, last = 2 * TerminalCount();
    std::map<int, std::size_t> heardBefore;
    for (int t = 1; t <= last; ++t) {
        heardBefore[t] = NamedEvents("received", t).size();
    }
    // Under Wine an adapter's friendly name is the Linux interface's.
    ListeningLink link("eth1");
    ASSERT_TRUE(link.listening());

    ASSERT_NE(WriteTcpData(kSearch.data(), static_cast<std::int32_t>(kSearch.size())), 0);
    RunUntil([&] { return Discoveries::Count() >= static_cast<std::size_t>(TerminalCount()); }, 5s);
    RunFor(300ms);
    EXPECT_EQ(AnswersBySender(), EachOnce(first, last));
    EXPECT_EQ(SetServer(first), StatusSuccess);
    EXPECT_EQ(SetServer(1), StatusNoReply) << "a terminal behind eth0 hears no command";
    for (int t = 1; t < first; ++t) {
        EXPECT_EQ(NamedEvents("received", t).size(), heardBefore[t]) << "terminal " << t << " heard something";
    }
}

TEST(WineInterfaces, AnInterfaceThatDoesNotExistCarriesNothing) {
    const std::size_t heardBefore = NamedEvents("received").size();
    ListeningLink link("eth7");
    ASSERT_TRUE(link.listening());
    WriteTcpData(kSearch.data(), static_cast<std::int32_t>(kSearch.size()));
    RunFor(500ms);
    EXPECT_EQ(NamedEvents("received").size(), heardBefore) << "no other card stood in for it";
    EXPECT_EQ(Discoveries::Count(), 0u);
}

// windows.burst: every terminal answers each search 25 times, back to back.
// The first callback is held while the rest of the burst arrives; the
// datagrams are then taken in batches, every one of them with its own
// sender and bytes.
struct Heard {
    std::string sender;
    Bytes data;
};
std::mutex heardLock;
std::vector<Heard> heard;

extern "C" void OSTRABEL_CALL HeldCallback(const DatagramRecord* record, std::int32_t) {
    std::lock_guard lock(heardLock);
    if (heard.empty()) {
        std::this_thread::sleep_for(200ms);
    }
    heard.push_back({std::string(record->address, strnlen(record->address, sizeof record->address)),
                     Bytes(record->data, record->data + record->length)});
}

std::size_t HeardCount() {
    std::lock_guard lock(heardLock);
    return heard.size();
}

TEST(WineBurst, AHeldCallbackLosesNothingOfABurstAndEveryRecordKeepsItsSender) {
    constexpr std::size_t kAnswers = 25;
    const int all = LanCount() * TerminalCount();
    ListeningLink link("", &HeldCallback);
    ASSERT_TRUE(link.listening());
    ASSERT_NE(WriteTcpData(kSearch.data(), static_cast<std::int32_t>(kSearch.size())), 0);
    RunUntil([&] { return HeardCount() >= kAnswers * static_cast<std::size_t>(all); }, 5s);
    RunFor(300ms);

    std::map<std::string, Bytes> answerOf;
    for (int t = 1; t <= all; ++t) {
        const auto sent = NamedEvents("sent", t);
        ASSERT_FALSE(sent.empty()) << "terminal " << t;
        answerOf[TerminalAddress(t)] = sent.back().bytes;
    }
    std::lock_guard lock(heardLock);
    std::map<std::string, std::size_t> count;
    for (const Heard& h : heard) {
        ++count[h.sender];
        ASSERT_EQ(Hex(h.data), Hex(answerOf[h.sender])) << "from " << h.sender;
    }
    EXPECT_EQ(heard.size(), kAnswers * static_cast<std::size_t>(all));
    for (const auto& [sender, answer] : answerOf) {
        EXPECT_EQ(count[sender], kAnswers) << sender;
    }
}

}  // namespace
}  // namespace ostrabel::wintest
