// The window's rules, against a fake view and a fake binding: the link's
// set-up and what is told when it fails, the selection check, the result
// boxes, a second command and a close during a wait, the exception box, and
// the found lines crossing from the receive thread.  Neither a LAN nor a
// toolkit is needed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bytes.h"
#include "main_form_presenter.h"
#include "operator_texts.h"
#include "presenter_fakes.h"

namespace ostrabel::config {
namespace {

using test::Bytes;
using test::Concat;
using test::ParseBytes;

using fakes::FakeLink;
using fakes::FakeLinkLibrary;
using fakes::FakeView;
using fakes::g_link;
using fakes::g_module;
using fakes::SeenBox;

// --- fixture ----------------------------------------------------------------------------

DatagramRecord Answer(const char* address, Bytes mac) {
    DatagramRecord record{};
    std::memcpy(record.address, address, std::min(std::strlen(address), sizeof record.address));
    const Bytes frame = Concat({ParseBytes("55 55 7E FF FF FF FF 00 07 78"), mac, ParseBytes("00")});
    std::memcpy(record.data, frame.data(), frame.size());
    record.length = static_cast<std::uint32_t>(frame.size());
    return record;
}

const Bytes kMac1 = ParseBytes("02 4F 53 00 00 01");
const Bytes kMac2 = ParseBytes("02 4F 53 00 00 02");

class Presenter : public testing::Test {
protected:
    Presenter() { g_link = &link; }
    ~Presenter() override {
        presenter.reset();
        g_link = nullptr;
    }

    void Create() {
        presenter = std::make_unique<MainFormPresenter>(view, std::make_unique<FakeLinkLibrary>());
        presenter->FormCreate();
        presenter->FormShow();
    }

    // A window with two terminals listed, as after a search.
    void CreateWithTwoTerminals() {
        Create();
        ASSERT_TRUE(presenter->linkProblem().empty()) << presenter->linkProblem();
        presenter->Click(FormButton::FindTerminal);
        const DatagramRecord a = Answer("198.18.1.1", kMac1);
        const DatagramRecord b = Answer("198.18.1.2", kMac2);
        link.callback(&a, sizeof a);
        link.callback(&b, sizeof b);
        presenter->AppendQueuedLines();
        ASSERT_EQ(view.lines.size(), 2u);
        link.calls.clear();
        link.commands.clear();
    }

    bool Enabled(FormButton button) const { return view.enabled.at(button); }

    FakeLink link;
    FakeView view;
    std::unique_ptr<MainFormPresenter> presenter;
};

const FormButton kSetButtons[] = {FormButton::SetServerIP, FormButton::SetClientIP, FormButton::SetMode};

// --- the link's set-up --------------------------------------------------------------

TEST_F(Presenter, TheLinkIsSetUpAndTakenDownInOrder) {
    Create();
    EXPECT_TRUE(presenter->linkProblem().empty());
    EXPECT_TRUE(view.boxes.empty());
    for (const FormButton b :
         {FormButton::FindTerminal, FormButton::SetServerIP, FormButton::SetClientIP, FormButton::SetMode}) {
        EXPECT_TRUE(Enabled(b));
    }
    ASSERT_NE(presenter->FDllCall(), nullptr);
    EXPECT_EQ(presenter->FDllCall()->FLibHandle, &g_module);
    EXPECT_EQ(link.callback, &OnTerminalFound);
    EXPECT_EQ(frmMain.load(), presenter.get());

    EXPECT_TRUE(presenter->FormCloseQuery());
    EXPECT_EQ(link.calls, (std::vector<std::string>{"OpenDevice", "StartServerListen", "StopServerListen",
                                                    "CloseDevice", "Unload"}));
    EXPECT_EQ(presenter->FDllCall(), nullptr);
    // Closed once only, whoever asks again.
    presenter->FormClose();
    presenter.reset();
    EXPECT_EQ(link.unloads, 1);
    EXPECT_EQ(frmMain.load(), nullptr);
}

TEST_F(Presenter, ALinkThatCannotWorkIsToldAndNothingUnboundIsCalled) {
    const struct Case {
        const char* what;
        std::function<void(FakeLink&, FakeView&)> arrange;
        const char* told;  // part of the box's text
        bool searchWorks;
        std::vector<std::string> calls;  // from creation to the end of the close
    } cases[] = {
        {"library missing", [](FakeLink& l, FakeView&) { l.loads = false; }, "无法加载通信库 Ostrabel.dll", false, {}},
        {"first export missing",
         [](FakeLink& l, FakeView&) { l.missingExport = "RecvEdition"; },
         "“RecvEdition”",
         false,
         {"Unload"}},
        {"second export missing",
         [](FakeLink& l, FakeView&) { l.missingExport = "OpenDevice"; },
         "“OpenDevice”",
         false,
         {"Unload"}},
        {"a later export missing",
         [](FakeLink& l, FakeView&) { l.missingExport = "SetCommandIsWait"; },
         "“SetCommandIsWait”",
         false,
         {"Unload"}},
        {"open fails",
         [](FakeLink& l, FakeView&) { l.openResult = 0; },
         "无法打开通信链路",
         false,
         {"OpenDevice", "Unload"}},
        {"port taken",
         [](FakeLink& l, FakeView&) { l.listenResult = 0; },
         "UDP 端口 5002",
         false,
         {"OpenDevice", "StartServerListen", "StopServerListen", "CloseDevice", "Unload"}},
        {"replies cannot arrive",
         [](FakeLink&, FakeView& v) { v.repliesArrive = false; },
         "QT_NO_GLIB",
         true,
         {"OpenDevice", "StartServerListen", "ConnectTcpTerminal", "WriteTcpData", "StopServerListen", "CloseDevice",
          "Unload"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        link = FakeLink{};
        view = FakeView{};
        c.arrange(link, view);
        Create();
        ASSERT_EQ(view.boxes.size(), 1u);
        EXPECT_NE(view.boxes[0].box.text.find(c.told), std::string::npos) << view.boxes[0].box.text;
        EXPECT_EQ(view.boxes[0].box.caption, kCaptionWarning);
        EXPECT_EQ(view.boxes[0].box.icon, BoxIcon::Warning);
        EXPECT_EQ(Enabled(FormButton::FindTerminal), c.searchWorks);
        for (const FormButton b : kSetButtons) {
            EXPECT_FALSE(Enabled(b));
        }
        // A click that reaches a handler anyway does nothing but the search,
        // when the search works.
        view.ticks = {true};
        for (const FormButton b :
             {FormButton::FindTerminal, FormButton::SetServerIP, FormButton::SetClientIP, FormButton::SetMode}) {
            presenter->Click(b);
        }
        presenter->FormClose();
        presenter.reset();
        EXPECT_EQ(link.calls, c.calls);
        EXPECT_EQ(view.boxes.size(), 1u);
        EXPECT_EQ(link.unloads, c.calls.empty() ? 0 : 1);
    }
}

// --- the set commands -------------------------------------------------------------------

TEST_F(Presenter, AnythingButExactlyOneTickIsRefusedAndNothingIsSent) {
    CreateWithTwoTerminals();
    const struct {
        std::vector<bool> ticks;
        const char* text;
    } cases[] = {
        {{false, false}, kTextSelectOne},
        {{}, kTextSelectOne},  // the list was emptied
        {{true, true}, kTextOnlyOne},
    };
    for (const auto& c : cases) {
        for (const FormButton b : kSetButtons) {
            SCOPED_TRACE(c.text + std::string(", button ") + std::to_string(static_cast<int>(b)));
            view.ticks = c.ticks;
            view.boxes.clear();
            presenter->Click(b);
            ASSERT_EQ(view.boxes.size(), 1u);
            EXPECT_EQ(view.boxes[0].box.text, c.text);
            EXPECT_EQ(view.boxes[0].box.caption, kCaptionWarning);
            EXPECT_EQ(view.boxes[0].box.icon, BoxIcon::Warning);
            EXPECT_FALSE(view.boxes[0].waitCursor);
            EXPECT_TRUE(Enabled(b));
        }
    }
    EXPECT_TRUE(link.calls.empty());
}

TEST_F(Presenter, EachCommandIsSentToTheTickedTerminalAndItsResultTold) {
    const struct {
        std::int32_t status;
        const char* text;
        const char* caption;
        BoxIcon icon;
    } results[] = {
        {StatusSuccess, kTextSetSucceeded, kCaptionInformation, BoxIcon::Information},
        {9, kTextSetFailed, kCaptionWarning, BoxIcon::Warning},
        {StatusNoReply, kTextSetFailed, kCaptionWarning, BoxIcon::Warning},
    };
    const struct {
        FormButton button;
        const char* target;  // empty: the target stays as the search left it
        Bytes command;
    } commands[] = {
        {FormButton::SetServerIP, "198.18.1.2:5002",
         Concat({{CmdSetServerAddress}, ParseBytes("01 13 9C '192.168.1.100' 00{35}"), kMac2})},
        {FormButton::SetClientIP, "198.18.1.2:5002",
         Concat({{CmdSetClientAddress},
                 ParseBytes("'192.168.1.100' 00 00 13 9C '192.168.1.1' 00{4} '255.255.255.0' 00 00"),
                 kMac2})},
        {FormButton::SetMode, "0.0.0.0:5002", {CmdSetMode, ModeServer}},
    };
    CreateWithTwoTerminals();
    view.Tick({1});
    view.mode = ModeServer;
    for (const auto& r : results) {
        for (const auto& c : commands) {
            SCOPED_TRACE("status " + std::to_string(r.status) + ", button " +
                         std::to_string(static_cast<int>(c.button)));
            link.status = r.status;
            link.target = "0.0.0.0:5002";
            link.commands.clear();
            view.boxes.clear();
            presenter->Click(c.button);
            ASSERT_EQ(link.commands.size(), 1u);
            EXPECT_EQ(link.commands[0], c.command);
            EXPECT_EQ(link.target, c.target);
            ASSERT_EQ(view.boxes.size(), 1u);
            const SeenBox& seen = view.boxes[0];
            EXPECT_EQ(seen.box.text, r.text);
            EXPECT_EQ(seen.box.caption, r.caption);
            EXPECT_EQ(seen.box.icon, r.icon);
            // The box shows while the button is off and the cursor is the
            // hour-glass; both come back once it is closed.
            EXPECT_TRUE(seen.waitCursor);
            EXPECT_FALSE(seen.enabled.at(c.button));
            EXPECT_TRUE(Enabled(c.button));
            EXPECT_EQ(view.waitCursors, 0);
            EXPECT_FALSE(presenter->IsWaitingForReply());
        }
    }
}

TEST_F(Presenter, ASecondCommandDuringTheWaitIsRefused) {
    CreateWithTwoTerminals();
    view.Tick({0});
    link.duringWait = [this] {
        link.duringWait = nullptr;
        EXPECT_TRUE(presenter->IsWaitingForReply());
        // The other set buttons are still enabled: a click of each is refused.
        EXPECT_TRUE(Enabled(FormButton::SetServerIP));
        presenter->Click(FormButton::SetServerIP);
        presenter->Click(FormButton::SetMode);
    };
    presenter->Click(FormButton::SetMode);
    ASSERT_EQ(view.boxes.size(), 3u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(view.boxes[i].box.text, kTextStillWaiting);
        EXPECT_EQ(view.boxes[i].box.caption, kCaptionWarning);
    }
    EXPECT_EQ(view.boxes[2].box.text, kTextSetSucceeded);
    EXPECT_EQ(link.calls, (std::vector<std::string>{"SendCommand"}));
    EXPECT_EQ(view.waitCursors, 0);
    EXPECT_TRUE(Enabled(FormButton::SetMode));
}

TEST_F(Presenter, ACloseDuringTheWaitTakesTheLinkDownOnlyAfterIt) {
    CreateWithTwoTerminals();
    view.Tick({0});
    bool mayClose = true;
    link.duringWait = [&] { mayClose = presenter->FormCloseQuery(); };
    presenter->Click(FormButton::SetClientIP);
    EXPECT_FALSE(mayClose);
    EXPECT_TRUE(view.hidden);
    // No result box for a window that is gone; the close is asked for again
    // once the wait is over, and only then is the link taken down.
    EXPECT_TRUE(view.boxes.empty());
    EXPECT_EQ(view.closeRequests, 1);
    EXPECT_EQ(view.waitCursors, 0);
    EXPECT_EQ(link.calls, (std::vector<std::string>{"ConnectTcpTerminal", "SendCommand"}));
    EXPECT_TRUE(presenter->FormCloseQuery());
    EXPECT_EQ(link.calls, (std::vector<std::string>{"ConnectTcpTerminal", "SendCommand", "StopServerListen",
                                                    "CloseDevice", "Unload"}));
}

TEST_F(Presenter, AnExceptionIsShownInTheStandardBoxAndTheWindowCarriesOn) {
    CreateWithTwoTerminals();
    view.Tick({0});
    const struct {
        const char* what;
        FormButton button;
        std::function<void()> arrange;
        const char* text;
    } cases[] = {
        {"server port", FormButton::SetServerIP, [this] { view.fields[FormField::ServerPort] = "ab"; },
         "'ab' is not a valid integer value."},
        {"client port", FormButton::SetClientIP, [this] { view.fields[FormField::ClientPort] = ""; },
         "'' is not a valid integer value."},
        {"not an exception", FormButton::SetServerIP, [this] { view.onFieldRead = [] { throw 42; }; }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange();
        view.boxes.clear();
        link.commands.clear();
        link.target.clear();
        presenter->Click(c.button);
        EXPECT_TRUE(link.commands.empty());
        // The target was set before the port was read, and stays so.
        EXPECT_EQ(link.target, "198.18.1.1:5002");
        ASSERT_EQ(view.boxes.size(), 1u);
        EXPECT_EQ(view.boxes[0].box.text, c.text);
        EXPECT_EQ(view.boxes[0].box.caption, "postrabel");
        EXPECT_EQ(view.boxes[0].box.icon, BoxIcon::Error);
        EXPECT_EQ(view.waitCursors, 0);
        EXPECT_TRUE(Enabled(c.button));
        EXPECT_FALSE(presenter->IsWaitingForReply());
    }
}

// --- found terminals --------------------------------------------------------------------

TEST_F(Presenter, FoundLinesCrossToTheGuiThreadInOrderUntilTheClose) {
    Create();
    presenter->Click(FormButton::FindTerminal);
    EXPECT_EQ(link.commands.back(), ParseBytes("55 55 7E FF FF FF FF 00 01 78 79"));
    EXPECT_EQ(link.target, "0.0.0.0:5002");

    // The receive thread hands over 200 answers and a record of a wrong size;
    // one wake takes every line that came before the GUI thread ran.
    std::thread receiver([this] {
        for (int i = 0; i < 200; ++i) {
            const DatagramRecord r =
                Answer(("198.18.2." + std::to_string(i)).c_str(), {0, 0, 0, 0, 0, static_cast<std::uint8_t>(i)});
            link.callback(&r, sizeof r);
        }
        const DatagramRecord r = Answer("198.18.3.1", kMac1);
        link.callback(&r, sizeof r - 1);
    });
    receiver.join();
    EXPECT_EQ(view.wakes, 1);
    EXPECT_TRUE(view.lines.empty());
    presenter->AppendQueuedLines();
    ASSERT_EQ(view.lines.size(), 200u);
    EXPECT_EQ(view.lines[0], "198.18.2.0[000000000000]");
    EXPECT_EQ(view.lines[199], "198.18.2.199[0000000000C7]");
    ASSERT_EQ(presenter->terminals().size(), 200u);
    EXPECT_EQ(presenter->terminals().at(199).parts.ip, "198.18.2.199");
    EXPECT_EQ(presenter->terminals().at(199).parts.mac, "0000000000C7");

    // A second search empties the list and the model; an answer that was in
    // transit then is listed after it.
    const DatagramRecord late = Answer("198.18.1.1", kMac1);
    link.callback(&late, sizeof late);
    presenter->Click(FormButton::FindTerminal);
    EXPECT_TRUE(view.lines.empty());
    EXPECT_EQ(presenter->terminals().size(), 0u);
    presenter->AppendQueuedLines();
    EXPECT_EQ(view.lines, (std::vector<std::string>{"198.18.1.1[024F53000001]"}));

    // Lines still in transit at the close are dropped.
    link.callback(&late, sizeof late);
    presenter->FormClose();
    presenter->AppendQueuedLines();
    EXPECT_EQ(view.lines.size(), 1u);
}

}  // namespace
}  // namespace ostrabel::config
