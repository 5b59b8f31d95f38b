/*
 * Turns the kernel's running counters in /proc/stat and /proc/meminfo into shares of processor
 * time and memory. Processor load is a difference between two readings, so the sampler keeps
 * earlier counters: one idle and total pair for the load of all processors, and oldLoad in each
 * entry for the single ones. readStat parses the stat text for both paths. One of the initialise
 * methods has to create the entries first, because getCPULoadInfo updates the entries it finds and
 * neither adds nor removes any.
 */
#include "PerformanceSampling.h"


#include <QFile>
#include <QList>

#include <algorithm>
#include <cmath>
#include <limits>

namespace clockglance {

namespace {

constexpr size_t kSimulatedProcessors = 16;

// A file that cannot be opened gives an empty array. The parsers then find no line they know and
// report failure through their own results.
QByteArray readProc(const QString& root, const char* name)
{
    QFile file(root + QStringLiteral("/proc/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(1 << 20);
}

// Plain unsigned subtraction would wrap: 5 after 7 would become 18446744073709551614 ticks and
// swamp every sum it enters.
uint64_t since(uint64_t now, uint64_t before)
{
    return now >= before ? now - before : 0;
}

} // namespace

PerformanceSampler::PerformanceSampler(QString root) : m_root(std::move(root)) {}

bool PerformanceSampler::readStat(uint64_t total[4], std::vector<CpuLine>* perCpu) const
{
    const QByteArray text = readProc(m_root, "stat");
    bool haveTotal = false;
    for (const QByteArray& line : text.split('\n')) {
        if (!line.startsWith("cpu"))
            continue;
        const QList<QByteArray> fields = line.simplified().split(' ');
        // The name and the first four counters must be there; later ones that a line lacks stay 0.
        if (fields.size() < 5)
            continue;
        // user nice system idle iowait irq softirq steal
        uint64_t values[8] = {};
        bool readable = true;
        for (int i = 0; i < 8 && i + 1 < fields.size(); ++i) {
            bool ok = false;
            values[i] = fields[i + 1].toULongLong(&ok);
            readable = readable && ok;
        }
        if (!readable)
            continue;
        // The order user, system, idle, nice is what oldLoad and the callers index by. For example
        // "cpu 100 5 60 800 20 3 4 1" becomes 100, 68, 820, 5. Fields after the eighth are left
        // out, since Linux already counts guest time in user.
        const uint64_t counters[4] = {values[0], values[2] + values[5] + values[6] + values[7], values[3] + values[4],
                                      values[1]};
        if (fields[0] == "cpu") {
            std::copy_n(counters, 4, total);
            haveTotal = true;
        } else if (perCpu) {
            bool ok = false;
            const int number = fields[0].mid(3).toInt(&ok);
            if (ok && number >= 0)
                perCpu->push_back({number, {counters[0], counters[1], counters[2], counters[3]}});
        }
    }
    if (perCpu)
        std::sort(perCpu->begin(), perCpu->end(), [](const CpuLine& a, const CpuLine& b) { return a.cpu < b.cpu; });
    return haveTotal;
}

float PerformanceSampler::cpuLoad()
{
    uint64_t counters[4] = {};
    if (!readStat(counters, nullptr))
        return -1.0f;
    return calculateCPULoad(counters[2], counters[0] + counters[1] + counters[2] + counters[3]);
}

// The previous counters start at 0, so the first call gives the average since the counters began:
// 800 idle of 1000 ticks is a load of 0.2.
float PerformanceSampler::calculateCPULoad(uint64_t idleTicks, uint64_t totalTicks)
{
    const uint64_t total = since(totalTicks, _previousTotalTicks);
    // Idle is capped at the total, which keeps the result from falling below 0 when the two
    // counters disagree.
    const uint64_t idle = std::min(since(idleTicks, _previousIdleTicks), total);
    _previousTotalTicks = totalTicks;
    _previousIdleTicks = idleTicks;
    if (total == 0)
        return 1.0f;
    return 1.0f - static_cast<float>(idle) / static_cast<float>(total);
}

float PerformanceSampler::realMemoryInUse() const
{
    const QByteArray text = readProc(m_root, "meminfo");
    uint64_t memTotal = 0, memFree = 0, inactive = 0;
    bool haveTotal = false, haveFree = false, haveInactive = false;
    for (const QByteArray& line : text.split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 2)
            continue;
        bool ok = false;
        const uint64_t kilobytes = fields[1].toULongLong(&ok);
        if (!ok)
            continue;
        // The names are compared whole, colon included, so "Inactive(anon):" is not taken for
        // "Inactive:".
        if (fields[0] == "MemTotal:")
            memTotal = kilobytes, haveTotal = true;
        else if (fields[0] == "MemFree:")
            memFree = kilobytes, haveFree = true;
        else if (fields[0] == "Inactive:")
            inactive = kilobytes, haveInactive = true;
    }
    if (!haveTotal || !haveFree || !haveInactive || memTotal == 0)
        return 0.0f;
    // The cap keeps the subtraction below from wrapping. With 1000 total, 500 free and 125
    // inactive the share is 375 / 1000 = 0.375.
    const uint64_t unused = std::min(memTotal, memFree + inactive);
    return static_cast<float>(memTotal - unused) / static_cast<float>(memTotal);
}

// Matches by processor number, not by position, so a processor going offline does not shift the
// others' counters. The pointer leads into lines and lasts only as long as that vector does.
const PerformanceSampler::CpuLine* PerformanceSampler::feeding(const std::vector<CpuLine>& lines,
                                                               size_t entry) const
{
    const int cpu = mCPUInfoCluster[entry].cpu;
    for (const CpuLine& line : lines) {
        if (line.cpu == cpu)
            return &line;
    }
    return nullptr;
}

void PerformanceSampler::initialiseCPULoadInfo()
{
    uint64_t total[4] = {};
    std::vector<CpuLine> lines;
    if (!readStat(total, &lines))
        qWarning("Clockglance: host_processor_info error: %s/proc/stat cannot be read", qPrintable(m_root));
    mNoofCPUs = static_cast<uint32_t>(lines.size());
    mCPUInfoCluster.clear();
    for (const CpuLine& line : lines) {
        CpuEntry entry;
        entry.cpu = line.cpu;
        // Seeding the counters here makes the first getCPULoadInfo cover the time since this call,
        // not since boot.
        std::copy_n(line.counters, 4, entry.oldLoad);
        mCPUInfoCluster.push_back(entry);
    }
}

void PerformanceSampler::initialiseSimulatedCPULoadInfo()
{
    initialiseCPULoadInfo();
    // A copy, because the resizing below may move the vector's elements. Added entries keep the
    // first one's cpu number, so feeding gives them the same line.
    const CpuEntry first = mCPUInfoCluster.empty() ? CpuEntry{} : mCPUInfoCluster.front();
    mCPUInfoCluster.resize(std::min(mCPUInfoCluster.size(), kSimulatedProcessors));
    while (mCPUInfoCluster.size() < kSimulatedProcessors)
        mCPUInfoCluster.push_back(first);
    mNoofCPUs = kSimulatedProcessors;
}

const std::vector<CpuEntry>& PerformanceSampler::getCPULoadInfo()
{
    uint64_t total[4] = {};
    std::vector<CpuLine> lines;
    if (!readStat(total, &lines)) {
        qWarning("Clockglance: host_processor_info error: %s/proc/stat cannot be read", qPrintable(m_root));
        return mCPUInfoCluster;
    }
    // The count follows the lines present now, while the number of entries stays as initialised.
    mNoofCPUs = mShouldSimulate ? static_cast<uint32_t>(kSimulatedProcessors) : static_cast<uint32_t>(lines.size());
    for (size_t i = 0; i < mCPUInfoCluster.size(); ++i) {
        CpuEntry& entry = mCPUInfoCluster[i];
        const CpuLine* line = feeding(lines, i);
        if (!line) {
            // oldLoad is left alone, so a processor that comes back is measured from its last
            // counters.
            entry.user = entry.kernel = entry.idle = entry.nice = std::numeric_limits<double>::quiet_NaN();
            continue;
        }
        uint64_t ticks[4];
        uint64_t sum = 0;
        for (int j = 0; j < 4; ++j) {
            ticks[j] = since(line->counters[j], entry.oldLoad[j]);
            sum += ticks[j];
        }
        const double totalTicks = static_cast<double>(sum);
        const double nan = std::numeric_limits<double>::quiet_NaN();
        entry.user = sum ? static_cast<double>(ticks[0]) / totalTicks : nan;
        entry.kernel = sum ? static_cast<double>(ticks[1]) / totalTicks : nan;
        entry.idle = sum ? static_cast<double>(ticks[2]) / totalTicks : nan;
        entry.nice = sum ? static_cast<double>(ticks[3]) / totalTicks : nan;
        std::copy_n(line->counters, 4, entry.oldLoad);
    }
    return mCPUInfoCluster;
}

} // namespace clockglance
