// The list as the page asks for it: filtered by a text, sorted by a column,
// and written as JSON or CSV for an export.  Pure functions over the rows.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "operations.h"

namespace ostrabel::serve {

enum class SortColumn { Ip, Mac, Interface, Answers, State };

struct ListView {
    std::string filter;  // rows that hold it (any case) in any column
    SortColumn sort = SortColumn::Ip;
    bool descending = false;
};

// False when `column` is none of ip, mac, interface, answers, state.
bool ParseSortColumn(std::string_view column, SortColumn& sort);

std::vector<TerminalRow> Shown(std::vector<TerminalRow> rows, const ListView& view);

// {"terminals":[...],"count":N,"round":R}
std::string ListJson(const std::vector<TerminalRow>& rows, int round);
// An array of the rows, for the JSON export.
std::string ExportJson(const std::vector<TerminalRow>& rows);
// ip,mac,interface,answers,state,previous_ip with a header line.
std::string ExportCsv(const std::vector<TerminalRow>& rows);

}  // namespace ostrabel::serve
