// The window's buttons: owner-drawn in the frame and face colours of the
// layout, lighter with a doubled frame while the mouse is over them (the
// buttons' hot tracking).
#pragma once

#include <windows.h>

namespace ostrabel::config::win32 {

// Makes `button` (a BS_OWNERDRAW button) track the mouse.
void MakeFlatButton(HWND button);

// WM_DRAWITEM of the button, which its parent receives.
void DrawFlatButton(const DRAWITEMSTRUCT& item);

}  // namespace ostrabel::config::win32
