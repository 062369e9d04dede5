// pOstrabel's Win32 window under Wine, in-process, in the PC host of a
// virtual LAN with simulated terminals: the real window with the real
// Ostrabel.dll, driven by window messages (clicks, ticks, typing) and read
// back from its controls; every message box is caught with its caption,
// text and icon, and answered.
//
// The LAN (tests/windows/CMakeLists.txt), one per program run:
//   window   terminals 1 and 2 accept every command;
//   replies  terminal 1 refuses with status 9, terminal 2 answers nothing
//            but searches, terminal 3 accepts 1500 ms late.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>
#include <windowsx.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bytes.h"
#include "exception_text.h"
#include "frm_main.h"
#include "platform/dynamic_library.h"
#include "platform/win32/wide_text.h"
#include "window_layout.h"
#include "wine_lan.h"
#include "wire/frame.h"

namespace ostrabel::wintest {
namespace {

using config::win32::TfrmMain;
using platform::Narrow;
namespace ids = config;

// Expected texts go through the same conversion as the texts read from the controls, so the two
// compare as equal strings.
std::string U8(const wchar_t* text) { return Narrow(text); }

std::string TextOf(HWND window) {
    // Room for 255 characters and the terminating null; GetWindowTextW cuts a longer text.
    wchar_t text[256] = {};
    ::GetWindowTextW(window, text, 256);
    return Narrow(text);
}

// --- message boxes ---------------------------------------------------------------------

// One box as the operator saw it, and the window's state at that moment.
struct SeenBox {
    std::string text, caption;
    HICON icon = nullptr;
    bool waitCursor = false;
    // Stays empty when the catcher was given no window, and at() then throws; tests that look at
    // the buttons must pass the window.
    std::map<int, bool> enabled;  // the window's buttons by id
    long shownAfterMs = 0;
};

// Notes and answers every message box of this thread while it lives, through
// a hook that sees each dialog as it is activated.
class BoxCatcher {
public:
    // The hook covers this thread only, so the boxes must be opened by the thread that made the
    // catcher. A test that expects a box while the window opens creates the catcher first and
    // passes no window; the others pass a window that must outlive the catcher.
    explicit BoxCatcher(TfrmMain* window = nullptr) : window_(window), since_(Clock::now()) {
        current_ = this;
        hook_ = ::SetWindowsHookExW(WH_CBT, &BoxCatcher::Hook, nullptr, ::GetCurrentThreadId());
    }
    // The hook is removed before the pointer is cleared. With no catcher alive, a box stays open
    // and holds up the click that caused it.
    ~BoxCatcher() {
        ::UnhookWindowsHookEx(hook_);
        current_ = nullptr;
    }
    // A copy would remove the same hook a second time and clear current_ while the first catcher
    // still needs it.
    BoxCatcher(const BoxCatcher&) = delete;
    BoxCatcher& operator=(const BoxCatcher&) = delete;

    const std::vector<SeenBox>& boxes() const { return boxes_; }
    bool WaitFor(std::size_t count, std::chrono::milliseconds timeout) {
        return RunUntil([this, count] { return boxes_.size() >= count; }, timeout);
    }

private:
    // Every call is passed on, whether or not a box was noted: a nonzero result for HCBT_ACTIVATE
    // would keep the window from being activated.
    static LRESULT CALLBACK Hook(int code, WPARAM wParam, LPARAM lParam) {
        if (code == HCBT_ACTIVATE && current_ != nullptr) {
            current_->Seen(reinterpret_cast<HWND>(wParam));
        }
        return ::CallNextHookEx(nullptr, code, wParam, lParam);
    }

    // Notes the box while it is being activated and then answers it with OK. The answer is posted,
    // not sent, so that the box first finishes opening and takes it up in its own message loop.
    void Seen(HWND dialog) {
        wchar_t cls[32] = {};
        ::GetClassNameW(dialog, cls, 32);
        // #32770 is the system's class for dialogs, so activations of the main window are passed
        // over. A dialog can be activated more than once; answered_ keeps it from being noted and
        // answered again.
        if (std::wstring(cls) != L"#32770" ||
            std::find(answered_.begin(), answered_.end(), dialog) != answered_.end()) {
            return;
        }
        answered_.push_back(dialog);
        SeenBox seen;
        seen.caption = TextOf(dialog);
        seen.text = TextOf(::GetDlgItem(dialog, 0xFFFF));
        // The icon's control has id 20 on Windows and 0x440 in Wine.
        for (const int id : {20, 0x440}) {
            if (HWND icon = ::GetDlgItem(dialog, id)) {
                seen.icon = reinterpret_cast<HICON>(::SendMessageW(icon, STM_GETICON, 0, 0));
            }
        }
        // The handle is null once the window has closed; the state then keeps its defaults.
        if (window_ != nullptr && window_->handle() != nullptr) {
            seen.waitCursor = window_->waitCursor();
            for (const int id : {ids::IdFindTerminal, ids::IdSetServerIP, ids::IdSetClientIP, ids::IdSetMode}) {
                seen.enabled[id] = ::IsWindowEnabled(window_->control(id)) != FALSE;
            }
        }
        seen.shownAfterMs =
            static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since_).count());
        // Noted before the answer is posted, so the entry is there when the click that opened the
        // box returns.
        boxes_.push_back(seen);
        ::PostMessageW(dialog, WM_COMMAND, IDOK, 0);
    }

    // The hook procedure gets no pointer of the caller's, so it finds the catcher here; therefore
    // only one catcher may live at a time.
    static inline BoxCatcher* current_ = nullptr;
    TfrmMain* window_;
    Clock::time_point since_;
    HHOOK hook_ = nullptr;
    std::vector<SeenBox> boxes_;
    std::vector<HWND> answered_;
};

// Icons loaded with a null instance are shared by the system: the same id gives the same handle,
// which lets tests compare handles, and none has to be destroyed.
HICON SystemIcon(const wchar_t* id) { return ::LoadIconW(nullptr, id); }

// --- driving the window ---------------------------------------------------------------

std::unique_ptr<TfrmMain> OpenWindow(std::vector<std::string> candidates = config::DefaultLibraryCandidates()) {
    TfrmMain::Options options;
    options.libraryCandidates = std::move(candidates);
    options.quitOnClose = false;
    auto window = std::make_unique<TfrmMain>(options);
    window->Show();
    RunFor(100ms);
    return window;
}

// SendMessageW returns only after the click has been handled, with the wait for a reply and any
// message box included. Tests can therefore check the boxes on the next line, but need a living
// BoxCatcher wherever a box may open.
void Click(TfrmMain& window, int id) { ::SendMessageW(window.control(id), BM_CLICK, 0, 0); }

std::vector<std::string> Lines(TfrmMain& window) {
    HWND list = window.control(ids::IdCheckTerminal);
    std::vector<std::string> lines;
    const auto n = ::SendMessageW(list, LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < n; ++i) {
        // LB_GETTEXT is told no buffer size, so a line may have at most 63 characters; an address
        // with its MAC in brackets has to stay within that.
        wchar_t text[64] = {};
        ::SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
        lines.push_back(Narrow(text));
    }
    return lines;
}

// The tick is kept as the item's data, 1 for ticked. An index beyond the list gives LB_ERR, which
// is -1 and so reads as not ticked.
bool Ticked(TfrmMain& window, int index) {
    return ::SendMessageW(window.control(ids::IdCheckTerminal), LB_GETITEMDATA, static_cast<WPARAM>(index), 0) == 1;
}

// Ticks a line as the operator does: a click on its tick box.
void ClickTickBox(TfrmMain& window, int index) {
    HWND list = window.control(ids::IdCheckTerminal);
    RECT line{};
    ::SendMessageW(list, LB_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&line));
    // Eight pixels in from the left edge and halfway down the line: one that reaches from y 20 to
    // y 40 is clicked at y 30. The rectangle is already in the list's client coordinates, as the
    // mouse messages need.
    const LPARAM at = MAKELPARAM(line.left + 8, (line.top + line.bottom) / 2);
    ::SendMessageW(list, WM_LBUTTONDOWN, MK_LBUTTON, at);
    ::SendMessageW(list, WM_LBUTTONUP, 0, at);
}

// Ticks the line of terminal `t`; false when none is listed.
bool TickTerminal(TfrmMain& window, int t) {
    // The line is looked up by address because terminals are listed in the order in which their
    // answers arrive.
    const auto lines = Lines(window);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // The bracket ends the address: without it, an address ending in .1 would also match the
        // line of one ending in .10.
        if (lines[i].rfind(TerminalAddress(t) + "[", 0) == 0) {
            ClickTickBox(window, static_cast<int>(i));
            // A click toggles, so a line that was already ticked loses its tick and the result is
            // false.
            return Ticked(window, static_cast<int>(i));
        }
    }
    return false;
}

void UntickAll(TfrmMain& window) {
    for (int i = 0; i < static_cast<int>(Lines(window).size()); ++i) {
        // Only ticked lines are clicked, as a click on any other would tick it.
        if (Ticked(window, i)) {
            ClickTickBox(window, i);
        }
    }
}

bool Search(TfrmMain& window, std::size_t lines) {
    Click(window, ids::IdFindTerminal);
    return RunUntil([&] { return Lines(window).size() >= lines; }, 5s);
}

// The characters go straight to the control, without focus or keyboard, and pass its own input
// checks; WM_SETTEXT would take another path. Meant for ASCII keys, as each char is passed on as
// one character code.
void Type(HWND edit, const std::string& keys) {
    for (const char c : keys) {
        ::SendMessageW(edit, WM_CHAR, static_cast<WPARAM>(c), 0);
    }
}

// Datagrams from the PC that terminal `t` received with command `command`;
// every terminal receives every broadcast, whatever MAC it names.
std::vector<Bytes> Received(int t, std::uint8_t command) {
    std::vector<Bytes> found;
    for (const auto& e : NamedEvents("received", t)) {
        // The colon after the address keeps a longer address with the same beginning from
        // matching. The command is the byte at index 9, as 0x78 is in kSearch; the size is checked
        // first because shorter datagrams have no such byte.
        if (e.from.rfind(PcAddress() + ":", 0) == 0 && e.bytes.size() > 9 && e.bytes[9] == command) {
            found.push_back(e.bytes);
        }
    }
    return found;
}
// Tests take this count before and after an action to show that no terminal received anything from
// it.
std::size_t ReceivedCount() { return NamedEvents("received").size(); }

// --- the window at start ---------------------------------------------------------------

TEST(Window, MatchesTheLayoutWithItsDefaults) {
    BoxCatcher boxes;
    auto window = OpenWindow();
    HWND main = window->handle();
    EXPECT_EQ(TextOf(main), U8(L"配置IP"));
    RECT outer{};
    ::GetWindowRect(main, &outer);
    EXPECT_EQ(outer.right - outer.left, config::kOuterWidth);
    EXPECT_EQ(outer.bottom - outer.top, config::kOuterHeight);
    EXPECT_LE(std::abs((outer.left + outer.right) / 2 - ::GetSystemMetrics(SM_CXSCREEN) / 2), 1);
    EXPECT_LE(std::abs((outer.top + outer.bottom) / 2 - ::GetSystemMetrics(SM_CYSCREEN) / 2), 1);
    const LONG style = ::GetWindowLongW(main, GWL_STYLE);
    EXPECT_EQ(style & WS_MAXIMIZEBOX, 0);
    EXPECT_NE(style & WS_MINIMIZEBOX, 0);
    EXPECT_NE(style & WS_SYSMENU, 0);

    // Every control of the layout's table (window_layout_test.cpp holds the
    // table to the window's figures) at its place in the client area: a
    // control inside a group at the group's place plus its own.
    for (const config::ControlLayout& c : config::WindowControls()) {
        SCOPED_TRACE(c.name);
        const config::Bounds bounds = config::ClientBounds(c);
        HWND control = window->control(c.id);
        ASSERT_NE(control, nullptr);
        RECT r{};
        ::GetWindowRect(control, &r);
        ::MapWindowPoints(nullptr, main, reinterpret_cast<POINT*>(&r), 2);
        EXPECT_EQ(r.left, bounds.left);
        EXPECT_EQ(r.top, bounds.top);
        if (c.kind == config::ControlKind::Label) {
            // Labels size themselves to their text.
            EXPECT_GE(r.right - r.left, bounds.width);
        } else {
            EXPECT_EQ(r.right - r.left, bounds.width);
        }
        EXPECT_EQ(r.bottom - r.top, bounds.height);
        EXPECT_EQ(TextOf(control), c.caption);
        LOGFONTW font{};
        ::GetObjectW(reinterpret_cast<HFONT>(::SendMessageW(control, WM_GETFONT, 0, 0)), sizeof font, &font);
        EXPECT_EQ(font.lfHeight, -(config::IsEdit(c.kind) ? config::kEditFontPixels : config::kWindowFontPixels));
        EXPECT_EQ(font.lfCharSet, GB2312_CHARSET);
        EXPECT_EQ(Narrow(font.lfFaceName), config::kFontFace);
    }

    // The mode's first item is selected; the list is empty; every button works.
    EXPECT_EQ(Button_GetCheck(window->control(ids::IdModeClient)), BST_CHECKED);
    EXPECT_EQ(Button_GetCheck(window->control(ids::IdModeServer)), BST_UNCHECKED);
    EXPECT_TRUE(Lines(*window).empty());
    for (const int id : {ids::IdFindTerminal, ids::IdSetServerIP, ids::IdSetClientIP, ids::IdSetMode}) {
        EXPECT_TRUE(::IsWindowEnabled(window->control(id))) << id;
    }
    EXPECT_EQ(::SendMessageW(window->control(ids::IdCheckTerminal), LB_GETITEMHEIGHT, 0, 0),
              config::kCheckListItemHeight);

    // Tab order: the controls in the order of the table, the groups left out.
    std::vector<int> order;
    HWND at = window->control(ids::IdFindTerminal);
    for (int i = 0; i < 20; ++i) {
        order.push_back(::GetDlgCtrlID(at));
        at = ::GetNextDlgTabItem(main, at, FALSE);
        if (at == window->control(ids::IdFindTerminal)) {
            break;
        }
    }
    const std::vector<int> expected = {ids::IdFindTerminal, ids::IdCheckTerminal, ids::IdClientPort, ids::IdClientIP,
                                       ids::IdGateway,      ids::IdSubNet,        ids::IdServerIP,   ids::IdServerPort,
                                       ids::IdSetServerIP,  ids::IdSetClientIP,   ids::IdModeClient, ids::IdSetMode};
    EXPECT_EQ(order, expected);

    RunFor(200ms);
    EXPECT_TRUE(boxes.boxes().empty());
    ::SendMessageW(main, WM_CLOSE, 0, 0);
    EXPECT_EQ(window->handle(), nullptr);
    EXPECT_EQ(window->presenter().FDllCall(), nullptr);
}

TEST(Window, FieldsKeepTheirMaskAndLengthLimit) {
    auto window = OpenWindow();
    HWND port = window->control(ids::IdServerPort);
    ::SetWindowTextW(port, L"");
    Type(port, "123456");
    // The field holds four characters, so 5 and 6 are dropped.
    EXPECT_EQ(TextOf(port), "1234");
    HWND clientPort = window->control(ids::IdClientPort);
    ::SetWindowTextW(clientPort, L"");
    Type(clientPort, "ab c!");
    // The port fields do not filter letters or blanks, only the length counts: the fifth character
    // is dropped. Whether the text is a number is checked when the command is given.
    EXPECT_EQ(TextOf(clientPort), "ab c");

    HWND gateway = window->control(ids::IdGateway);
    ::SendMessageW(gateway, EM_SETSEL, 0, -1);
    ::SendMessageW(gateway, WM_KEYDOWN, VK_DELETE, 0);
    // Deleting everything clears the twelve digit places to blanks, while the mask's dots stay.
    EXPECT_EQ(TextOf(gateway), "   .   .   .   ");
    ::SendMessageW(gateway, EM_SETSEL, 0, 0);
    Type(gateway, "10x0200300400500");
    // The x is refused, the dots are skipped, and the last 500 finds no free place. The mask
    // checks for digits, not for the range up to 255, so 300 and 400 are accepted.
    EXPECT_EQ(TextOf(gateway), "100.200.300.400");
    ::SendMessageW(gateway, EM_SETSEL, 10, 10);
    ::SendMessageW(gateway, WM_CHAR, VK_BACK, 0);
    ::SendMessageW(gateway, WM_CHAR, VK_BACK, 0);
    // The caret stood before the last digit of the third group; two steps back blank the two
    // digits to its left and nothing moves up.
    EXPECT_EQ(TextOf(gateway), "100.200.  0.400");

    HWND server = window->control(ids::IdServerIP);
    ::SetWindowTextW(server, L"10.1.20.3");
    // Text set from outside is fitted into the mask group by group, each filled up with blanks on
    // the right to three places.
    EXPECT_EQ(TextOf(server), "10 .1  .20 .3  ");
}

// --- the search ---------------------------------------------------------------------------

TEST(Window, TheSearchSendsTheRequestAndListsEveryAnswer) {
    BoxCatcher boxes;
    auto window = OpenWindow();
    ASSERT_TRUE(Search(*window, 2));
    auto lines = Lines(*window);
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{TerminalAddress(1) + "[" + TerminalMacText(1) + "]",
                                               TerminalAddress(2) + "[" + TerminalMacText(2) + "]"}));
    for (int t = 1; t <= 2; ++t) {
        const auto received = Received(t, 0x78);
        ASSERT_FALSE(received.empty()) << t;
        EXPECT_EQ(Hex(received.back()), Hex(kSearch));
    }
    // Ticked by a click on the tick box and by Space; a second search clears
    // the ticks with the lines.
    ClickTickBox(*window, 0);
    EXPECT_TRUE(Ticked(*window, 0));
    HWND list = window->control(ids::IdCheckTerminal);
    ::SendMessageW(list, LB_SETCURSEL, 1, 0);
    ::SendMessageW(list, WM_KEYDOWN, VK_SPACE, 0);
    EXPECT_TRUE(Ticked(*window, 1));
    ::SendMessageW(list, WM_KEYDOWN, VK_SPACE, 0);
    EXPECT_FALSE(Ticked(*window, 1));
    Click(*window, ids::IdFindTerminal);
    EXPECT_TRUE(Lines(*window).empty());
    ASSERT_TRUE(RunUntil([&] { return Lines(*window).size() == 2; }, 5s));
    EXPECT_FALSE(Ticked(*window, 0));
    EXPECT_TRUE(boxes.boxes().empty());
}

// --- the set commands ----------------------------------------------------------------------

TEST(Window, AnythingButExactlyOneTickIsRefused) {
    auto window = OpenWindow();
    ASSERT_TRUE(Search(*window, 2));
    RunFor(200ms);
    const std::size_t before = ReceivedCount();
    BoxCatcher boxes(window.get());
    for (const int ticks : {0, 2}) {
        if (ticks == 2) {
            ASSERT_TRUE(TickTerminal(*window, 1));
            ASSERT_TRUE(TickTerminal(*window, 2));
        }
        for (const int id : {ids::IdSetServerIP, ids::IdSetClientIP, ids::IdSetMode}) {
            SCOPED_TRACE(std::to_string(ticks) + " ticks, button " + std::to_string(id));
            const std::size_t seen = boxes.boxes().size();
            Click(*window, id);
            ASSERT_EQ(boxes.boxes().size(), seen + 1);
            const SeenBox& box = boxes.boxes().back();
            EXPECT_EQ(box.text, U8(ticks == 0 ? L"请选择一台设备" : L"一次只能操作一台设备"));
            EXPECT_EQ(box.caption, U8(L"警告"));
            EXPECT_EQ(box.icon, SystemIcon(IDI_WARNING));
            EXPECT_FALSE(box.waitCursor);
            EXPECT_TRUE(::IsWindowEnabled(window->control(id)));
        }
    }
    RunFor(300ms);
    EXPECT_EQ(ReceivedCount(), before) << "something was sent";
}

TEST(Window, EachCommandSendsItsDatagramAndTellsTheResult) {
    auto window = OpenWindow();
    ASSERT_TRUE(Search(*window, 2));
    ASSERT_TRUE(TickTerminal(*window, 2));
    BoxCatcher boxes(window.get());
    const Bytes mac = TerminalMac(2);
    const struct {
        int id;
        std::uint8_t command;
        Bytes datagram;
    } cases[] = {
        {ids::IdSetMode, 0x79, {0x55, 0x55, 0x7E, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x02, 0x79, 0x00, 0x7B}},
        {ids::IdSetServerIP, 0x29,
         frame::BuildFrame(0x29, Concat({ParseBytes("01 13 9C '192.168.1.100' 00{35}"), mac}))},
        {ids::IdSetClientIP, 0x6E,
         frame::BuildFrame(
             0x6E, Concat({ParseBytes("'192.168.1.100' 00{2} 13 9C '192.168.1.1' 00{4} '255.255.255.0' 00{2}"), mac}))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const std::size_t seen = boxes.boxes().size();
        const std::size_t before = Received(2, c.command).size();
        Click(*window, c.id);
        ASSERT_EQ(boxes.boxes().size(), seen + 1);
        const SeenBox& box = boxes.boxes().back();
        EXPECT_EQ(box.text, U8(L"设置成功"));
        EXPECT_EQ(box.caption, U8(L"提示"));
        EXPECT_EQ(box.icon, SystemIcon(IDI_INFORMATION));
        // The button and the cursor come back only once the box is closed.
        EXPECT_TRUE(box.waitCursor);
        EXPECT_FALSE(box.enabled.at(c.id));
        EXPECT_TRUE(::IsWindowEnabled(window->control(c.id)));
        EXPECT_FALSE(window->waitCursor());
        const auto sent = Received(2, c.command);
        ASSERT_EQ(sent.size(), before + 1);
        EXPECT_EQ(Hex(sent.back()), Hex(c.datagram));
    }
    // The mode goes to every terminal, with the selected item.
    ::SendMessageW(window->control(ids::IdModeServer), BM_CLICK, 0, 0);
    const std::size_t modes = Received(1, 0x79).size();
    Click(*window, ids::IdSetMode);
    ASSERT_TRUE(RunUntil([&] { return Received(1, 0x79).size() == modes + 1; }, 2s));
    EXPECT_EQ(Hex(Received(1, 0x79).back()),
              Hex({0x55, 0x55, 0x7E, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x02, 0x79, 0x01, 0x7A}));
}

TEST(Window, APortTextThatIsNoNumberIsReportedAndNothingIsSent) {
    auto window = OpenWindow();
    ASSERT_TRUE(Search(*window, 2));
    ASSERT_TRUE(TickTerminal(*window, 1));
    RunFor(200ms);
    const std::size_t before = ReceivedCount();
    BoxCatcher boxes(window.get());
    ::SetWindowTextW(window->control(ids::IdServerPort), L"ab");
    Click(*window, ids::IdSetServerIP);
    ASSERT_EQ(boxes.boxes().size(), 1u);
    const SeenBox& box = boxes.boxes()[0];
    EXPECT_EQ(box.text, "'ab' is not a valid integer value.");
    EXPECT_EQ(box.caption, config::ApplicationTitle(platform::ProgramPath()));
    EXPECT_EQ(box.caption, "win_window_test");
    EXPECT_EQ(box.icon, SystemIcon(IDI_ERROR));
    EXPECT_TRUE(box.enabled.at(ids::IdSetServerIP));
    EXPECT_FALSE(box.waitCursor);
    RunFor(300ms);
    EXPECT_EQ(ReceivedCount(), before);
}

// --- a link that cannot work -------------------------------------------------------------

TEST(Window, ALibraryThatCannotBeLoadedOrLacksAnExportIsReported) {
    const struct {
        std::string path;
        const wchar_t* told;
        const wchar_t* fake;  // the stand-in library that must not stay loaded
    } cases[] = {
        {ProgramFolder() + "nonexistent\\Ostrabel.dll", L"无法加载通信库 Ostrabel.dll", nullptr},
        {ProgramFolder() + "fake_link_no_open_device.dll", L"缺少函数“OpenDevice”", L"fake_link_no_open_device.dll"},
        {ProgramFolder() + "fake_link_no_set_command_is_wait.dll", L"缺少函数“SetCommandIsWait”",
         L"fake_link_no_set_command_is_wait.dll"},
        // Never looked up by name: a file of that name in the current
        // directory or on PATH would run inside the program.
        {"Ostrabel.dll", L"not an absolute path", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        BoxCatcher boxes;
        auto window = OpenWindow({c.path});
        ASSERT_TRUE(boxes.WaitFor(1, 3s));
        EXPECT_NE(boxes.boxes()[0].text.find(U8(c.told)), std::string::npos) << boxes.boxes()[0].text;
        EXPECT_EQ(boxes.boxes()[0].caption, U8(L"警告"));
        EXPECT_EQ(boxes.boxes()[0].icon, SystemIcon(IDI_WARNING));
        for (const int id : {ids::IdFindTerminal, ids::IdSetServerIP, ids::IdSetClientIP, ids::IdSetMode}) {
            EXPECT_FALSE(::IsWindowEnabled(window->control(id))) << id;
        }
        // Nothing of a library that failed its binding stays loaded.
        if (c.fake != nullptr) {
            EXPECT_EQ(::GetModuleHandleW(c.fake), nullptr);
        }
        ::SendMessageW(window->handle(), WM_CLOSE, 0, 0);
        EXPECT_EQ(boxes.boxes().size(), 1u);
    }
}

TEST(Window, APortThatIsTakenIsReported) {
    PortHolder holder;
    ASSERT_TRUE(holder.holds());
    BoxCatcher boxes;
    auto window = OpenWindow();
    ASSERT_TRUE(boxes.WaitFor(1, 3s));
    EXPECT_NE(boxes.boxes()[0].text.find("5002"), std::string::npos) << boxes.boxes()[0].text;
    EXPECT_NE(boxes.boxes()[0].text.find(U8(L"占用")), std::string::npos) << boxes.boxes()[0].text;
    EXPECT_FALSE(::IsWindowEnabled(window->control(ids::IdFindTerminal)));
    EXPECT_FALSE(::IsWindowEnabled(window->control(ids::IdSetMode)));
}

// --- replies: refused, silent, late ---------------------------------------------------------

class Replies : public ::testing::Test {
protected:
    // Each test gets its own window with all three terminals listed. A failed assertion here keeps
    // the test's body from running.
    void SetUp() override {
        window = OpenWindow();
        ASSERT_TRUE(Search(*window, 3));
    }
    // Outlives the BoxCatcher in a test's body, which is destroyed first, so the catcher's pointer
    // to the window stays valid.
    std::unique_ptr<TfrmMain> window;
};

TEST_F(Replies, AnotherStatusAndSilenceAreFailures) {
    BoxCatcher boxes(window.get());
    ASSERT_TRUE(TickTerminal(*window, 1));
    Click(*window, ids::IdSetServerIP);
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].text, U8(L"设置失败"));
    EXPECT_EQ(boxes.boxes()[0].caption, U8(L"警告"));
    EXPECT_EQ(boxes.boxes()[0].icon, SystemIcon(IDI_WARNING));

    // Without this, two lines would be ticked and the next command refused before anything was
    // sent.
    UntickAll(*window);
    ASSERT_TRUE(TickTerminal(*window, 2));
    const std::size_t before = Received(2, 0x6E).size();
    // Click returns only when the wait is over, so the time around it measures the wait; the lower
    // limit of 4500 ms leaves 500 ms for inexact timers.
    const auto clicked = Clock::now();
    Click(*window, ids::IdSetClientIP);
    ASSERT_EQ(boxes.boxes().size(), 2u);
    const SeenBox& silent = boxes.boxes()[1];
    EXPECT_EQ(silent.text, U8(L"设置失败"));
    EXPECT_TRUE(silent.waitCursor);
    EXPECT_FALSE(silent.enabled.at(ids::IdSetClientIP));
    // Not before the wait time of 5000 ms has run out.
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - clicked).count(), 4500);
    EXPECT_EQ(Received(2, 0x6E).size(), before + 1);
}

// The action for the timer, as a TIMERPROC carries no data of the caller's. There is one place
// only: a second After before the first has run replaces its action.
std::function<void()> g_pending;

void CALLBACK RunPending(HWND, UINT, UINT_PTR id, DWORD) {
    ::KillTimer(nullptr, id);
    // The timer is stopped and the action taken out before it runs, so the action can run a loop
    // of its own without being started again, and may call After itself.
    auto run = std::move(g_pending);
    g_pending = nullptr;
    if (run) {
        run();
    }
}

// Runs `action` once, `delay` from now, from inside whatever loop runs then.
void After(std::chrono::milliseconds delay, std::function<void()> action) {
    g_pending = std::move(action);
    ::SetTimer(nullptr, 0, static_cast<UINT>(delay.count()), &RunPending);
}

TEST_F(Replies, ASecondCommandDuringTheWaitIsRefused) {
    BoxCatcher boxes(window.get());
    ASSERT_TRUE(TickTerminal(*window, 3));
    const std::size_t clients = Received(3, 0x6E).size(), servers = Received(3, 0x29).size();
    After(300ms, [this] { Click(*window, ids::IdSetServerIP); });
    Click(*window, ids::IdSetClientIP);
    ASSERT_EQ(boxes.boxes().size(), 2u);
    EXPECT_NE(boxes.boxes()[0].text.find(U8(L"等待")), std::string::npos) << boxes.boxes()[0].text;
    EXPECT_EQ(boxes.boxes()[0].caption, U8(L"警告"));
    EXPECT_EQ(boxes.boxes()[1].text, U8(L"设置成功"));
    RunFor(300ms);
    EXPECT_EQ(Received(3, 0x6E).size(), clients + 1);
    EXPECT_EQ(Received(3, 0x29).size(), servers);
}

TEST_F(Replies, ClosingDuringTheWaitClosesTheLinkOnlyAfterIt) {
    BoxCatcher boxes(window.get());
    ASSERT_TRUE(TickTerminal(*window, 3));
    bool hidden = false, bindingDuringWait = false, waiting = false;
    After(300ms, [&] {
        ::SendMessageW(window->handle(), WM_CLOSE, 0, 0);
        hidden = !::IsWindowVisible(window->handle());
        bindingDuringWait = window->presenter().FDllCall() != nullptr;
        waiting = window->presenter().IsWaitingForReply();
    });
    Click(*window, ids::IdSetClientIP);
    EXPECT_TRUE(hidden);
    EXPECT_TRUE(bindingDuringWait);
    EXPECT_TRUE(waiting);
    // The close is finished once the wait is over; no box for a window that
    // is gone.
    ASSERT_TRUE(RunUntil([&] { return window->handle() == nullptr; }, 3s));
    EXPECT_EQ(window->presenter().FDllCall(), nullptr);
    EXPECT_TRUE(boxes.boxes().empty());
}

}  // namespace
}  // namespace ostrabel::wintest
