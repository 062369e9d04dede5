// The flood benchmark's section of bench/RESULTS.md: its tables and
// verdicts, written from the results alone.
#pragma once

#include <vector>

#include "flood_results.h"
#include "report.h"

namespace ostrabel::bench::flood {

void DescribeFlood(Report& report, const std::vector<Case>& cases, const Settings& settings);
// The window's path under the same floods, beside what the tool did there.
void DescribeLibrary(Report& report, const std::vector<LibraryCase>& cases, const std::vector<Case>& toolCases,
                     const Settings& settings);

}  // namespace ostrabel::bench::flood
