// A bounded flood of invalid datagrams from one host while searches and
// command exchanges run: every real answer still arrives, every command gets
// its result, the owner thread's loop keeps its pace, and the resident size
// stays where it was.
#include <glib.h>
#include <gtest/gtest.h>

#include <set>

#include "link_faults.h"
#include "simulated_terminal.h"

namespace ostrabel::test {
namespace {

// The flood's rate: what the issue asks for, less in builds whose
// instrumentation makes every datagram many times dearer to handle.
#ifdef OSTRABEL_TEST_SANITIZED
constexpr long kFloodPerSecond = 15000;
#else
constexpr long kFloodPerSecond = 50000;
#endif
constexpr auto kFloodTime = 10s;

// Datagrams that the receive rules reject, each in its own way.
std::vector<Bytes> InvalidDatagrams() {
    std::vector<Bytes> all;
    Bytes badCheck = Reply(CmdSetMode, 0x41);
    badCheck.back() ^= 0x01;
    all.push_back(badCheck);
    Bytes cut = Frame(CmdDiscover, {1, 2, 3, 4, 5, 6});
    cut.resize(cut.size() - 2);
    all.push_back(cut);
    all.push_back(Bytes(64, 0x55));                                 // no length fits
    all.push_back(ParseBytes("55 55 7E FF FF FF FF 00 00 78 00"));  // L = 0
    all.push_back(ParseBytes("55 55 7E FF FF FF FF 04 A7 29 00"));  // L = 1191
    Bytes longOne = Frame(CmdSetMode, Bytes(400, 0x08));
    longOne[200] ^= 0x10;
    all.push_back(longOne);
    return all;
}

// Counts the passes of a GLib timeout on the owner thread's loop and the
// longest gap between two of them.
class LoopPulse {
public:
    LoopPulse() {
        source_ = g_timeout_source_new(10);
        g_source_set_callback(source_, &LoopPulse::Tick, this, nullptr);
        g_source_attach(source_, g_main_context_default());
    }
    ~LoopPulse() {
        g_source_destroy(source_);
        g_source_unref(source_);
    }
    LoopPulse(const LoopPulse&) = delete;
    LoopPulse& operator=(const LoopPulse&) = delete;

    long longestGapMs() const { return longestGapMs_; }
    long ticks() const { return ticks_; }

private:
    static gboolean Tick(gpointer self) {
        auto* pulse = static_cast<LoopPulse*>(self);
        const auto now = Clock::now();
        if (pulse->ticks_ > 0) {
            pulse->longestGapMs_ = std::max(
                pulse->longestGapMs_,
                static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(now - pulse->last_).count()));
        }
        pulse->last_ = now;
        ++pulse->ticks_;
        return G_SOURCE_CONTINUE;
    }

    GSource* source_ = nullptr;
    Clock::time_point last_;
    long ticks_ = 0;
    long longestGapMs_ = 0;
};

std::set<std::string> AnsweredSince(std::size_t first) {
    std::set<std::string> addresses;
    const auto records = Discoveries::Records();
    for (std::size_t i = first; i < records.size(); ++i) {
        addresses.insert(std::string(records[i].address, strnlen(records[i].address, 15)));
    }
    return addresses;
}

TEST(Load, AFloodOfInvalidDatagramsHidesNoAnswerAndNoReply) {
    ListeningLink link;
    SimulatedTerminals terminals(Lan(), TerminalSelection{{1, 2}}, {"--reply-data", "C0A80164"});
    const UdpPeer flooder(Lan(), Lan().terminalNamespace(3), 40003);
    const Bytes search = Frame(CmdDiscover);
    const std::uint8_t mode = 1;
    ASSERT_EQ(SetWaitTime(3000), 0);

    // One round: a search that both terminals answer, then a command whose
    // reply carries four result bytes.
    int round = 0;
    const auto oneRound = [&] {
        SCOPED_TRACE("round " + std::to_string(++round));
        const std::size_t before = Discoveries::Records().size();
        ConnectTcpTerminal("0.0.0.0", kLinkPort);
        ASSERT_NE(WriteTcpData(search.data(), static_cast<std::int32_t>(search.size())), 0);
        EXPECT_TRUE(owner_loop::RunUntil([&] { return AnsweredSince(before).size() == 2; }, 3s))
            << AnsweredSince(before).size() << " of 2 terminals answered the search";
        ConnectTcpTerminal("198.18.1.1", kLinkPort);
        std::uint8_t result[4] = {};
        EXPECT_EQ(SendCommand(CmdSetMode, &mode, 1, result, 4), StatusSuccess);
        EXPECT_EQ(Hex(Bytes(result, result + 4)), "C0 A8 01 64");
        owner_loop::RunFor(50ms);  // the second terminal's reply, between exchanges
    };

    oneRound();  // everything the process keeps from now on is in place
    ASSERT_FALSE(HasFailure());
    const long residentBefore = ResidentKiB();

    LoopPulse pulse;
    const auto floodStart = Clock::now();
    Flood flood(flooder, Lan().pcAddress(), InvalidDatagrams(), kFloodPerSecond,
                kFloodPerSecond * std::chrono::duration_cast<std::chrono::seconds>(kFloodTime).count(), kFloodTime);
    while (flood.running()) {
        oneRound();
    }
    flood.Join();
    const double seconds = static_cast<double>(ElapsedMs(floodStart)) / 1000.0;
    RecordProperty("flood_datagrams", std::to_string(flood.sent()));
    RecordProperty("rounds", std::to_string(round));
    std::printf(
        "flood: %ld invalid datagrams in %.1f s (%.0f a second), %d rounds, "
        "longest pause of the owner loop %ld ms\n",
        flood.sent(), seconds, static_cast<double>(flood.sent()) / seconds, round, pulse.longestGapMs());
    EXPECT_GT(flood.sent(), kFloodPerSecond * 5) << "the flood fell far behind its rate";
    EXPECT_GE(round, 5);
    // The loop runs inside every wait and between them; a pause of half a
    // second would be felt by the operator.
    EXPECT_LT(pulse.longestGapMs(), 500);

    // Nothing of the flood is kept, and none of it reached the callback.
    owner_loop::RunFor(300ms);
    if (kResidentSizeIsOurs) {
        EXPECT_LT(ResidentKiB() - residentBefore, 16 * 1024) << "KiB more resident after the flood";
    }
    for (const auto& record : Discoveries::Records()) {
        const std::string from(record.address, strnlen(record.address, 15));
        EXPECT_TRUE(from == "198.18.1.1" || from == "198.18.1.2") << from;
    }
}

}  // namespace
}  // namespace ostrabel::test

namespace ostrabel::test {
namespace {

// Valid reply frames, unasked, while the owner thread does not run its loop
// for a few seconds (a long handler): they wait for that loop, but no more of
// them than a bounded queue holds, and the link works as before afterwards.
TEST(Load, ValidFramesPilingUpForABusyOwnerThreadStayBounded) {
    ListeningLink link;
    const UdpPeer flooder(Lan(), Lan().terminalNamespace(3), 40003);
    const auto terminal = TerminalPeer(1);
    owner_loop::RunFor(100ms);
    const long residentBefore = ResidentKiB();
    {
        Flood flood(flooder, Lan().pcAddress(), {Reply(0x29, 0x55), Reply(0x29, 0x56, {1, 2, 3, 4, 5, 6, 7, 8})},
                    kFloodPerSecond, kFloodPerSecond * 5, 5s);
        flood.Join();  // the owner thread is busy elsewhere meanwhile
        std::printf("flood: %ld valid frames while the owner loop stood still\n", flood.sent());
    }
    const long grownKiB = ResidentKiB() - residentBefore;
    // Unbounded, the frames of this flood take some 12 MiB; ten thousand of
    // them well under one.
    if (kResidentSizeIsOurs) {
        EXPECT_LT(grownKiB, 4 * 1024) << "KiB more resident with the frames waiting for the owner loop";
    }

    owner_loop::RunFor(500ms);  // the loop runs again and takes what waits
    ASSERT_EQ(SetWaitTime(2000), 0);
    ConnectTcpTerminal("198.18.1.1", kLinkPort);
    std::thread answering([&] {
        if (const auto command = terminal->Receive(3s)) {
            terminal->SendTo(Lan().pcAddress(), kLinkPort, Reply(command->bytes[9], 0x08));
        }
    });
    const std::uint8_t mode = 1;
    EXPECT_EQ(SendCommand(CmdSetMode, &mode, 1, nullptr, 0), StatusSuccess);
    answering.join();
}

}  // namespace
}  // namespace ostrabel::test
