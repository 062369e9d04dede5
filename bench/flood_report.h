// The flood benchmark's section of bench/RESULTS.md: its tables and
// verdicts, written from the results alone.
#pragma once

#include <vector>

#include "flood_results.h"
#include "report.h"

namespace ostrabel::bench::flood {

void DescribeFlood(Report& report, const std::vector<Case>& cases, const Settings& settings);

}  // namespace ostrabel::bench::flood
