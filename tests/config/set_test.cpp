// The three set commands: the selection check, the bytes that reach the
// terminal, and what the operator is told.
#include <QApplication>
#include <QRadioButton>

#include <gtest/gtest.h>

#include <string>

#include "bytes.h"
#include "exception_text.h"
#include "wire/frame.h"
#include "commands.h"
#include "gui_support.h"
#include "simulated_terminal.h"

namespace ostrabel::config {
namespace {

using test::BoxCatcher;
using test::Bytes;
using test::Concat;
using test::ParseBytes;
using test::SimulatedTerminals;

// Clicks the three set buttons of a real window while two simulated terminals listen, then
// compares the datagrams the terminals logged and the message boxes BoxCatcher noted with expected
// values. Each test calls Start first, which launches the terminals, opens the window and fills
// its list by a search; ticking rows and clicking come after that. Both logs keep growing during a
// test, so checks either compare a count taken beforehand or pick out the newest box.
QString U(const char* utf8) { return QString::fromUtf8(utf8); }

// The wrapping comes from frame::BuildFrame, so a comparison with this result pins the command and
// the data field. The mode test writes its frames out in full and so pins the wrapping bytes too.
Bytes Frame(std::uint8_t command, const Bytes& data) { return frame::BuildFrame(command, data); }

// Datagrams that terminal `t` received with the command byte `command`.
std::vector<Bytes> ReceivedCommands(const SimulatedTerminals& terminals, int t, std::uint8_t command) {
    // The log also holds the search traffic, so the command byte selects. The size test comes
    // first because a datagram too short to reach that offset must not be indexed.
    std::vector<Bytes> found;
    for (const auto& e : terminals.received(t)) {
        if (e.bytes.size() > frame::kCommandOffset && e.bytes[frame::kCommandOffset] == command) {
            found.push_back(e.bytes);
        }
    }
    return found;
}

// Counts the datagrams of all terminals together, whatever their command. Tests take it before and
// after a refused click to show that nothing went out.
std::size_t ReceivedCount(const SimulatedTerminals& terminals) { return terminals.received().size(); }

class SetCommand : public testing::Test {
protected:
    void Start(std::vector<std::string> args = {}) {
        // Terminals keep their addresses when told new ones, so that the LAN
        // stays as it is for the next command.
        args.insert(args.end(), {"--move-address", "0"});
        terminals = std::make_unique<SimulatedTerminals>(test::Lan(), args);
        window = test::OpenWindow();
        ASSERT_TRUE(window->presenter().linkProblem().empty()) << window->presenter().linkProblem();
        ASSERT_TRUE(test::Search(*window, 2));
        ASSERT_TRUE(terminals->WaitForCount("sent", 2, std::chrono::milliseconds(3000)));
    }

    // Clicks `button` and waits until the handler has returned; every box on
    // the way is answered and noted.
    void Click(QPushButton* button) { button->click(); }

    // Members are destroyed in reverse order, so the window goes before the terminals it talks to.
    // The catcher is built with the fixture and is therefore in place before Start opens the
    // window.
    std::unique_ptr<SimulatedTerminals> terminals;
    std::unique_ptr<TfrmMain> window;
    BoxCatcher boxes;
};

// Each of the four selections is tried with each of the three buttons, and every click must give
// exactly one warning and send nothing.
TEST_F(SetCommand, RefusesAnythingButExactlyOneTickedTerminal) {
    Start();
    const std::size_t before = ReceivedCount(*terminals);
    const auto buttons = {window->btnSetServerIP, window->btnSetClientIP, window->btnSetMode};
    struct Case {
        const char* what;
        std::function<void()> arrange;
        const char* text;
    };
    // The cases share one window and build on each other, so their order matters: the highlight
    // and the two ticks stay in place until the last case clears the list. Clearing earlier would
    // leave no rows to tick.
    const Case cases[] = {
        {"no tick", [] {}, "请选择一台设备"},
        {"highlighted but not ticked", [this] { window->checkTerminal->setCurrentRow(0); }, "请选择一台设备"},
        {"two ticks",
         [this] {
             test::TickTerminal(*window, 1);
             test::TickTerminal(*window, 2);
         },
         "一次只能操作一台设备"},
        {"empty list", [this] { window->checkTerminal->clear(); }, "请选择一台设备"},
    };
    for (const auto& c : cases) {
        c.arrange();
        for (QPushButton* button : buttons) {
            SCOPED_TRACE(std::string(c.what) + ", " + button->objectName().toStdString());
            const std::size_t seen = boxes.boxes().size();
            Click(button);
            ASSERT_EQ(boxes.boxes().size(), seen + 1);
            const auto& box = boxes.boxes().back();
            EXPECT_EQ(box.text, U(c.text));
            EXPECT_EQ(box.title, U("警告"));
            EXPECT_EQ(box.icon, QMessageBox::Warning);
            // A refusal comes before the wait cursor is set, unlike the result boxes in the tests
            // below, which appear while it is still on.
            EXPECT_FALSE(box.waitCursor);
            EXPECT_TRUE(button->isEnabled());
        }
    }
    // A datagram sent by mistake needs time to arrive, so the count is compared only after a
    // pause.
    test::Pump(400);
    EXPECT_EQ(ReceivedCount(*terminals), before) << "something was sent";
}

TEST_F(SetCommand, ServerAddressWithTheDefaults) {
    Start();
    ASSERT_TRUE(test::TickTerminal(*window, 1));
    Click(window->btnSetServerIP);
    ASSERT_EQ(boxes.boxes().size(), 1u);
    const auto& box = boxes.boxes().front();
    EXPECT_EQ(box.text, U("设置成功"));
    EXPECT_EQ(box.title, U("提示"));
    EXPECT_EQ(box.icon, QMessageBox::Information);
    // The button and the cursor come back only once the box is closed.
    EXPECT_TRUE(box.waitCursor);
    // Only the clicked button is disabled while its command runs; the other set buttons stay
    // usable.
    EXPECT_FALSE(box.buttonsEnabled.at("btnSetServerIP"));
    EXPECT_TRUE(box.buttonsEnabled.at("btnSetClientIP"));
    EXPECT_TRUE(window->btnSetServerIP->isEnabled());
    // Qt keeps override cursors on a stack and returns null only when it is empty, so this also
    // catches a cursor set twice and restored once.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    // Port 5020 is 0x139C, high byte first. The address has its blanks removed and is filled with
    // zeros to 48 bytes: 13 characters and 35 zeros. With 3 bytes before it and 6 of MAC the data
    // is 57 bytes, and 11 bytes of wrapping make the 68 checked below.
    const Bytes data = Concat({ParseBytes("01 13 9C '192.168.1.100' 00{35}"), SimulatedTerminals::macBytes(1)});
    const auto sent = ReceivedCommands(*terminals, 1, 0x29);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent.front().size(), 68u);
    EXPECT_EQ(sent.front(), Frame(0x29, data));
}

TEST_F(SetCommand, ServerAddressWithEditedFields) {
    Start();
    ASSERT_TRUE(test::TickTerminal(*window, 2));
    window->edtServerIP->setText("10 .1  .20 .3  ");
    window->edtServerPort->setText("80");
    Click(window->btnSetServerIP);
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes().front().text, U("设置成功"));
    const auto sent = ReceivedCommands(*terminals, 2, 0x29);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent.front(),
              Frame(0x29, Concat({ParseBytes("01 00 50 '10.1.20.3' 00{39}"), SimulatedTerminals::macBytes(2)})));
}

TEST_F(SetCommand, ClientAddressWithTheDefaultsAndWithEditedFields) {
    Start();
    ASSERT_TRUE(test::TickTerminal(*window, 2));
    Click(window->btnSetClientIP);
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes().back().text, U("设置成功"));
    EXPECT_TRUE(boxes.boxes().back().waitCursor);
    EXPECT_FALSE(boxes.boxes().back().buttonsEnabled.at("btnSetClientIP"));
    EXPECT_TRUE(window->btnSetClientIP->isEnabled());

    window->edtClientIP->setText("198.18 .1  .2  ");
    // Port 0 is accepted and goes out as 00 00.
    window->edtClientPort->setText("0");
    window->edtGateway->setText("198.18 .0  .1  ");
    window->edtSubNet->setText("255.255.255.255");
    Click(window->btnSetClientIP);
    ASSERT_EQ(boxes.boxes().size(), 2u);
    EXPECT_EQ(boxes.boxes().back().text, U("设置成功"));

    const Bytes mac = SimulatedTerminals::macBytes(2);
    const auto sent = ReceivedCommands(*terminals, 2, 0x6E);
    // Each address field is 15 bytes, filled with zeros, so the data is 15 + 2 + 15 + 15 + 6 = 53
    // bytes and the frame 64.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].size(), 64u);
    EXPECT_EQ(sent[0],
              Frame(0x6E, Concat({ParseBytes("'192.168.1.100' 00 00 13 9C '192.168.1.1' 00{4} '255.255.255.0' 00 00"),
                                  mac})));
    // A full mask fills its field to the last byte, and the MAC follows at once.
    EXPECT_EQ(sent[1],
              Frame(0x6E, Concat({ParseBytes("'198.18.1.2' 00{5} 00 00 '198.18.0.1' 00{5} '255.255.255.255'"), mac})));
}

// Only terminal 1 is ticked, yet both terminals must receive both frames: the tick satisfies the
// selection check but does not narrow the destination.
TEST_F(SetCommand, ModeGoesToEveryTerminalWithTheSelectedItem) {
    Start();
    ASSERT_TRUE(test::TickTerminal(*window, 1));
    Click(window->btnSetMode);
    window->findChild<QRadioButton*>("raMode_item1")->click();
    EXPECT_EQ(window->raModeItemIndex(), ModeServer);
    Click(window->btnSetMode);
    ASSERT_EQ(boxes.boxes().size(), 2u);
    EXPECT_EQ(boxes.boxes()[0].text, U("设置成功"));
    EXPECT_FALSE(boxes.boxes()[0].buttonsEnabled.at("btnSetMode"));
    EXPECT_EQ(boxes.boxes()[1].text, U("设置成功"));
    for (int t = 1; t <= 2; ++t) {
        const auto sent = ReceivedCommands(*terminals, t, 0x79);
        ASSERT_EQ(sent.size(), 2u) << "terminal " << t;
        // The last byte is the XOR of the bytes after 7E. The four FF cancel out, which leaves 02
        // ^ 79 ^ 00 = 7B here and 02 ^ 79 ^ 01 = 7A for the other mode.
        EXPECT_EQ(sent[0], ParseBytes("55 55 7E FF FF FF FF 00 02 79 00 7B"));
        EXPECT_EQ(sent[1], ParseBytes("55 55 7E FF FF FF FF 00 02 79 01 7A"));
    }
}

// The terminals answer with status 9, so this covers a reply that arrives but reports no success.
// The search in Start must still work with that status.
TEST_F(SetCommand, AnyOtherStatusIsAFailure) {
    Start({"--status", "9"});
    ASSERT_TRUE(test::TickTerminal(*window, 1));
    for (QPushButton* button : {window->btnSetServerIP, window->btnSetClientIP, window->btnSetMode}) {
        SCOPED_TRACE(button->objectName().toStdString());
        const std::size_t seen = boxes.boxes().size();
        Click(button);
        ASSERT_EQ(boxes.boxes().size(), seen + 1);
        const auto& box = boxes.boxes().back();
        EXPECT_EQ(box.text, U("设置失败"));
        EXPECT_EQ(box.title, U("警告"));
        EXPECT_EQ(box.icon, QMessageBox::Warning);
        EXPECT_TRUE(box.waitCursor);
        EXPECT_FALSE(box.buttonsEnabled.at(button->objectName()));
        EXPECT_TRUE(button->isEnabled());
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    }
}

TEST_F(SetCommand, APortTextThatIsNotANumberIsReportedAndNothingIsSent) {
    Start();
    ASSERT_TRUE(test::TickTerminal(*window, 1));
    const std::size_t before = ReceivedCount(*terminals);
    // The title is derived from the path of the running program, so the literal at the end of this
    // test has to follow if the test program is renamed.
    const std::string title = ApplicationTitle(QCoreApplication::applicationFilePath().toStdString());
    // Letters, an empty field and a blank between digits are all refused. The text is judged as a
    // whole: "5 0" is read neither as 5 nor as 50.
    const struct {
        QLineEdit* edit;
        QPushButton* button;
        const char* text;
    } cases[] = {
        {window->edtServerPort, window->btnSetServerIP, "ab"},
        {window->edtClientPort, window->btnSetClientIP, ""},
        {window->edtClientPort, window->btnSetClientIP, "5 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button->objectName().toStdString() + " with \"" + c.text + "\"");
        c.edit->setText(U(c.text));
        const std::size_t seen = boxes.boxes().size();
        Click(c.button);
        ASSERT_EQ(boxes.boxes().size(), seen + 1);
        const auto& box = boxes.boxes().back();
        // The message quotes the field's text unchanged, so the empty field gives two quotes with
        // nothing between them.
        EXPECT_EQ(box.text, U("'") + U(c.text) + U("' is not a valid integer value."));
        EXPECT_EQ(box.title, QString::fromStdString(title));
        EXPECT_EQ(box.icon, QMessageBox::Critical);
        // The handler gives the button and the cursor back before the box.
        EXPECT_TRUE(box.buttonsEnabled.at(c.button->objectName()));
        EXPECT_FALSE(box.waitCursor);
        EXPECT_TRUE(c.button->isEnabled());
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    }
    test::Pump(400);
    EXPECT_EQ(ReceivedCount(*terminals), before) << "something was sent";
    EXPECT_EQ(title, "config_set_test");
}

}  // namespace
}  // namespace ostrabel::config

// The 2 matches the two terminals that Start waits for and that the tests address as 1 and 2.
int main(int argc, char** argv) { return ostrabel::test::RunWindowTests(argc, argv, 2); }
