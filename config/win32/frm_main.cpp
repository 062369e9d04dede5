#include "frm_main.h"

#include <windowsx.h>

#include "address_edit.h"
#include "check_list.h"
#include "controls.h"
#include "flat_button.h"
#include "link_library.h"
#include "link_loader.h"
#include "platform/win32/wide_text.h"

namespace ostrabel::config::win32 {
namespace {

constexpr const wchar_t* kWindowClass = L"TfrmMain";
// Without WS_CLIPCHILDREN: the group boxes draw only their frames and
// captions, and the window's own background fills their inside.
constexpr DWORD kWindowStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_THICKFRAME;

UniqueFont SongTi(int pixelHeight) {
    // "宋体" is the face the window was laid out with; a system without it
    // substitutes its own Chinese face, as the font mapper does for GB2312.
    return UniqueFont(::CreateFontW(-pixelHeight, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, GB2312_CHARSET,
                                    OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                                    DEFAULT_PITCH | FF_DONTCARE, platform::Widen(kFontFace).c_str()));
}

void RegisterWindowClass(HINSTANCE instance, WNDPROC procedure) {
    WNDCLASSEXW c{};
    if (::GetClassInfoExW(instance, kWindowClass, &c)) {
        return;
    }
    c.cbSize = sizeof c;
    c.style = CS_HREDRAW | CS_VREDRAW;
    c.lpfnWndProc = procedure;
    c.hInstance = instance;
    c.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    c.hIcon = ::LoadIconW(nullptr, IDI_APPLICATION);
    c.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    c.lpszClassName = kWindowClass;
    ::RegisterClassExW(&c);
}

struct ControlClass {
    const wchar_t* name;
    DWORD style;
    DWORD extendedStyle;
};

ControlClass ClassOf(ControlKind kind, bool firstOfGroup) {
    switch (kind) {
        case ControlKind::Button: return {L"BUTTON", WS_TABSTOP | BS_OWNERDRAW, 0};
        case ControlKind::GroupBox:
        case ControlKind::RadioGroup: return {L"BUTTON", BS_GROUPBOX, 0};
        case ControlKind::CheckList:
            return {L"LISTBOX",
                    WS_TABSTOP | WS_VSCROLL | LBS_OWNERDRAWFIXED | LBS_HASSTRINGS | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT,
                    WS_EX_CLIENTEDGE};
        case ControlKind::Label: return {L"STATIC", SS_LEFT | SS_NOPREFIX, 0};
        case ControlKind::PortEdit:
        case ControlKind::AddressEdit: return {L"EDIT", WS_TABSTOP | ES_AUTOHSCROLL | ES_LEFT, WS_EX_CLIENTEDGE};
        case ControlKind::RadioItem:
            return {L"BUTTON",
                    static_cast<DWORD>(BS_AUTORADIOBUTTON) | (firstOfGroup ? DWORD{WS_GROUP | WS_TABSTOP} : 0u), 0};
    }
    return {L"STATIC", 0, 0};
}

int IdOf(FormButton button) {
    switch (button) {
        case FormButton::FindTerminal: return IdFindTerminal;
        case FormButton::SetServerIP: return IdSetServerIP;
        case FormButton::SetClientIP: return IdSetClientIP;
        case FormButton::SetMode: return IdSetMode;
    }
    return 0;
}

int IdOf(FormField field) {
    switch (field) {
        case FormField::ServerIP: return IdServerIP;
        case FormField::ServerPort: return IdServerPort;
        case FormField::ClientIP: return IdClientIP;
        case FormField::ClientPort: return IdClientPort;
        case FormField::Gateway: return IdGateway;
        case FormField::SubNet: return IdSubNet;
    }
    return 0;
}

// Labels size themselves to their text, as the window was laid out; a
// substituted face may be a little wider than the one of the layout.
void FitLabelToText(HWND label, const RECT& bounds) {
    wchar_t text[64] = {};
    const int n = ::GetWindowTextW(label, text, 64);
    SIZE extent{};
    HDC dc = ::GetDC(label);
    {
        const Selected font(dc, GetWindowFont(label));
        ::GetTextExtentPoint32W(dc, text, n, &extent);
    }
    ::ReleaseDC(label, dc);
    const int width = bounds.right - bounds.left;
    if (extent.cx > width) {
        ::SetWindowPos(label, nullptr, 0, 0, extent.cx, bounds.bottom - bounds.top,
                       SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

// The large edit font leaves little room in the narrow port fields: one
// pixel on each side, as the layout's edits have.
void NarrowMargins(HWND edit) { ::SendMessageW(edit, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, MAKELPARAM(1, 1)); }

std::wstring WindowText(HWND window) {
    const int n = ::GetWindowTextLengthW(window);
    std::wstring text(static_cast<std::size_t>(n) + 1, L'\0');
    ::GetWindowTextW(window, text.data(), n + 1);
    text.resize(static_cast<std::size_t>(n));
    return text;
}

}  // namespace

TfrmMain::TfrmMain(Options options)
    : options_(std::move(options)),
      windowFont_(SongTi(kWindowFontPixels)),
      editFont_(SongTi(kEditFontPixels)),
      faceBrush_(::CreateSolidBrush(::GetSysColor(COLOR_BTNFACE))),
      editBrush_(::CreateSolidBrush(::GetSysColor(COLOR_WINDOW))),
      presenter_(*this, std::make_unique<FileLinkLibrary>(options_.libraryCandidates)) {
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    RegisterWindowClass(instance, &TfrmMain::WindowProcedure);
    // Centred on the screen, at the layout's outer size.
    const int x = (::GetSystemMetrics(SM_CXSCREEN) - kOuterWidth) / 2;
    const int y = (::GetSystemMetrics(SM_CYSCREEN) - kOuterHeight) / 2;
    // WM_NCCREATE stores the handle in window_; WM_CREATE makes the
    // controls and runs FormCreate.
    ::CreateWindowExW(WS_EX_CONTROLPARENT, kWindowClass, platform::Widen(kWindowCaption).c_str(), kWindowStyle, x, y,
                      kOuterWidth, kOuterHeight, nullptr, nullptr, instance, this);
}

TfrmMain::~TfrmMain() {
    // Takes the link down before anything of the window goes.
    presenter_.FormClose();
    window_.reset();
}

void TfrmMain::Show(int how) {
    ::ShowWindow(window_.get(), how);
    ::UpdateWindow(window_.get());
}

LRESULT CALLBACK TfrmMain::WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* self = static_cast<TfrmMain*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        self->window_.reset(window);
    }
    auto* self = reinterpret_cast<TfrmMain*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self == nullptr) {
        return ::DefWindowProcW(window, message, wParam, lParam);
    }
    if (message == WM_NCDESTROY) {
        ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        self->window_.release();
        return ::DefWindowProcW(window, message, wParam, lParam);
    }
    return self->Handle(window, message, wParam, lParam);
}

LRESULT TfrmMain::Handle(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        HANDLE_MSG(hwnd, WM_CREATE, OnCreate);
        HANDLE_MSG(hwnd, WM_COMMAND, OnCommand);
        HANDLE_MSG(hwnd, WM_DRAWITEM, OnDrawItem);
        HANDLE_MSG(hwnd, WM_MEASUREITEM, OnMeasureItem);
        HANDLE_MSG(hwnd, WM_CTLCOLOREDIT, OnCtlColorEdit);
        HANDLE_MSG(hwnd, WM_CTLCOLORSTATIC, OnCtlColorStatic);
        HANDLE_MSG(hwnd, WM_SETCURSOR, OnSetCursor);
        HANDLE_MSG(hwnd, WM_SHOWWINDOW, OnShowWindow);
        HANDLE_MSG(hwnd, WM_CLOSE, OnClose);
        HANDLE_MSG(hwnd, WM_DESTROY, OnDestroy);
        case WM_FOUND_LINES: presenter_.AppendQueuedLines(); return 0;
        case WM_FIRST_SHOWN: presenter_.FormShow(); return 0;
        default: return ::DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

BOOL TfrmMain::OnCreate(HWND window, LPCREATESTRUCTW) {
    SetWindowFont(window, windowFont_.get(), FALSE);
    CreateControls(window);
    presenter_.FormCreate();
    return TRUE;
}

void TfrmMain::CreateControls(HWND window) {
    HINSTANCE instance = ::GetModuleHandleW(nullptr);
    for (const ControlLayout& entry : WindowControls()) {
        const ControlClass cls = ClassOf(entry.kind, entry.id == IdModeClient);
        const RECT r = ClientRect(entry);
        HWND control =
            ::CreateWindowExW(cls.extendedStyle, cls.name, platform::Widen(entry.caption).c_str(),
                              WS_CHILD | WS_VISIBLE | cls.style, r.left, r.top, r.right - r.left, r.bottom - r.top,
                              window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(entry.id)), instance, nullptr);
        SetWindowFont(control, IsEdit(entry.kind) ? editFont_.get() : windowFont_.get(), FALSE);
        switch (entry.kind) {
            case ControlKind::Label: FitLabelToText(control, r); break;
            case ControlKind::Button: MakeFlatButton(control); break;
            case ControlKind::CheckList: MakeCheckList(control); break;
            case ControlKind::PortEdit:
                Edit_LimitText(control, kPortMaxLength);
                NarrowMargins(control);
                break;
            case ControlKind::AddressEdit:
                MakeAddressEdit(control);
                NarrowMargins(control);
                break;
            case ControlKind::GroupBox:
            case ControlKind::RadioGroup:
                // Below every other control, so that its frame is drawn under
                // them; it takes no part in the tab order.
                ::SetWindowPos(control, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
                break;
            default: break;
        }
    }
    Button_SetCheck(control(IdModeClient), BST_CHECKED);
}

void TfrmMain::OnCommand(HWND, int id, HWND, UINT code) {
    if (code != BN_CLICKED) {
        return;
    }
    switch (id) {
        case IdFindTerminal: presenter_.Click(FormButton::FindTerminal); break;
        case IdSetServerIP: presenter_.Click(FormButton::SetServerIP); break;
        case IdSetClientIP: presenter_.Click(FormButton::SetClientIP); break;
        case IdSetMode: presenter_.Click(FormButton::SetMode); break;
        default: break;
    }
}

void TfrmMain::OnDrawItem(HWND, const DRAWITEMSTRUCT* item) {
    if (item->CtlType == ODT_LISTBOX) {
        DrawCheckListItem(*item);
    } else if (item->CtlType == ODT_BUTTON) {
        DrawFlatButton(*item);
    }
}

void TfrmMain::OnMeasureItem(HWND, MEASUREITEMSTRUCT* item) {
    if (item->CtlType == ODT_LISTBOX) {
        MeasureCheckListItem(*item);
    }
}

HBRUSH TfrmMain::OnCtlColorEdit(HWND, HDC dc, HWND, int) {
    ::SetTextColor(dc, ColorOf(kEditText));
    ::SetBkColor(dc, ::GetSysColor(COLOR_WINDOW));
    return editBrush_.get();
}

HBRUSH TfrmMain::OnCtlColorStatic(HWND, HDC dc, HWND, int) {
    ::SetTextColor(dc, ::GetSysColor(COLOR_WINDOWTEXT));
    ::SetBkColor(dc, ::GetSysColor(COLOR_BTNFACE));
    return faceBrush_.get();
}

BOOL TfrmMain::OnSetCursor(HWND window, HWND under, UINT hitTest, UINT message) {
    if (waitCursors_ > 0) {
        ::SetCursor(::LoadCursorW(nullptr, IDC_WAIT));
        return TRUE;
    }
    return FORWARD_WM_SETCURSOR(window, under, hitTest, message, ::DefWindowProcW);
}

void TfrmMain::OnShowWindow(HWND window, BOOL shown, UINT) {
    if (shown && !shown_) {
        shown_ = true;
        // Told once the window is up, so that the box has its owner on screen.
        ::PostMessageW(window, WM_FIRST_SHOWN, 0, 0);
    }
}

void TfrmMain::OnClose(HWND window) {
    if (presenter_.FormCloseQuery()) {
        ::DestroyWindow(window);
    }
}

void TfrmMain::OnDestroy(HWND) {
    presenter_.FormClose();
    if (options_.quitOnClose) {
        ::PostQuitMessage(0);
    }
}

std::string TfrmMain::FieldText(FormField field) const { return platform::Narrow(WindowText(control(IdOf(field)))); }

int TfrmMain::ModeIndex() const {
    if (Button_GetCheck(control(IdModeClient)) == BST_CHECKED) {
        return 0;
    }
    if (Button_GetCheck(control(IdModeServer)) == BST_CHECKED) {
        return 1;
    }
    return -1;
}

std::vector<bool> TfrmMain::TickedLines() const { return CheckListTicks(control(IdCheckTerminal)); }

void TfrmMain::AppendLine(const std::string& line) { CheckListAppend(control(IdCheckTerminal), platform::Widen(line)); }

void TfrmMain::ClearLines() { CheckListClear(control(IdCheckTerminal)); }

void TfrmMain::EnableButton(FormButton button, bool enabled) { ::EnableWindow(control(IdOf(button)), enabled); }

void TfrmMain::SetWaitCursor(bool waiting) {
    waitCursors_ += waiting ? 1 : -1;
    ::SetCursor(::LoadCursorW(nullptr, waitCursors_ > 0 ? IDC_WAIT : IDC_ARROW));
}

void TfrmMain::ShowBox(const OperatorBox& box) { ShowMessageBox(window_.get(), box); }

void TfrmMain::WakeGuiThread() { ::PostMessageW(window_.get(), WM_FOUND_LINES, 0, 0); }

void TfrmMain::HideWindow() { ::ShowWindow(window_.get(), SW_HIDE); }

void TfrmMain::CloseWindow() { ::PostMessageW(window_.get(), WM_CLOSE, 0, 0); }

std::string TfrmMain::ProgramPath() const { return platform::ProgramPath(); }

void ShowMessageBox(HWND owner, const OperatorBox& box) {
    UINT icon = MB_ICONWARNING;
    switch (box.icon) {
        case BoxIcon::Information: icon = MB_ICONINFORMATION; break;
        case BoxIcon::Warning: icon = MB_ICONWARNING; break;
        case BoxIcon::Error: icon = MB_ICONERROR; break;
    }
    ::MessageBoxW(owner, platform::Widen(box.text).c_str(), platform::Widen(box.caption).c_str(), MB_OK | icon);
}

}  // namespace ostrabel::config::win32
