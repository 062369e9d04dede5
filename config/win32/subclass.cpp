#include "subclass.h"

namespace ostrabel::config::win32 {
namespace {

constexpr const wchar_t* kOriginalProcedure = L"ostrabel.original";

}  // namespace

void Subclass(HWND control, WNDPROC procedure) {
    const LONG_PTR original = ::SetWindowLongPtrW(control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(procedure));
    ::SetPropW(control, kOriginalProcedure, reinterpret_cast<HANDLE>(original));
}

LRESULT CallOriginal(HWND control, UINT message, WPARAM wParam, LPARAM lParam) {
    const auto original = reinterpret_cast<WNDPROC>(::GetPropW(control, kOriginalProcedure));
    if (message == WM_NCDESTROY) {
        ::RemovePropW(control, kOriginalProcedure);
    }
    return original != nullptr ? ::CallWindowProcW(original, control, message, wParam, lParam)
                               : ::DefWindowProcW(control, message, wParam, lParam);
}

}  // namespace ostrabel::config::win32
