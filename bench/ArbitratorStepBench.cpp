// One arbitration step with 16 clients, idle and with a new colour bitmap
// from each, timed beside a plain copy of one colour frame in the same run
// (the sides alternate round by round). Reported in microseconds at p50 and
// p99, with the idle step's share of the 15 ms period, the busy step's ratio
// to the copy, and the allocations of the timed steps. The goals: idle under
// 1 % of the period, busy within 3x the copy, no allocation.
//
// The device runs on the simulated colour plug-in with device access off, so
// the step's own work is timed, not the plug-in's.

#include "LastingApplication.h"
#include "Percentiles.h"
#include "EDMVistrelLayerAPI/VistrelInterface.h"
#include "FunctionTable/EDMFunctionTable.h"
#include "Server/QVArbitrator.h"
#include "Server/QVLCDDevice.h"
#include "Server/QVResults.h"
#include "UIController/QVUIController.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <memory>
#include <new>
#include <vector>

namespace {

thread_local bool t_counting = false;
std::atomic<size_t> g_allocations {0};

} // namespace

void* operator new(std::size_t size)
{
    if (t_counting)
        ++g_allocations;
    if (void* memory = std::malloc(size == 0 ? 1 : size))
        return memory;
    throw std::bad_alloc();
}
void operator delete(void* memory) noexcept
{
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept
{
    std::free(memory);
}

namespace {

void EnsureApplication()
{
    ensureLastingApplication<QGuiApplication>("arbitrator_step_bench");
}

class Owner : public QVListener {
public:
    ~Owner() override { StopListening(); }
    int CompletionRoutine(int32_t, int32_t, intptr_t, void*) override { return 1; }
};

void BM_ArbitratorStep(benchmark::State& state)
{
    EnsureApplication();
    QTemporaryDir folder;
    QFile::copy(SUITE_BENCH_COLOR_PLUGIN, folder.filePath("colour.so"));
    EDMInit(folder.path().toLocal8Bit().constData());
    void* plugIn = ::dlopen(EDMVistrelRegistry().PlugInPath("30").c_str(), RTLD_NOW | RTLD_NOLOAD);
    auto attach = reinterpret_cast<uint32_t (*)(uint16_t, uint16_t)>(::dlsym(plugIn, "EDMTestAttach"));
    auto waitIdle = reinterpret_cast<void (*)()>(::dlsym(plugIn, "EDMTestWaitIdle"));
    EDMSetupForVistrel([](Device, void*) {}, nullptr);
    const uint32_t id = attach(0x1111, 0x3333);
    waitIdle();

    QVUIController ui;
    std::atomic<double> clock {1000};
    QVArbitrator::Options options;
    options.clock = [&clock] { return clock.load(); };
    options.ui = &ui;
    options.stepInterval = std::chrono::milliseconds(0);
    QVArbitrator* arbitrator = nullptr;
    auto device = std::make_unique<QVLCDDevice>(id, QVLCDKind::kColor, [&](QVLCDDevice& made) {
        auto real = std::make_unique<QVArbitrator>(made, options);
        arbitrator = real.get();
        return std::unique_ptr<IArbitrator>(std::move(real));
    });
    device->DontAccessExternalDevice(true);

    constexpr int kClients = 16;
    std::vector<std::unique_ptr<Owner>> owners;
    std::vector<QVProxyLCD*> proxies;
    std::vector<uint8_t> bitmap(QVLCDKind::kColorBitmapBytes, 0x60);
    const uint32_t format = QVLCDKind::kColorFormat;
    std::memcpy(bitmap.data(), &format, sizeof format);
    for (int i = 0; i < kClients; ++i) {
        owners.push_back(std::make_unique<Owner>());
        proxies.push_back(device->CreateProxyLCDForDevice(owners.back().get()));
        proxies.back()->SetEnabledState(true);
        proxies.back()->SetBitmapAsynchronous(bitmap.data(), bitmap.size(), 64 + 64 * (i % 3));
    }
    std::vector<uint8_t> copy(bitmap.size());

    using Clock = std::chrono::steady_clock;
    auto micros = [](Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); };
    std::vector<double> idle, busy, copies;
    size_t allocations = 0;
    double now = 1000;
    int round = 0;
    for (auto _ : state) {
        const bool warmingUp = ++round <= 400; // the holders' lists grow to their size
        // Busy: every client hands in a new bitmap, then one step.
        for (QVProxyLCD* proxy : proxies)
            proxy->SetBitmapAsynchronous(bitmap.data(), bitmap.size(), proxy->GetPriority());
        now += 8;
        clock = now;
        g_allocations = 0;
        t_counting = true;
        auto start = Clock::now();
        arbitrator->TimeOutHappened();
        busy.push_back(micros(Clock::now() - start));

        // Idle: nothing new, within the slot.
        clock = now + 0.015;
        start = Clock::now();
        arbitrator->TimeOutHappened();
        idle.push_back(micros(Clock::now() - start));
        t_counting = false;
        if (!warmingUp)
            allocations += g_allocations;

        start = Clock::now();
        std::memcpy(copy.data(), bitmap.data(), bitmap.size());
        benchmark::DoNotOptimize(copy.data());
        copies.push_back(micros(Clock::now() - start));
    }
    const double idleP99 = Percentile(idle, 0.99);
    state.counters["idle_p50_us"] = Percentile(idle, 0.5);
    state.counters["idle_p99_us"] = idleP99;
    state.counters["busy_p50_us"] = Percentile(busy, 0.5);
    state.counters["busy_p99_us"] = Percentile(busy, 0.99);
    state.counters["copy_p50_us"] = Percentile(copies, 0.5);
    state.counters["copy_p99_us"] = Percentile(copies, 0.99);
    state.counters["idle_share_of_period_pct"] = Percentile(idle, 0.5) / 15000.0 * 100.0;
    state.counters["busy_to_copy_p50"] = Percentile(busy, 0.5) / Percentile(copies, 0.5);
    state.counters["allocations_after_warm_up"] = static_cast<double>(allocations);

    device.reset();
    owners.clear();
    EDMDeIntialize();
}

} // namespace

BENCHMARK(BM_ArbitratorStep)->Iterations(2000)->Unit(benchmark::kMicrosecond);
