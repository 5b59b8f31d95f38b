#pragma once

#include <algorithm>
#include <vector>

// The sample below which the given fraction of the samples lie (0.5 for the
// median, 0.99 for the 99th percentile); 0 without samples.
inline double Percentile(std::vector<double> samples, double fraction)
{
    if (samples.empty())
        return 0;
    const auto at = samples.begin()
                    + static_cast<std::ptrdiff_t>(fraction * static_cast<double>(samples.size() - 1));
    std::nth_element(samples.begin(), at, samples.end());
    return *at;
}
