// The Vireo keyboard's colour frame built from a host bitmap (307,204
// bytes in, 154,112 out, in a packet of its own as each call makes it),
// timed beside a plain copy of the bitmap's bytes in the same run; the
// sides alternate frame by frame. Reported in microseconds at p50 and p99,
// with the build's ratio to the copy, and the build's thread CPU time (on a
// loaded machine the wall-clock p99 mostly shows the scheduler). The goal:
// under 2 ms a frame.

#include "Percentiles.h"
#include "VireoColorFrame.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <cstring>
#include <vector>

namespace {

double ThreadCpuMicros()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

void BM_VireoColourFrame(benchmark::State& state)
{
    // A bitmap whose pixels all differ a little, so no branch is favoured.
    std::vector<uint8_t> bitmap(kVireoHostBitmapBytes);
    for (size_t at = 0; at < bitmap.size(); ++at)
        bitmap[at] = static_cast<uint8_t>(at * 7 + at / 1280);
    std::vector<uint8_t> copy(bitmap.size());

    using Clock = std::chrono::steady_clock;
    auto micros = [](Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); };
    std::vector<double> builds, buildCpu, copies;
    bool invert = false;
    for (auto _ : state) {
        const double cpuStart = ThreadCpuMicros();
        auto start = Clock::now();
        std::vector<uint8_t> packet(kVireoFrameBytes);
        PrepareBitmap(bitmap.data(), invert, packet.data());
        benchmark::DoNotOptimize(packet.data());
        builds.push_back(micros(Clock::now() - start));
        buildCpu.push_back(ThreadCpuMicros() - cpuStart);

        start = Clock::now();
        std::memcpy(copy.data(), bitmap.data(), bitmap.size());
        benchmark::DoNotOptimize(copy.data());
        copies.push_back(micros(Clock::now() - start));
        invert = !invert;
    }
    state.counters["build_p50_us"] = Percentile(builds, 0.5);
    state.counters["build_p99_us"] = Percentile(builds, 0.99);
    state.counters["build_cpu_p50_us"] = Percentile(buildCpu, 0.5);
    state.counters["build_cpu_p99_us"] = Percentile(buildCpu, 0.99);
    state.counters["copy_p50_us"] = Percentile(copies, 0.5);
    state.counters["copy_p99_us"] = Percentile(copies, 0.99);
    state.counters["build_to_copy_p50"] = Percentile(builds, 0.5) / Percentile(copies, 0.5);
    state.counters["build_p99_under_2ms"] = Percentile(builds, 0.99) < 2000.0 ? 1 : 0;
}

} // namespace

BENCHMARK(BM_VireoColourFrame)->Iterations(2000)->Unit(benchmark::kMicrosecond);
