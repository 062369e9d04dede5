// Summaries of repeated measurements: the benchmarks report medians and tail
// percentiles, never single samples, because the machines are shared.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace ostrabel::bench {

struct Summary {
    std::size_t count = 0;
    double min = 0, median = 0, p99 = 0, max = 0, mean = 0;
};

// The value below which `fraction` of the sorted samples lie (nearest rank).
inline double Percentile(const std::vector<double>& sorted, double fraction) {
    if (sorted.empty()) {
        return 0;
    }
    const double rank = std::ceil(fraction * static_cast<double>(sorted.size()));
    const std::size_t index = rank < 1 ? 0 : static_cast<std::size_t>(rank) - 1;
    return sorted[std::min(index, sorted.size() - 1)];
}

inline Summary Summarize(std::vector<double> samples) {
    Summary s;
    s.count = samples.size();
    if (samples.empty()) {
        return s;
    }
    std::sort(samples.begin(), samples.end());
    s.min = samples.front();
    s.max = samples.back();
    s.median = Percentile(samples, 0.5);
    s.p99 = Percentile(samples, 0.99);
    double total = 0;
    for (double v : samples) {
        total += v;
    }
    s.mean = total / static_cast<double>(samples.size());
    return s;
}

}  // namespace ostrabel::bench
