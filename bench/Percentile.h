#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

// The sample at the given fraction (0.5 for the median, 0.99 for p99) of a
// set of timings; 0 for no samples.
inline double percentile(std::vector<double> samples, double fraction)
{
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    return samples[static_cast<std::size_t>(fraction * static_cast<double>(samples.size() - 1) + 0.5)];
}
