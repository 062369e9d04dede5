// The window's layout, once for both views: every control with its kind,
// name, parent group, position, size and caption or initial text, the outer
// size, the fonts and the colours.  The Qt view and the Win32 view each make
// their controls from this table, so that the two windows cannot drift apart.
// Positions are within the parent as the window was laid out.
#pragma once

#include <cstdint>
#include <span>

namespace ostrabel::config {

// Control ids, in creation order (which is also the tab order).  The Win32
// view uses them as its controls' ids, by which its tests find them.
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

struct Bounds {
    int left;
    int top;
    int width;
    int height;

    friend bool operator==(const Bounds&, const Bounds&) = default;
};

struct Rgb {
    std::uint8_t red;
    std::uint8_t green;
    std::uint8_t blue;

    friend bool operator==(const Rgb&, const Rgb&) = default;
};

struct ControlLayout {
    ControlId id;
    ControlKind kind;
    const char* name;     // the control's field name, and its object name in the Qt view
    int parent;           // 0: the window; otherwise the id of its group
    Bounds bounds;        // within the parent
    const char* caption;  // UTF-8: the caption, or an edit's initial text
};

// Every control, in creation order.
std::span<const ControlLayout> WindowControls();

// The control's table entry; null for an unknown id.
const ControlLayout* FindControl(int id);

// The control's position and size in the window's client area: a control
// inside a group lies at the group's place plus its own.
Bounds ClientBounds(const ControlLayout& control);

// Whether the control takes the edits' own font.
inline bool IsEdit(ControlKind kind) { return kind == ControlKind::PortEdit || kind == ControlKind::AddressEdit; }

// The window itself.
inline constexpr const char* kWindowCaption = "配置IP";
inline constexpr int kOuterWidth = 621;
inline constexpr int kOuterHeight = 486;

// The fonts: "宋体" at these character heights, the edits in their own.
inline constexpr const char* kFontFace = "宋体";
inline constexpr int kWindowFontPixels = 12;
inline constexpr int kEditFontPixels = 19;

// The longest text of an address field and of a port field.
inline constexpr int kAddressMaxLength = 15;
inline constexpr int kPortMaxLength = 4;

// The terminal list.
inline constexpr int kCheckListItemHeight = 18;
inline constexpr Rgb kCheckListHighlight{33, 161, 33};
inline constexpr Rgb kCheckListItemFrame{28, 81, 128};

// The buttons: frame and face, the face under the mouse (hot tracking) and
// while pressed.
inline constexpr Rgb kButtonFrame{0, 60, 116};
inline constexpr Rgb kButtonFace{244, 244, 240};
inline constexpr Rgb kButtonHotFace{255, 255, 255};
inline constexpr Rgb kButtonPressedFace{220, 228, 236};

// The edits' text.
inline constexpr Rgb kEditText{128, 0, 128};

}  // namespace ostrabel::config
