#pragma once

#include <QString>

#include <cstdint>
#include <vector>

namespace clockglance {

// One processor's figures: its tick counters at the previous sample (user,
// system, idle, nice) and the shares of the ticks since then. A share is NaN
// when the processor reported no ticks since the previous sample.
struct CpuEntry {
    int cpu = 0; // the N of its cpuN line
    uint64_t oldLoad[4] = {};
    double user = 0;
    double kernel = 0;
    double idle = 0;
    double nice = 0;
};

// The performance monitor's figures from /proc/stat and /proc/meminfo under
// a root folder ("/" for the machine; tests give a folder of their own).
// system = system + irq + softirq + steal and idle = idle + iowait, so the
// four counters are user, system, idle, nice. A counter that goes back (the
// kernel's iowait can) counts as no ticks.
class PerformanceSampler {
public:
    explicit PerformanceSampler(QString root = QStringLiteral("/"));

    // Load of all processors together since the previous call, 0 to 1; -1
    // when /proc/stat cannot be read.
    float cpuLoad();
    float calculateCPULoad(uint64_t idleTicks, uint64_t totalTicks);
    // Share of memory neither free nor inactive, 0 to 1; 0 when unreadable.
    float realMemoryInUse() const;

    // The processor entries, one per cpuN line, and their first counters.
    void initialiseCPULoadInfo();
    // 16 entries, those beyond the machine's following its first processor.
    void initialiseSimulatedCPULoadInfo();
    // Updates every entry's shares and counters.
    const std::vector<CpuEntry>& getCPULoadInfo();

    const std::vector<CpuEntry>& entries() const { return mCPUInfoCluster; }
    uint32_t mNoofCPUs = 0;
    bool mShouldSimulate = false;

private:
    struct CpuLine {
        int cpu;
        uint64_t counters[4];
    };
    // The total line and the cpuN lines in number order; false when
    // unreadable.
    bool readStat(uint64_t total[4], std::vector<CpuLine>* perCpu) const;
    const CpuLine* feeding(const std::vector<CpuLine>& lines, size_t entry) const;

    QString m_root;
    uint64_t _previousTotalTicks = 0;
    uint64_t _previousIdleTicks = 0;
    std::vector<CpuEntry> mCPUInfoCluster;
};

} // namespace clockglance
