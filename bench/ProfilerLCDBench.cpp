// The profiler's LCD work on the main thread, against the fake LCD link,
// each side by side with its floor, alternating (A B B A) in one run; p50
// and p99 in microseconds are the counters.
// - The LCD tick, on an idle machine and with every core kept busy by other
//   processes: one update with both activation pages shown and unchanged
//   since the last tick (nothing drawn or sent), one with both pages changed
//   (each drawn and sent to its LCD, as every tick with a page up was
//   before unchanged pages were skipped), beside one with no page up (the
//   floor). Goal: p99 under 4 ms, so that P-keys handled on the same thread
//   keep their latency.
// - The script's output: one more LCD message handled and both pages drawn
//   and sent with 8 KiB of text already shown, beside the same with a short
//   text shown. Goal: p99 under 5 ms.
#include "FakeLcd.h"

#include "LCDUI/CQVDCoreLCD.h"
#include "LCDUI/CScriptLCD.h"

#include "Model/Interface/CQVD_NotificationDispatcher.h"
#include "Model/Interface/NotificationIds.h"
#include "Model/Interface/ScriptLCDRecord.h"
#include "ProfileMgr/CAssignmentFactory.h"
#include "ProfileMgr/CEventFactory.h"
#include "ProfileMgr/CMacroFactory.h"
#include "ProfileMgr/CProfileFactory.h"
#include "Utilities/ProfilerIdentity.h"
#include "WidgetClock.h"

#include "BusyCores.h"
#include "LastingApplication.h"
#include "LoadAverage.h"
#include "Percentiles.h"

#include "platform/StringTable.h"
#include "platform/UserDefaults.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

void ensureApplication()
{
    ensureLastingApplication<QGuiApplication>("profiler_lcd_bench");
    platform::StringTable::setMainTable(platform::StringTable::load(kProfilerProgramName));
}

void ProfilerLCDTick(benchmark::State& state)
{
    ensureApplication();
    FakeLcd lcd;
    ManualWidgetClock clock(1000);
    CAssignmentFactory assignments;
    CEventFactory events;
    CMacroFactory macros;
    CProfileFactory profiles;
    profiles.BeginConstruction();
    profiles.GenerateSID();
    profiles.SetName(QStringLiteral("Arena Deathmatch"));
    profiles.SetTarget(QStringLiteral("/usr/games/arena"));
    IQVD_Profile* profile = profiles.GetProduct();

    platform::UserDefaults settings{QString()};
    ZKLCDHost host;
    host.settings = &settings;
    CQVDCoreLCD pages(std::move(host));
    pages.Initialize();
    pages.OnLCDUpdate();
    CQVD_NotificationDispatcher& bus = *CQVD_NotificationDispatcher::GetInstance();
    const int32_t mono = lcd.device(lcd.connection(0).handle, kFakeLcdMono);
    const int32_t colour = lcd.device(lcd.connection(0).handle, kFakeLcdColor);
    if (mono < 0 || colour < 0) {
        state.SkipWithError("the LCDs did not open");
        return;
    }

    const double loadAverage = LoadAverage();
    std::optional<BusyCores> load;
    if (state.range(0) != 0)
        load.emplace();

    enum Side { kUnchanged, kChanged, kIdle, kSides };
    std::vector<double> samples[kSides];
    bool renamed = false;
    const auto side = [&](Side which) {
        bus.SendNotification(NOTIFY_PROFILE_ACTIVATED, nullptr, which == kIdle ? nullptr : profile);
        // Settles: the pages shown, drawn and sent once, or the outputs idle.
        pages.OnLCDUpdate();
        if (which == kChanged) {
            // Another name than the profile's, which the activation put back.
            renamed = !renamed;
            const QString name = renamed ? QStringLiteral("Arena Deathmatch II") : QStringLiteral("Arena Deathmatch III");
            pages.MonoActivation().SetActivateProfileName(name, false);
            pages.ColorActivation().SetActivateProfileName(name, false);
        }
        lcd.link().bitmaps.clear();
        clock.advance(25);
        const auto start = Clock::now();
        pages.OnLCDUpdate();
        samples[which].push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        const size_t expected = which == kChanged ? 1 : 0;
        if (lcd.SentCount(mono) != expected || lcd.SentCount(colour) != expected)
            state.SkipWithError("the pages were not sent as expected");
    };
    // Each side first, middle and last in turn.
    static constexpr Side orders[3][kSides] = {
        {kUnchanged, kChanged, kIdle}, {kIdle, kUnchanged, kChanged}, {kChanged, kIdle, kUnchanged}};
    size_t turn = 0;
    for (auto _ : state) {
        for (const Side which : orders[turn++ % 3])
            side(which);
    }
    load.reset();
    pages.Shutdown();
    profiles.Destroy(profile);
    state.counters["unchanged_p50_us"] = Percentile(samples[kUnchanged], 0.50);
    state.counters["unchanged_p99_us"] = Percentile(samples[kUnchanged], 0.99);
    state.counters["changed_p50_us"] = Percentile(samples[kChanged], 0.50);
    state.counters["changed_p99_us"] = Percentile(samples[kChanged], 0.99);
    state.counters["idle_p50_us"] = Percentile(samples[kIdle], 0.50);
    state.counters["idle_p99_us"] = Percentile(samples[kIdle], 0.99);
    state.counters["load_average"] = loadAverage;
    state.counters["samples"] = static_cast<double>(samples[kUnchanged].size());
}

QVD_SCRIPT_OUTPUT_LCD lcdMessage(const QString& text)
{
    QVD_SCRIPT_OUTPUT_LCD record{};
    std::memcpy(record.text, text.utf16(), static_cast<size_t>(std::min<qsizetype>(text.size(), 511)) * 2);
    record.duration = 60000;
    return record;
}

void ScriptLCDMessage(benchmark::State& state)
{
    ensureApplication();
    FakeLcd lcd;
    ManualWidgetClock clock(1000);
    platform::UserDefaults settings{QString()};
    // Two script outputs, one per side, each with its own connection.
    CScriptLCD large(&settings);
    CScriptLCD small(&settings);
    large.Initialize();
    small.Initialize();
    large.OnLCDUpdate();
    small.OnLCDUpdate();
    // 8 KiB of script output: lines of 64 characters.
    const QString line = QString(63, QLatin1Char('x')) + QLatin1Char('\n');
    while (large.GetText().size() + line.size() <= CScriptLCD::kKeptText)
        large.OnLCDMessage(lcdMessage(line));
    small.OnLCDMessage(lcdMessage(QStringLiteral("Hello\n")));
    large.OnLCDUpdate();
    small.OnLCDUpdate();
    const QVD_SCRIPT_OUTPUT_LCD next = lcdMessage(QStringLiteral("Score 1234\n"));

    std::vector<double> samples[2];
    const auto side = [&](int which) {
        CScriptLCD& script = which == 0 ? large : small;
        lcd.link().bitmaps.clear();
        clock.advance(25);
        const auto start = Clock::now();
        script.OnLCDMessage(next);
        script.OnLCDUpdate();
        samples[which].push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        if (lcd.link().bitmaps.size() != 2)
            state.SkipWithError("the pages were not sent");
        if (which == 1)
            small.ClearLCD();
        if (which == 1)
            small.OnLCDMessage(lcdMessage(QStringLiteral("Hello\n")));
    };
    size_t turn = 0;
    for (auto _ : state) {
        if (turn++ % 2 == 0) {
            side(0);
            side(1);
        } else {
            side(1);
            side(0);
        }
    }
    state.counters["large_p50_us"] = Percentile(samples[0], 0.50);
    state.counters["large_p99_us"] = Percentile(samples[0], 0.99);
    state.counters["small_p50_us"] = Percentile(samples[1], 0.50);
    state.counters["small_p99_us"] = Percentile(samples[1], 0.99);
    state.counters["samples"] = static_cast<double>(samples[0].size());
}

} // namespace

BENCHMARK(ProfilerLCDTick)->Unit(benchmark::kMicrosecond)->Iterations(1000)->ArgName("loaded")->Arg(0)->Arg(1);
BENCHMARK(ScriptLCDMessage)->Unit(benchmark::kMicrosecond)->Iterations(500);
