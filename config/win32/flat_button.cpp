#include "flat_button.h"

#include "controls.h"
#include "subclass.h"
#include "win_handles.h"

namespace ostrabel::config::win32 {
namespace {

constexpr const wchar_t* kHot = L"ostrabel.hot";

LRESULT CALLBACK FlatButtonProcedure(HWND button, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_MOUSEMOVE:
            if (::GetPropW(button, kHot) == nullptr) {
                ::SetPropW(button, kHot, reinterpret_cast<HANDLE>(1));
                TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, button, 0};
                ::TrackMouseEvent(&track);
                ::InvalidateRect(button, nullptr, FALSE);
            }
            break;
        case WM_MOUSELEAVE:
            ::RemovePropW(button, kHot);
            ::InvalidateRect(button, nullptr, FALSE);
            break;
        case WM_NCDESTROY: ::RemovePropW(button, kHot); break;
        default: break;
    }
    return CallOriginal(button, message, wParam, lParam);
}

}  // namespace

void MakeFlatButton(HWND button) { Subclass(button, &FlatButtonProcedure); }

void DrawFlatButton(const DRAWITEMSTRUCT& item) {
    HDC dc = item.hDC;
    RECT r = item.rcItem;
    const bool disabled = (item.itemState & ODS_DISABLED) != 0;
    const bool pressed = (item.itemState & ODS_SELECTED) != 0;
    const bool hot = !disabled && ::GetPropW(item.hwndItem, kHot) != nullptr;

    const COLORREF faceColour = ColorOf(pressed ? kButtonPressedFace : hot ? kButtonHotFace : kButtonFace);
    UniqueBrush face(::CreateSolidBrush(faceColour));
    ::FillRect(dc, &r, face.get());
    UniqueBrush frame(::CreateSolidBrush(disabled ? RGB(160, 160, 160) : ColorOf(kButtonFrame)));
    ::FrameRect(dc, &r, frame.get());
    if (hot) {
        RECT inner = r;
        ::InflateRect(&inner, -1, -1);
        ::FrameRect(dc, &inner, frame.get());
    }

    wchar_t text[32] = {};
    ::GetWindowTextW(item.hwndItem, text, static_cast<int>(std::size(text)));
    ::SetBkMode(dc, TRANSPARENT);
    ::SetTextColor(dc, disabled ? RGB(128, 128, 128) : ::GetSysColor(COLOR_BTNTEXT));
    if (pressed) {
        ::OffsetRect(&r, 1, 1);
    }
    ::DrawTextW(dc, text, -1, &r, DT_SINGLELINE | DT_CENTER | DT_VCENTER | DT_NOPREFIX);
    if ((item.itemState & ODS_FOCUS) != 0) {
        RECT focus = item.rcItem;
        ::InflateRect(&focus, -3, -3);
        ::DrawFocusRect(dc, &focus);
    }
}

}  // namespace ostrabel::config::win32
