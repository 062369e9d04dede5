// The terminal list: an owner-drawn list box whose every line carries a tick
// box.  A click on the tick box or Space on the current line ticks or
// unticks it; lines stay in the order added.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace ostrabel::config::win32 {

// Makes `list` (a list box with LBS_OWNERDRAWFIXED | LBS_HASSTRINGS) a
// check list.
void MakeCheckList(HWND list);

void CheckListAppend(HWND list, const std::wstring& line);
void CheckListClear(HWND list);
std::vector<bool> CheckListTicks(HWND list);
void CheckListSetTick(HWND list, int index, bool ticked);

// WM_MEASUREITEM and WM_DRAWITEM of the list, which its parent receives.
void MeasureCheckListItem(MEASUREITEMSTRUCT& item);
void DrawCheckListItem(const DRAWITEMSTRUCT& item);

}  // namespace ostrabel::config::win32
