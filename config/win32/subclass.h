// Subclassing a control: its window procedure is replaced by ours, which
// hands on to the control's own for everything that it does not handle.
#pragma once

#include <windows.h>

namespace ostrabel::config::win32 {

// Puts `procedure` in front of the control's own procedure.
void Subclass(HWND control, WNDPROC procedure);

// Calls the control's own procedure, the one that Subclass replaced.
LRESULT CallOriginal(HWND control, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace ostrabel::config::win32
