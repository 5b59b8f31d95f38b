// The profiler's LCD work on the main thread, against the fake LCD link,
// each side by side with its floor, alternating (A B B A) in one run; p50
// and p99 in microseconds are the counters.
// - The LCD tick: one update with both activation pages shown (each page
//   drawn and sent to its LCD) beside one with no page up (nothing drawn or
//   sent). Goal: p99 under 4 ms, so that P-keys handled on the same thread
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

#include "LastingApplication.h"
#include "Percentiles.h"

#include "platform/StringTable.h"
#include "platform/UserDefaults.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>

#include <algorithm>
#include <chrono>
#include <cstring>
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

    std::vector<double> samples[2];
    // Side 0: both activation pages up; side 1: nothing shown.
    const auto side = [&](int which) {
        bus.SendNotification(NOTIFY_PROFILE_ACTIVATED, nullptr, which == 0 ? profile : nullptr);
        // Settles: the pages shown (and drawn once) or the outputs idle.
        pages.OnLCDUpdate();
        lcd.link().bitmaps.clear();
        clock.advance(25);
        const auto start = Clock::now();
        pages.OnLCDUpdate();
        samples[which].push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        if ((which == 0) != (lcd.SentCount(mono) == 1 && lcd.SentCount(colour) == 1))
            state.SkipWithError("the pages were not sent as expected");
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
    pages.Shutdown();
    profiles.Destroy(profile);
    state.counters["shown_p50_us"] = Percentile(samples[0], 0.50);
    state.counters["shown_p99_us"] = Percentile(samples[0], 0.99);
    state.counters["idle_p50_us"] = Percentile(samples[1], 0.50);
    state.counters["idle_p99_us"] = Percentile(samples[1], 0.99);
    state.counters["samples"] = static_cast<double>(samples[0].size());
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

BENCHMARK(ProfilerLCDTick)->Unit(benchmark::kMicrosecond)->Iterations(1000);
BENCHMARK(ScriptLCDMessage)->Unit(benchmark::kMicrosecond)->Iterations(500);
