#pragma once

#include <fstream>

// The machine's one-minute load average, from /proc; 0 where it cannot be
// read. Benchmarks report it beside their figures, taken before they start
// their own busy processes.
inline double LoadAverage()
{
    double oneMinute = 0;
    std::ifstream("/proc/loadavg") >> oneMinute;
    return oneMinute;
}
