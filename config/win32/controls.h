// The Win32 view's side of the window's layout (window_layout.h): the
// table's colours as COLORREF and its bounds as RECT.  Every control is a
// child of the window itself, at its place in the client area, so that the
// window receives every control's notifications.
#pragma once

#include <windows.h>

#include "window_layout.h"

namespace ostrabel::config::win32 {

constexpr COLORREF ColorOf(Rgb colour) { return RGB(colour.red, colour.green, colour.blue); }

// The control's position and size in the window's client area.
inline RECT ClientRect(const ControlLayout& control) {
    const Bounds b = ClientBounds(control);
    return {b.left, b.top, b.left + b.width, b.top + b.height};
}

}  // namespace ostrabel::config::win32
