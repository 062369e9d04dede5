// The command exchange in the virtual LAN: what SendCommand returns, what it
// copies, how long it waits and what its wait leaves running.
#include <gtest/gtest.h>
#include <glib.h>
#include <sys/resource.h>

#include <atomic>
#include <thread>

#include "link_test_support.h"

namespace ostrabel::test {
namespace {

// Answers each command that terminal 1 hears with the next of `replies`; an
// empty reply leaves that command unanswered.
class Responder {
public:
    explicit Responder(std::vector<Bytes> replies, std::chrono::milliseconds delay = 0ms)
        : peer_(TerminalPeer(1)), worker_([this, replies = std::move(replies), delay] {
              for (const Bytes& reply : replies) {
                  const auto command = peer_->Receive(5s);
                  if (!command) {
                      return;
                  }
                  commands_.push_back(command->bytes);
                  std::this_thread::sleep_for(delay);
                  if (!reply.empty()) {
                      peer_->SendTo(Lan().pcAddress(), kLinkPort, reply);
                  }
              }
          }) {}
    ~Responder() { Join(); }
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;

    void Join() {
        if (worker_.joinable()) {
            worker_.join();
        }
    }
    const std::vector<Bytes>& Commands() {
        Join();
        return commands_;
    }
    UdpPeer& peer() { return *peer_; }

private:
    std::unique_ptr<UdpPeer> peer_;
    std::vector<Bytes> commands_;
    std::thread worker_;
};

class LinkExchange : public ::testing::Test {
protected:
    void SetUp() override {
        link_ = std::make_unique<ListeningLink>();
        ASSERT_EQ(ConnectTcpTerminal(VirtualLan::terminalAddress(1).c_str(), kLinkPort), 1);
        ASSERT_EQ(SetWaitTime(3000), 0);
    }
    void TearDown() override { link_.reset(); }
    std::unique_ptr<ListeningLink> link_;
};

TEST_F(LinkExchange, ResultIsTheStatusAndDataIsCopiedOnlyForSuccessWithTheExpectedLength) {
    const Bytes result = {1, 2, 3, 4, 5, 6};
    struct Case {
        const char* name;
        Bytes reply;
        std::int32_t replyLength;
        bool nullBuffer;
        std::int32_t status;
        bool copied;
    };
    const std::vector<Case> cases = {
        {"success with six result bytes", Reply(0x29, 8, result), 6, false, 8, true},
        {"reply to another command counts", Reply(0x11, 8, result), 6, false, 8, true},
        {"success, no result bytes", Reply(0x29, 8), 0, false, 8, false},
        {"success, one byte fewer expected", Reply(0x29, 8, result), 5, false, 8, false},
        {"success, one byte more expected", Reply(0x29, 8, result), 7, false, 8, false},
        {"success, no buffer", Reply(0x29, 8, result), 6, true, 8, false},
        {"refused", Reply(0x29, 9, result), 6, false, 9, false},
        {"status 80 looks like no reply", Reply(0x29, 80), 0, false, 80, false},
        // An 11-byte reply has no status byte: the byte after the command is
        // its check byte.  A negative length must not turn its missing status
        // into "copy everything".
        {"no status byte", Frame(0x29), 0, false, 0x28, false},
        {"no status byte, length -1", Frame(0x29), -1, false, 0x28, false},
    };
    std::vector<Bytes> replies;
    for (const auto& c : cases) {
        replies.push_back(c.reply);
    }
    Responder responder(replies);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes buffer(16, 0xCC);
        const std::uint8_t data[] = {0xAB};
        EXPECT_EQ(SendCommand(0x29, data, 1, c.nullBuffer ? nullptr : buffer.data(), c.replyLength), c.status);
        Bytes expected(16, 0xCC);
        if (c.copied) {
            std::copy(result.begin(), result.end(), expected.begin());
        }
        EXPECT_EQ(Hex(buffer), Hex(expected));
    }
    EXPECT_EQ(responder.Commands().size(), cases.size());
}

// Silence ends the wait after the wait time and not before; the owner thread's
// loop keeps running its other sources meanwhile, and the wait sleeps in that
// loop instead of spinning.
TEST_F(LinkExchange, SilenceGivesNoReplyAfterTheWaitTimeWhileTheLoopRunsOn) {
    ASSERT_EQ(SetWaitTime(800), 0);
    const auto terminal = TerminalPeer(1);
    std::atomic<int> ticks{0};
    const guint tick = g_timeout_add(
        50,
        [](gpointer data) -> gboolean {
            ++*static_cast<std::atomic<int>*>(data);
            return G_SOURCE_CONTINUE;
        },
        &ticks);

    rusage before{};
    getrusage(RUSAGE_THREAD, &before);
    const auto start = Clock::now();
    EXPECT_EQ(SendCommand(CmdSetMode, nullptr, 0, nullptr, 0), StatusNoReply);
    const long elapsed = ElapsedMs(start);
    rusage after{};
    getrusage(RUSAGE_THREAD, &after);
    g_source_remove(tick);

    EXPECT_GE(elapsed, 800);
    EXPECT_LT(elapsed, 2500);
    EXPECT_GE(ticks.load(), 5) << "the loop's own timer did not run during the wait";
    const double cpuMs = static_cast<double>((after.ru_utime.tv_sec - before.ru_utime.tv_sec) * 1000 +
                                             (after.ru_stime.tv_sec - before.ru_stime.tv_sec) * 1000) +
                         static_cast<double>((after.ru_utime.tv_usec - before.ru_utime.tv_usec) +
                                             (after.ru_stime.tv_usec - before.ru_stime.tv_usec)) /
                             1000.0;
    EXPECT_LT(cpuMs, 200.0) << "the wait spins";
    ASSERT_TRUE(terminal->Receive());  // the command went out all the same
}

TEST_F(LinkExchange, AFrameQueuedBeforeTheExchangeEndsItAtOnce) {
    const auto terminal = TerminalPeer(1);
    // Unasked, while the owner thread's loop does not run: it waits in the
    // endpoint's mailbox.
    terminal->SendTo(Lan().pcAddress(), kLinkPort, Reply(0x33, 9));
    std::this_thread::sleep_for(300ms);
    auto start = Clock::now();
    EXPECT_EQ(SendCommand(CmdSetMode, nullptr, 0, nullptr, 0), 9);
    EXPECT_LT(ElapsedMs(start), 1000);

    // Handled by the loop between exchanges, it is no reply to the next one.
    terminal->SendTo(Lan().pcAddress(), kLinkPort, Reply(0x33, 9));
    owner_loop::RunFor(300ms);
    ASSERT_EQ(SetWaitTime(300), 0);
    start = Clock::now();
    EXPECT_EQ(SendCommand(CmdSetMode, nullptr, 0, nullptr, 0), StatusNoReply);
    EXPECT_GE(ElapsedMs(start), 300);
}

// A handler that the wait runs starts a second exchange: the inner one gets
// the reply, and the outer one, finding the wait over, reports no reply.
TEST_F(LinkExchange, AnExchangeStartedInsideAWaitEndsTheOuterOneWithNoReply) {
    Responder responder({Bytes{}, Reply(0x29, 8)});
    struct Inner {
        std::int32_t result = -1;
        long startedAtMs = -1;
        Clock::time_point origin;
    } inner;
    inner.origin = Clock::now();
    g_timeout_add(
        200,
        [](gpointer data) -> gboolean {
            auto* in = static_cast<Inner*>(data);
            in->startedAtMs = ElapsedMs(in->origin);
            in->result = SendCommand(0x29, nullptr, 0, nullptr, 0);
            return G_SOURCE_REMOVE;
        },
        &inner);
    // The outer command goes unanswered; the inner one is answered.
    const auto start = Clock::now();
    const std::int32_t outer = SendCommand(CmdSetMode, nullptr, 0, nullptr, 0);
    const long elapsed = ElapsedMs(start);
    EXPECT_GE(inner.startedAtMs, 0) << "the wait did not run the loop's timer";
    EXPECT_EQ(inner.result, StatusSuccess);
    EXPECT_EQ(outer, StatusNoReply);
    EXPECT_LT(elapsed, 2500) << "the outer wait went on after the inner one";
}

TEST_F(LinkExchange, WithWaitingOffTheFrameGoesOutAndNoStaleStatusIsReported) {
    const Bytes result = {9, 8, 7};
    Responder responder({Reply(0x29, 8, result)});
    Bytes buffer(3, 0);
    ASSERT_EQ(SendCommand(0x29, nullptr, 0, buffer.data(), 3), StatusSuccess);
    ASSERT_EQ(buffer, result);
    responder.Join();

    ASSERT_EQ(SetCommandIsWait(0), 0);
    Bytes untouched(3, 0xCC);
    const auto start = Clock::now();
    EXPECT_EQ(SendCommand(0x29, nullptr, 0, untouched.data(), 3), StatusNoReply);
    EXPECT_LT(ElapsedMs(start), 1000);
    EXPECT_EQ(untouched, Bytes(3, 0xCC));
    const auto sent = responder.peer().Receive();
    ASSERT_TRUE(sent);
    EXPECT_EQ(Hex(sent->bytes), Hex(Frame(0x29)));
}

// CloseDevice from a handler that the wait runs: the wait goes on and ends
// with its reply; the endpoint is gone once it has ended.
TEST_F(LinkExchange, CloseDuringAWaitIsCarriedOutWhenTheWaitEnds) {
    Responder responder({Reply(0x29, 8)}, 400ms);
    struct Seen {
        std::int32_t commTypeAfterClose = -1;
        std::int32_t openWhileClosePending = -1;
    } seen;
    g_timeout_add(
        100,
        [](gpointer data) -> gboolean {
            auto* s = static_cast<Seen*>(data);
            CloseDevice();
            s->commTypeAfterClose = SetCommType(7);
            // The old endpoint still runs the wait; no second one may appear.
            s->openWhileClosePending = OpenDevice(nullptr);
            return G_SOURCE_REMOVE;
        },
        &seen);
    EXPECT_EQ(SendCommand(0x29, nullptr, 0, nullptr, 0), StatusSuccess);
    EXPECT_EQ(seen.commTypeAfterClose, 0) << "after CloseDevice the library counts as closed";
    EXPECT_EQ(seen.openWhileClosePending, 0);
    EXPECT_EQ(SendCommand(0x29, nullptr, 0, nullptr, 0), 0);
    EXPECT_EQ(StopServerListen(), 0);
    // The port is free again: the old endpoint was destroyed.
    ASSERT_EQ(OpenDevice(&Discoveries::Callback), 1);
    EXPECT_EQ(StartServerListen("127.0.0.1", kLinkPort), 1);
}

TEST(LinkExchangeSettings, AWaitTimeSetBeforeTheStartIsTheNextWaitsPeriod) {
    Lan();
    const auto terminal = TerminalPeer(1);
    ASSERT_EQ(OpenDevice(nullptr), 1);
    EXPECT_EQ(SetWaitTime(300), 0) << "no socket yet";
    ASSERT_EQ(StartServerListen("127.0.0.1", kLinkPort), 1);
    const auto start = Clock::now();
    EXPECT_EQ(SendCommand(CmdSetMode, nullptr, 0, nullptr, 0), StatusNoReply);
    const long elapsed = ElapsedMs(start);
    EXPECT_GE(elapsed, 300);
    EXPECT_LT(elapsed, 2000);
    CloseDevice();
}

TEST(LinkExchangeRefused, NotListeningClosedOrOffTheOwnerThread) {
    Lan();
    EXPECT_EQ(SendCommand(CmdSetMode, nullptr, 0, nullptr, 0), 0) << "closed";
    ASSERT_EQ(OpenDevice(nullptr), 1);
    auto start = Clock::now();
    EXPECT_EQ(SendCommand(CmdSetMode, nullptr, 0, nullptr, 0), StatusNoReply) << "open, not listening";
    EXPECT_LT(ElapsedMs(start), 500);

    ASSERT_EQ(StartServerListen("127.0.0.1", kLinkPort), 1);
    ASSERT_EQ(ConnectTcpTerminal(VirtualLan::terminalAddress(1).c_str(), kLinkPort), 1);
    const auto terminal = TerminalPeer(1);
    std::int32_t elsewhere = -1;
    std::thread([&] { elsewhere = SendCommand(CmdSetMode, nullptr, 0, nullptr, 0); }).join();
    EXPECT_EQ(elsewhere, StatusNoReply) << "another thread than the owner";
    EXPECT_FALSE(terminal->Receive(300ms)) << "nothing may be sent for it";

    EXPECT_NE(StopServerListen(), 0);
    start = Clock::now();
    EXPECT_EQ(SendCommand(CmdSetMode, nullptr, 0, nullptr, 0), StatusNoReply) << "stopped";
    EXPECT_LT(ElapsedMs(start), 500);
    CloseDevice();
    EXPECT_EQ(SendCommand(CmdSetMode, nullptr, 0, nullptr, 0), 0) << "closed again";
}

}  // namespace
}  // namespace ostrabel::test

namespace ostrabel::test {
namespace {

// The owner thread's loop is the context that is thread-default for it at
// OpenDevice: a worker thread with a context of its own gets its replies
// there, and the wait runs that context's sources, while a GMainLoop that a
// handler asks to quit during the wait ends only afterwards.
TEST(LinkExchangeOwnLoop, AThreadWithItsOwnContextOwnsTheLinkAndItsWait) {
    Lan();
    Responder responder({Reply(0x29, 8)}, 300ms);
    struct Outcome {
        std::int32_t status = -1;
        bool tickedDuringWait = false;
        bool loopEndedAfterWait = false;
    } outcome;
    std::thread owner([&] {
        RequireTestNamespace();
        GMainContext* context = g_main_context_new();
        g_main_context_push_thread_default(context);
        GMainLoop* loop = g_main_loop_new(context, FALSE);
        if (OpenDevice(nullptr) == 1 && StartServerListen("127.0.0.1", kLinkPort) == 1 &&
            ConnectTcpTerminal(VirtualLan::terminalAddress(1).c_str(), kLinkPort) == 1) {
            struct Shared {
                Outcome* outcome;
                GMainLoop* loop;
                bool waiting = false;
            } shared{&outcome, loop};
            GSource* start = g_idle_source_new();
            g_source_set_callback(
                start,
                [](gpointer data) -> gboolean {
                    auto* s = static_cast<Shared*>(data);
                    s->waiting = true;
                    s->outcome->status = SendCommand(0x29, nullptr, 0, nullptr, 0);
                    s->waiting = false;
                    s->outcome->loopEndedAfterWait = g_main_loop_is_running(s->loop) == FALSE;
                    return G_SOURCE_REMOVE;
                },
                &shared, nullptr);
            g_source_attach(start, context);
            GSource* tick = g_timeout_source_new(100);
            g_source_set_callback(
                tick,
                [](gpointer data) -> gboolean {
                    auto* s = static_cast<Shared*>(data);
                    if (s->waiting) {
                        s->outcome->tickedDuringWait = true;
                        g_main_loop_quit(s->loop);  // the wait must go on regardless
                    }
                    return G_SOURCE_CONTINUE;
                },
                &shared, nullptr);
            g_source_attach(tick, context);
            g_main_loop_run(loop);
            g_source_destroy(tick);
            g_source_unref(tick);
            g_source_unref(start);
        }
        CloseDevice();
        g_main_loop_unref(loop);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    });
    owner.join();
    EXPECT_EQ(outcome.status, StatusSuccess);
    EXPECT_TRUE(outcome.tickedDuringWait);
    EXPECT_TRUE(outcome.loopEndedAfterWait) << "the quit asked for during the wait is kept for the loop";
}

}  // namespace
}  // namespace ostrabel::test
