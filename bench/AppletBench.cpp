// The applets' speed goals, each side by side with a baseline in the same
// run (the two alternate A B B A), reported as p50 and p99 in microseconds:
//
// - soft-button road: the client library's callback to OnLCDButtonDown on
//   the main thread, through the queue and the soft-button thread, beside a
//   bare queued call to the main thread;
// - Clockglance's colour tick (background copied, three hands) beside the
//   tick that rebuilds the background first;
// - one /proc sample of the performance monitor beside reading the two
//   files alone.

#include "ClockRendering.h"
#include "PerformanceSampling.h"
#include "SoftButtonHost.h"

#include "LastingApplication.h"
#include "Percentiles.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QObject>

#include <chrono>
#include <functional>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

void ensureApplication()
{
    ensureLastingApplication<QCoreApplication>("applet_bench");
}

// Runs the two sides alternately, one sample each per iteration.
void sideBySide(benchmark::State& state, const char* first, const std::function<void()>& a, const char* second,
                const std::function<void()>& b)
{
    std::vector<double> aSamples, bSamples;
    const auto timed = [](const std::function<void()>& side, std::vector<double>& samples) {
        const auto start = Clock::now();
        side();
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    };
    size_t turn = 0;
    for (auto _ : state) {
        if (turn++ % 2 == 0) {
            timed(a, aSamples);
            timed(b, bSamples);
        } else {
            timed(b, bSamples);
            timed(a, aSamples);
        }
    }
    const double aP50 = Percentile(aSamples, 0.50), aP99 = Percentile(aSamples, 0.99);
    const double bP50 = Percentile(bSamples, 0.50), bP99 = Percentile(bSamples, 0.99);
    state.counters[std::string(first) + "_p50_us"] = aP50;
    state.counters[std::string(first) + "_p99_us"] = aP99;
    state.counters[std::string(second) + "_p50_us"] = bP50;
    state.counters[std::string(second) + "_p99_us"] = bP99;
    state.counters["ratio_p50"] = bP50 > 0 ? aP50 / bP50 : 0;
    state.counters["samples"] = static_cast<double>(aSamples.size());
}

class CountingHost : public SoftButtonHost {
public:
    int downs = 0;
    ~CountingHost() override { StopSoftButtonQueue(); }

protected:
    void OnLCDButtonDown(int) override { ++downs; }
    void OnLCDButtonUp(int) override {}
};

template <typename Condition>
void spinUntil(Condition condition)
{
    while (!condition())
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void BM_SoftButtonRoad(benchmark::State& state)
{
    ensureApplication();
    CountingHost host;
    host.StartSoftButtonQueue();
    const qvLcdSoftbuttonsChangedContext context = host.SoftButtonContext();
    QObject mainThread;
    int bareCalls = 0;
    sideBySide(
        state, "callback_to_button_down",
        [&] {
            const int before = host.downs;
            context.callback(7, 0x1, context.context); // a monochrome button
            spinUntil([&] { return host.downs > before; });
            // The release, untimed in effect: it reaches the host before
            // the next press.
            context.callback(7, 0, context.context);
            spinUntil([&] { return host.ButtonQueue()->IsQueueEmpty(); });
        },
        "bare_queued_call",
        [&] {
            const int before = bareCalls;
            QMetaObject::invokeMethod(&mainThread, [&] { ++bareCalls; }, Qt::QueuedConnection);
            spinUntil([&] { return bareCalls > before; });
        });
}

void BM_ClockglanceColourTick(benchmark::State& state)
{
    QImage backdrop(320, 240, QImage::Format_ARGB32_Premultiplied);
    backdrop.fill(Qt::darkBlue);
    QImage frame(210, 210, QImage::Format_ARGB32_Premultiplied);
    frame.fill(Qt::lightGray);
    QImage header(320, 30, QImage::Format_ARGB32_Premultiplied);
    header.fill(Qt::darkCyan);
    QImage icon(24, 24, QImage::Format_ARGB32_Premultiplied);
    icon.fill(Qt::white);
    QImage background, clock;
    clockglance::drawClockBackground(background, backdrop, frame, header, icon);
    float seconds = 0;
    const auto tick = [&] {
        seconds += 0.15f;
        clockglance::drawColorClock(clock, background, true, {10, 8, static_cast<int>(seconds) % 60, seconds});
        benchmark::DoNotOptimize(clock.constBits());
    };
    sideBySide(state, "tick", tick, "tick_with_background_rebuild", [&] {
        clockglance::drawClockBackground(background, backdrop, frame, header, icon);
        tick();
    });
}

void BM_PerformanceSample(benchmark::State& state)
{
    clockglance::PerformanceSampler sampler;
    sampler.initialiseCPULoadInfo();
    sideBySide(
        state, "sample",
        [&] {
            benchmark::DoNotOptimize(sampler.cpuLoad());
            benchmark::DoNotOptimize(sampler.realMemoryInUse());
            benchmark::DoNotOptimize(sampler.getCPULoadInfo().size());
        },
        "read_files_only",
        [&] {
            for (const char* path : {"/proc/stat", "/proc/stat", "/proc/meminfo"}) {
                QFile file(QString::fromLatin1(path));
                if (file.open(QIODevice::ReadOnly))
                    benchmark::DoNotOptimize(file.read(1 << 20).size());
            }
        });
}

} // namespace

BENCHMARK(BM_SoftButtonRoad)->Unit(benchmark::kMicrosecond)->Iterations(5000);
BENCHMARK(BM_ClockglanceColourTick)->Unit(benchmark::kMicrosecond)->Iterations(500);
BENCHMARK(BM_PerformanceSample)->Unit(benchmark::kMicrosecond)->Iterations(2000);
