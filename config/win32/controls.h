// The window's controls, made from one table: the class of each, its parent
// group, its position and size, its caption or initial text.  Positions in
// the table are within the parent as the window was laid out; every control
// is a child of the window itself, at the parent group's position plus its
// own, so that the window receives every control's notifications.
#pragma once

#include <windows.h>

#include <cstddef>
#include <span>

namespace ostrabel::config::win32 {

// Control ids, in creation order; the tests find the controls by them.
enum ControlId : int {
    IdFindTerminal = 100,
    IdGroupBox1,
    IdCheckTerminal,
    IdGroupBox2,
    IdLabel1,
    IdLabel2,
    IdLabel3,
    IdLabel4,
    IdLabel5,
    IdLabel6,
    IdClientPort,
    IdClientIP,
    IdGateway,
    IdSubNet,
    IdServerIP,
    IdServerPort,
    IdSetServerIP,
    IdSetClientIP,
    IdMode,
    IdModeClient,
    IdModeServer,
    IdSetMode,
};

enum class ControlKind { Button, GroupBox, CheckList, Label, PortEdit, AddressEdit, RadioGroup, RadioItem };

struct ControlEntry {
    ControlId id;
    ControlKind kind;
    const char* name;  // the control's field name
    int parent;        // 0: the window; otherwise the id of its group
    RECT bounds;       // left, top, right, bottom within the parent
    const wchar_t* text;
};

// Every control, in creation order (which is also the tab order).
std::span<const ControlEntry> Controls();

// The control's table entry; null for an unknown id.
const ControlEntry* FindControl(int id);

// The control's position and size in the window's client area.
RECT ClientBounds(const ControlEntry& control);

// Outer size of the window and the sizes of its two fonts.
inline constexpr int kOuterWidth = 621;
inline constexpr int kOuterHeight = 486;
inline constexpr int kWindowFontPixels = 12;
inline constexpr int kEditFontPixels = 19;
inline constexpr int kCheckListItemHeight = 18;

// Colours of the window's own controls.
inline constexpr COLORREF kButtonFrame = RGB(0, 60, 116);
inline constexpr COLORREF kButtonFace = RGB(244, 244, 240);
inline constexpr COLORREF kButtonHotFace = RGB(255, 255, 255);
inline constexpr COLORREF kButtonPressedFace = RGB(220, 228, 236);
inline constexpr COLORREF kCheckListHighlight = RGB(33, 161, 33);
inline constexpr COLORREF kCheckListItemFrame = RGB(28, 81, 128);
inline constexpr COLORREF kEditText = RGB(128, 0, 128);

}  // namespace ostrabel::config::win32
