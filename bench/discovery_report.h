// The discovery benchmark's section of bench/RESULTS.md: its tables and
// verdicts, written from the results alone.
#pragma once

#include <vector>

#include "discovery_results.h"
#include "report.h"

namespace ostrabel::bench::discovery {

void DescribeDiscovery(Report& report, const std::vector<ScenarioResults>& all, const Facts& facts,
                       const Settings& settings);

}  // namespace ostrabel::bench::discovery
