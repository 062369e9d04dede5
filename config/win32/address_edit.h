// The address fields: an edit control that follows the address mask's text
// rules (address_mask.h).  Windows has no masked edit, so the edit is
// subclassed: typed characters, Backspace, Delete, cut, paste and set texts
// all go through the rules, and the text always has its 15 characters.
#pragma once

#include <windows.h>

namespace ostrabel::config::win32 {

// Makes `edit` an address field.
void MakeAddressEdit(HWND edit);

}  // namespace ostrabel::config::win32
