/*
 * Checks how PerformanceSampler turns the counters in proc/stat and proc/meminfo into load and
 * memory fractions. ProcFixture gives a test its own root folder with chosen file contents. CPU
 * figures come from the difference between two readings, so those tests write stat, take a
 * baseline, write changed counters and read again; memory needs one reading. The last test uses
 * the live machine and so checks a count and ranges.
 */
#include "PerformanceSampling.h"

#include "TestHome.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <cmath>

using clockglance::PerformanceSampler;

namespace {

// A /proc folder of its own under a fresh root.
class ProcFixture {
public:
    explicit ProcFixture(const QString& name) : m_root(testsupport::homeFolder() + "/" + name)
    {
        // QFile creates no folders, so this one must exist before write() opens a file in it.
        QDir().mkpath(m_root + "/proc");
    }
    const QString& root() const { return m_root; }
    void write(const char* file, const QByteArray& text)
    {
        QFile out(m_root + "/proc/" + file);
        // A failed ASSERT leaves write() alone; the calling test carries on.
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(text);
    }
    // user nice system idle iowait irq softirq steal for the total and each
    // processor.
    void stat(const QList<QByteArray>& lines)
    {
        QByteArray text;
        for (const QByteArray& line : lines)
            text += line + "\n";
        // The lines after the processors check that the sampler does not take them for counters.
        write("stat", text + "intr 1 2 3\nctxt 5\n");
    }

private:
    QString m_root;
};

} // namespace

TEST(PerformanceSampling, WholeMachineLoad)
{
    ProcFixture proc("load");
    PerformanceSampler sampler(proc.root());
    proc.stat({"cpu  100 0 50 200 50 0 0 0"});
    // Sets the baseline; the result is of no interest.
    sampler.cpuLoad();
    // 1000 ticks more, 250 of them idle (200 idle + 50 iowait).
    proc.stat({"cpu  600 50 150 400 100 50 50 0"});
    EXPECT_FLOAT_EQ(sampler.cpuLoad(), 0.75f);
    EXPECT_FLOAT_EQ(sampler.cpuLoad(), 1.0f); // no ticks
    proc.stat({"cpu  600 50 150 390 100 50 50 0"}); // idle went back
    EXPECT_FLOAT_EQ(sampler.cpuLoad(), 1.0f);
    proc.write("stat", "garbage\n");
    EXPECT_FLOAT_EQ(sampler.cpuLoad(), -1.0f);
    // The fixture never creates this root, so stat cannot be opened, which gives the same -1 as
    // unreadable text.
    EXPECT_FLOAT_EQ(PerformanceSampler(proc.root() + "/nowhere").cpuLoad(), -1.0f);
}

TEST(PerformanceSampling, MemoryInUse)
{
    ProcFixture proc("memory");
    proc.write("meminfo", "MemTotal:       8388608 kB\nMemFree:        4194304 kB\nMemAvailable: 5000000 kB\n"
                          "Active:         1 kB\nInactive:       2097152 kB\n");
    // Free and inactive memory count as unused: 4194304 + 2097152 = 6291456 of 8388608 kB, leaving
    // 0.25 in use. MemAvailable must not enter into it, as it would give about 0.40.
    EXPECT_FLOAT_EQ(PerformanceSampler(proc.root()).realMemoryInUse(), 0.25f);
    proc.write("meminfo", "MemTotal: 0 kB\nMemFree: 0 kB\nInactive: 0 kB\n");
    EXPECT_FLOAT_EQ(PerformanceSampler(proc.root()).realMemoryInUse(), 0.0f);
    // With the free and inactive figures absent the answer is 0, not a full 1.
    proc.write("meminfo", "MemTotal: 100 kB\n");
    EXPECT_FLOAT_EQ(PerformanceSampler(proc.root()).realMemoryInUse(), 0.0f);
}

TEST(PerformanceSampling, PerProcessorShares)
{
    ProcFixture proc("processors");
    const QByteArray wrap = QByteArray::number((1ull << 32) - 16);
    proc.stat({"cpu  0 0 0 0 0 0 0 0", "cpu0 100 0 100 " + wrap + " 0 0 0 0", "cpu1 10 10 10 10 5 0 0 0",
               "cpu2 1 1 1 1 0 0 0 0"});
    PerformanceSampler sampler(proc.root());
    sampler.initialiseCPULoadInfo();
    ASSERT_EQ(sampler.mNoofCPUs, 3u);
    // cpu0: 32 idle ticks across the 32-bit boundary and 32 user ticks;
    // cpu1: its iowait went back (counts 0), 10 user ticks; cpu2: no ticks.
    const QByteArray after = QByteArray::number((1ull << 32) + 16);
    proc.stat({"cpu  0 0 0 0 0 0 0 0", "cpu0 132 0 100 " + after + " 0 0 0 0", "cpu1 20 10 10 10 0 0 0 0",
               "cpu2 1 1 1 1 0 0 0 0"});
    const auto& entries = sampler.getCPULoadInfo();
    // Fatal, because the indexing below would run past a shorter list.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_DOUBLE_EQ(entries[0].idle, 0.5);
    EXPECT_DOUBLE_EQ(entries[0].user, 0.5);
    EXPECT_DOUBLE_EQ(entries[1].user, 1.0);
    EXPECT_DOUBLE_EQ(entries[1].idle, 0.0);
    // No ticks means 0 / 0; NaN equals nothing, itself included, so it needs isnan.
    EXPECT_TRUE(std::isnan(entries[2].idle));
}

TEST(PerformanceSampling, SimulationShowsSixteenProcessors)
{
    ProcFixture proc("simulate");
    proc.stat({"cpu  0 0 0 0 0 0 0 0", "cpu0 10 0 0 10 0 0 0 0", "cpu1 0 0 0 10 0 0 0 0"});
    PerformanceSampler sampler(proc.root());
    sampler.mShouldSimulate = true;
    sampler.initialiseSimulatedCPULoadInfo();
    proc.stat({"cpu  0 0 0 0 0 0 0 0", "cpu0 20 0 0 40 0 0 0 0", "cpu1 0 0 0 20 0 0 0 0"});
    const auto& entries = sampler.getCPULoadInfo();
    ASSERT_EQ(entries.size(), 16u);
    EXPECT_EQ(sampler.mNoofCPUs, 16u);
    EXPECT_DOUBLE_EQ(entries[1].idle, 1.0);
    for (size_t i = 2; i < 16; ++i)
        EXPECT_DOUBLE_EQ(entries[i].idle, entries[0].idle) << i;
    // cpu0 gained 10 user and 30 idle ticks, 30 / 40; entries 2 to 15 repeat it, while entry 1
    // keeps cpu1's own share.
    EXPECT_DOUBLE_EQ(entries[0].idle, 0.75);
}

TEST(PerformanceSampling, LiveProcReadsEveryOnlineProcessor)
{
    PerformanceSampler sampler;
    sampler.initialiseCPULoadInfo();
    EXPECT_EQ(sampler.entries().size(), static_cast<size_t>(sysconf(_SC_NPROCESSORS_ONLN)));
    const float load = sampler.cpuLoad();
    // Also rules out the -1 of a failed reading.
    EXPECT_GE(load, 0.0f);
    EXPECT_LE(load, 1.0f);
    const float memory = sampler.realMemoryInUse();
    EXPECT_GT(memory, 0.0f);
    EXPECT_LT(memory, 1.0f);
}
