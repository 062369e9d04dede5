/*
 * Turns an owner-drawn list box into a list of lines with tick boxes. The item data of each line
 * is its tick, 1 or 0, and is the one state that clicking, reading and drawing share. Mouse and
 * space bar reach Toggle through the subclass procedure; CheckListSetTick then stores the new
 * value and invalidates the line, and DrawCheckListItem paints it from the item data. The
 * measuring and drawing functions are for the owner window to call when Windows asks it for them.
 */
#include "check_list.h"

#include <windowsx.h>

#include "controls.h"
#include "subclass.h"
#include "win_handles.h"

namespace ostrabel::config::win32 {
namespace {

constexpr int kTickBoxSize = 13;
constexpr int kTickBoxMargin = 3;

// The tick box's place within a line.
RECT TickBox(const RECT& line) {
    // Centres the box in the line's height: for a line from 0 to 19, (19 - 13) / 2 = 3, so the box
    // runs from 3 to 16.
    const int top = line.top + (line.bottom - line.top - kTickBoxSize) / 2;
    return {line.left + kTickBoxMargin, top, line.left + kTickBoxMargin + kTickBoxSize, top + kTickBoxSize};
}

void Toggle(HWND list, int index) {
    const LRESULT data = ::SendMessageW(list, LB_GETITEMDATA, static_cast<WPARAM>(index), 0);
    // Reached when the index names no line, for example after the space bar in an empty list.
    if (data == LB_ERR) {
        return;
    }
    CheckListSetTick(list, index, data == 0);
}

LRESULT CALLBACK CheckListProcedure(HWND list, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_LBUTTONDOWN:
        // The second of two quick clicks arrives as a double click; without this case it would not
        // toggle the tick.
        case WM_LBUTTONDBLCLK: {
            const POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            const LRESULT hit = ::SendMessageW(list, LB_ITEMFROMPOINT, 0, MAKELPARAM(at.x, at.y));
            const int index = LOWORD(hit);
            const bool outside = HIWORD(hit) != 0;
            RECT line{};
            if (!outside && ::SendMessageW(list, LB_GETITEMRECT, static_cast<WPARAM>(index),
                                           reinterpret_cast<LPARAM>(&line)) != LB_ERR) {
                const RECT box = TickBox(line);
                // The margins count as part of the box: with the line's left at 0 the box ends at
                // 16, so x below 19 toggles. The message still goes on to the list box, which
                // selects the line as usual.
                if (at.x < box.right + kTickBoxMargin) {
                    Toggle(list, index);
                }
            }
            break;
        }
        case WM_KEYDOWN:
            if (wParam == VK_SPACE) {
                // The current line: the one that the arrow keys moved to.
                LRESULT current = ::SendMessageW(list, LB_GETCURSEL, 0, 0);
                // With no line selected, the one with the caret is used instead.
                if (current == LB_ERR) {
                    current = ::SendMessageW(list, LB_GETCARETINDEX, 0, 0);
                }
                Toggle(list, static_cast<int>(current));
                return 0;
            }
            break;
        case WM_CHAR:
            // The space bar was already handled as a key; passed on, its character would start the
            // list box's own search by typed text.
            if (wParam == L' ') {
                return 0;
            }
            break;
        default: break;
    }
    return CallOriginal(list, message, wParam, lParam);
}

}  // namespace

void MakeCheckList(HWND list) { Subclass(list, &CheckListProcedure); }

void CheckListAppend(HWND list, const std::wstring& line) {
    const LRESULT index = ::SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()));
    // A negative result means that the line was not added, so there is no item to mark as
    // unticked.
    if (index >= 0) {
        ::SendMessageW(list, LB_SETITEMDATA, static_cast<WPARAM>(index), 0);
    }
}

void CheckListClear(HWND list) { ::SendMessageW(list, LB_RESETCONTENT, 0, 0); }

std::vector<bool> CheckListTicks(HWND list) {
    const LRESULT count = ::SendMessageW(list, LB_GETCOUNT, 0, 0);
    std::vector<bool> ticks;
    // Entry i of the result belongs to line i. An error count of -1 runs the loop zero times and
    // gives an empty result.
    for (LRESULT i = 0; i < count; ++i) {
        ticks.push_back(::SendMessageW(list, LB_GETITEMDATA, static_cast<WPARAM>(i), 0) == 1);
    }
    return ticks;
}

void CheckListSetTick(HWND list, int index, bool ticked) {
    ::SendMessageW(list, LB_SETITEMDATA, static_cast<WPARAM>(index), ticked ? 1 : 0);
    RECT line{};
    if (::SendMessageW(list, LB_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&line)) != LB_ERR) {
        ::InvalidateRect(list, &line, FALSE);
    }
}

void MeasureCheckListItem(MEASUREITEMSTRUCT& item) { item.itemHeight = kCheckListItemHeight; }

void DrawCheckListItem(const DRAWITEMSTRUCT& item) {
    HDC dc = item.hDC;
    const RECT& line = item.rcItem;
    const bool selected = (item.itemState & ODS_SELECTED) != 0;
    {
        UniqueBrush face(::CreateSolidBrush(selected ? ColorOf(kCheckListHighlight) : ::GetSysColor(COLOR_WINDOW)));
        ::FillRect(dc, &line, face.get());
    }
    // Windows passes this ID for a list without lines: the background is painted, but there is no
    // box or text to draw.
    if (item.itemID == static_cast<UINT>(-1)) {
        return;
    }
    if (selected) {
        UniqueBrush frame(::CreateSolidBrush(ColorOf(kCheckListItemFrame)));
        ::FrameRect(dc, &line, frame.get());
    }
    RECT box = TickBox(line);
    UINT state = DFCS_BUTTONCHECK | DFCS_FLAT;
    if (item.itemData == 1) {
        state |= DFCS_CHECKED;
    }
    ::DrawFrameControl(dc, &box, DFC_BUTTON, state);

    wchar_t text[64] = {};
    const LRESULT n = ::SendMessageW(item.hwndItem, LB_GETTEXTLEN, item.itemID, 0);
    // LB_GETTEXT takes no buffer size, so the length is checked first. Up to 63 characters fit
    // beside the terminator; a longer line is drawn without text.
    if (n > 0 && n < static_cast<LRESULT>(std::size(text))) {
        ::SendMessageW(item.hwndItem, LB_GETTEXT, item.itemID, reinterpret_cast<LPARAM>(text));
    }
    RECT textArea = line;
    textArea.left = box.right + kTickBoxMargin + 1;
    ::SetBkMode(dc, TRANSPARENT);
    ::SetTextColor(dc, selected ? RGB(255, 255, 255) : ::GetSysColor(COLOR_WINDOWTEXT));
    ::DrawTextW(dc, text, -1, &textArea, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_LEFT);
    // A selected line already has its own frame, so the focus rectangle is drawn on unselected
    // lines only.
    if ((item.itemState & ODS_FOCUS) != 0 && !selected) {
        ::DrawFocusRect(dc, &line);
    }
}

}  // namespace ostrabel::config::win32
