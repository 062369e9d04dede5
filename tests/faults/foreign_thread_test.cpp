// The exports called from a thread that does not own the link: each is
// refused at once and leaves the owner's link as it was.  The races are run
// for real, so that the thread sanitizer sees any access that slips through:
// the target text changed while the owner sends, sends during a restart, and
// a close while the owner waits for an answer.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "link_faults.h"

namespace ostrabel::test {
namespace {

const Bytes kSearch = ParseBytes("55 55 7E FF FF FF FF 00 01 78 79");

std::int32_t SetMode() {
    const std::uint8_t mode = 1;
    return SendCommand(CmdSetMode, &mode, 1, nullptr, 0);
}

// Runs `body` on a thread of its own and waits for it.
void OnForeignThread(const std::function<void()>& body) { std::thread(body).join(); }

// Terminal 1 answers the next command it hears with status 8 after `delay`.
std::thread AnswerNextCommand(UdpPeer& terminal, std::chrono::milliseconds delay) {
    return std::thread([&terminal, delay] {
        if (terminal.Receive(5s)) {
            std::this_thread::sleep_for(delay);
            terminal.SendTo(Lan().pcAddress(), kLinkPort, Reply(CmdSetMode, StatusSuccess));
        }
    });
}

TEST(ForeignThread, EveryExportIsRefusedAndChangesNothing) {
    ListeningLink link;
    const auto terminal = TerminalPeer(1);
    ASSERT_EQ(ConnectTcpTerminal(VirtualLan::terminalAddress(1).c_str(), kLinkPort), 1);
    ASSERT_EQ(SetWaitTime(2000), 0);

    DatagramRecord record{};
    std::memcpy(record.data, kSearch.data(), kSearch.size());
    record.length = static_cast<std::uint32_t>(kSearch.size());
    record.port = kLinkPort;
    struct Call {
        const char* name;
        std::function<std::int32_t()> call;
        std::int32_t expected;
    };
    const std::vector<Call> calls = {
        {"OpenDevice", [] { return OpenDevice(nullptr); }, 0},
        {"StartServerListen", [] { return StartServerListen("127.0.0.1", kLinkPort); }, 0},
        {"StopServerListen", [] { return StopServerListen(); }, 0},
        {"ConnectTcpTerminal", [] { return ConnectTcpTerminal("198.18.1.2", 6000); }, 0},
        {"WriteTcpData", [] { return WriteTcpData(kSearch.data(), static_cast<std::int32_t>(kSearch.size())); }, 0},
        {"SendRealTimeResponse", [&] { return SendRealTimeResponse(&record, RECORD_SIZE); }, 0},
        {"SendCommand", [] { return SetMode(); }, StatusNoReply},
        {"SetWaitTime", [] { return SetWaitTime(100); }, 0},
        {"SetCommType", [] { return SetCommType(7); }, 0},
        {"SetCommandIsWait", [] { return SetCommandIsWait(0); }, 0},
        {"CloseDevice",
         [] {
             CloseDevice();
             return 0;
         },
         0},
        {"RecvEdition works anywhere",
         [] {
             char text[22];
             return RecvEdition(text);
         },
         22},
    };
    OnForeignThread([&] {
        for (const auto& c : calls) {
            const auto start = Clock::now();
            EXPECT_EQ(c.call(), c.expected) << c.name;
            EXPECT_LT(ElapsedMs(start), 500) << c.name << " did not return at once";
        }
    });
    EXPECT_FALSE(terminal->Receive(300ms)) << "a refused send reached the LAN";

    // The owner's link is as it was: listening, its target on port 5002,
    // waiting on, and a wait long enough for an answer 500 ms late.
    std::thread answer = AnswerNextCommand(*terminal, 500ms);
    EXPECT_EQ(SetMode(), StatusSuccess);
    answer.join();
    EXPECT_EQ(SetCommType(3), 3);
}

TEST(ForeignThread, AClosedLinkBelongsToNoOneAndAnotherThreadMayOpenIt) {
    Lan();
    std::promise<void> opened, checked;
    std::thread other([&] {
        EXPECT_EQ(SendCommand(CmdSetMode, nullptr, 0, nullptr, 0), 0) << "not open";
        EXPECT_EQ(OpenDevice(nullptr), 1);
        opened.set_value();
        checked.get_future().wait();
        CloseDevice();
    });
    opened.get_future().wait();
    EXPECT_EQ(OpenDevice(nullptr), 0) << "owned by the other thread";
    EXPECT_EQ(SetCommType(4), 0);
    EXPECT_EQ(SendCommand(CmdSetMode, nullptr, 0, nullptr, 0), StatusNoReply) << "open, not ours";
    checked.set_value();
    other.join();
    EXPECT_EQ(SendCommand(CmdSetMode, nullptr, 0, nullptr, 0), 0) << "closed by its owner";
    EXPECT_EQ(OpenDevice(nullptr), 1) << "free again";
    EXPECT_EQ(SetCommType(4), 4);
    CloseDevice();
}

// The owner is the thread that opened the link, not its thread id: the
// system gives the id of a thread that has ended to the next thread it makes,
// and that thread must not inherit a link that it never opened.
TEST(ForeignThread, AThreadWithTheIdOfAnOwnerThatEndedIsNoOwner) {
    Lan();
    std::thread::id ownerId;
    std::thread owner([&] {
        ownerId = std::this_thread::get_id();
        EXPECT_EQ(OpenDevice(nullptr), 1);
        // Ends without CloseDevice: the link stays open, owned by no thread
        // that can still call it.
    });
    owner.join();
    bool reused = false;
    for (int i = 0; i < 20; ++i) {
        std::thread([&] {
            reused = reused || std::this_thread::get_id() == ownerId;
            EXPECT_EQ(OpenDevice(nullptr), 0) << "thread " << i << " is not the owner";
            EXPECT_EQ(SetCommType(4), 0) << "thread " << i;
        }).join();
    }
    // glibc hands the id of a joined thread to the next one: the case above
    // was met, not only thought of.
    EXPECT_TRUE(reused);
}

TEST(ForeignThread, TheTargetTextStaysTheOwnersWhileItSends) {
    ListeningLink link;
    std::atomic<bool> done{false};
    std::atomic<int> accepted{0};
    std::thread other([&] {
        std::string text = "198.18.1.2";
        while (!done) {
            text.push_back(' ');  // a new text each time, trimmed by the link
            if (ConnectTcpTerminal(text.c_str(), 6000) != 0) {
                ++accepted;
            }
            if (text.size() > 200) {
                text.resize(10);
            }
        }
    });
    for (int i = 0; i < 2000; ++i) {
        ASSERT_EQ(ConnectTcpTerminal("198.18.1.1", kLinkPort), 1);
        // Nothing goes on the wire, but the record takes the target's text.
        ASSERT_NE(WriteTcpData(kSearch.data(), 0), 0);
    }
    done = true;
    other.join();
    EXPECT_EQ(accepted.load(), 0);
}

TEST(ForeignThread, SendsDuringARestartAreRefused) {
    ListeningLink link;
    const auto terminal = TerminalPeer(1);
    DatagramRecord record{};
    std::memcpy(record.data, kSearch.data(), kSearch.size());
    record.length = static_cast<std::uint32_t>(kSearch.size());
    record.port = kLinkPort;
    std::atomic<bool> done{false};
    std::atomic<int> accepted{0};
    std::thread other([&] {
        while (!done) {
            if (WriteTcpData(kSearch.data(), static_cast<std::int32_t>(kSearch.size())) != 0) {
                ++accepted;
            }
            if (SendRealTimeResponse(&record, RECORD_SIZE) != 0) {
                ++accepted;
            }
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < 3; ++i) {
        EXPECT_NE(StopServerListen(), 0);
        EXPECT_EQ(StartServerListen("127.0.0.1", kLinkPort), 1);
    }
    done = true;
    other.join();
    EXPECT_EQ(accepted.load(), 0);
    EXPECT_FALSE(terminal->Receive(300ms)) << "a refused send reached the LAN";
}

TEST(ForeignThread, ACloseDuringTheOwnersWaitDoesNothing) {
    ListeningLink link;
    const auto terminal = TerminalPeer(1);
    ASSERT_EQ(ConnectTcpTerminal(VirtualLan::terminalAddress(1).c_str(), kLinkPort), 1);
    ASSERT_EQ(SetWaitTime(3000), 0);
    std::atomic<bool> done{false};
    std::thread closer([&] {
        while (!done) {
            CloseDevice();
            std::this_thread::yield();
        }
    });
    std::thread answer = AnswerNextCommand(*terminal, 600ms);
    const std::int32_t status = SetMode();
    done = true;
    closer.join();
    answer.join();
    EXPECT_EQ(status, StatusSuccess);
    EXPECT_EQ(SetCommType(5), 5) << "still open";
    answer = AnswerNextCommand(*terminal, 0ms);
    EXPECT_EQ(SetMode(), StatusSuccess) << "still listening";
    answer.join();
}

}  // namespace
}  // namespace ostrabel::test
