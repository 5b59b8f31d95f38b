// How well the playback manager keeps a macro's timing. A one-shot macro of
// 100 steps with 10 ms delays (a key event before each delay and one after
// the last) plays on the manager's own timer thread, alone or with 19 more
// such macros started at the same tick, and every posted event is compared
// with its planned time: the start plus the sum of the delays before it.
// The time of an event is taken when the poster's call returns.
//
// Iterations alternate between a quiet machine and one whose every core the
// benchmark keeps busy with spinning threads of normal priority (started
// before the macros, stopped after them). Goals: the 99th percentile of the
// steps' errors under 1 ms quiet and 2 ms loaded; the last event within 1 ms
// of its planned 1,000 ms in both. The label says which scheduling the timer
// thread got.
//
// Events go to a poster that only notes the time (the desktop is left
// alone); SUITE_BENCH_POST_TO_X=1 posts them through XTest on $DISPLAY as
// well (every key as F19).

#include "BusyCores.h"
#include "KeyTimingPoster.h"

#include "Model/Interface/IQVD_Event.h"
#include "Model/Interface/IQVD_Profile.h"
#include "Model/Shared/CKeyboardModel.h"
#include "ProfileMgr/CAssignmentFactory.h"
#include "ProfileMgr/CEventFactory.h"
#include "ProfileMgr/CMacroFactory.h"
#include "ProfileMgr/Playback/CMacroPlayStateFactory.h"
#include "ProfileMgr/Playback/CPlaybackMgr.h"
#include "ProfileMgr/CProfileFactory.h"
#include "ProfileMgr/Playback/PlaybackServices.h"
#include "Utilities/TickCount.h"

#include "platform/input/XTestEventPoster.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSteps = 100;
constexpr int kDelayMs = 10;
constexpr int kEvents = kSteps + 1;
constexpr int kMaxMacros = 20;
constexpr int kPassesPerSide = 5;

// Notes when each key event of each macro has been posted; macro n posts key
// code n.
class TimingPoster final : public KeyTimingPoster {
public:
    using KeyTimingPoster::KeyTimingPoster;

    void Reset()
    {
        for (auto& count : m_counts)
            count = 0;
    }
    int Count(int macro) const { return m_counts[static_cast<std::size_t>(macro)].load(); }
    Clock::time_point At(int macro, int n) const
    {
        return m_times[static_cast<std::size_t>(macro)][static_cast<std::size_t>(n)];
    }

private:
    void NoteKey(int code, bool) override
    {
        const auto now = Clock::now();
        if (code < 0 || code >= kMaxMacros)
            return;
        auto& count = m_counts[static_cast<std::size_t>(code)];
        const int n = count.load();
        if (n < kEvents) {
            m_times[static_cast<std::size_t>(code)][static_cast<std::size_t>(n)] = now;
            count = n + 1;
        }
    }

    std::array<std::array<Clock::time_point, kEvents>, kMaxMacros> m_times{};
    std::array<std::atomic<int>, kMaxMacros> m_counts{};
};

IQVD_Event* MakeEvent(CEventFactory& events, IQVD_Event::EVENT_TYPE type, std::int32_t value)
{
    events.BeginConstruction();
    events.SetEventType(type);
    if (type == IQVD_Event::ET_DELAY)
        events.SetDelay(static_cast<std::uint32_t>(value));
    else
        events.SetScanCode(value);
    return events.GetProduct();
}

IQVD_Macro* MakeMacro(CMacroFactory& macros, CEventFactory& events, int keyCode)
{
    macros.BeginConstruction();
    macros.SetMacroFamily(QVDM_MULTI_KEY);
    macros.GenerateSID();
    for (int step = 0; step < kSteps; ++step) {
        macros.AddEvent(MakeEvent(events, step % 2 == 0 ? IQVD_Event::ET_KEYDOWN : IQVD_Event::ET_KEYUP, keyCode));
        macros.AddEvent(MakeEvent(events, IQVD_Event::ET_DELAY, kDelayMs));
    }
    macros.AddEvent(MakeEvent(events, IQVD_Event::ET_KEYUP, keyCode));
    return macros.GetProduct();
}

double Milliseconds(Clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

struct Errors
{
    std::vector<double> steps;
    std::vector<double> ends;

    void Report(benchmark::State& state, const std::string& side)
    {
        if (steps.empty() || ends.empty())
            return;
        std::sort(steps.begin(), steps.end());
        const auto at = [&](std::size_t percent) { return steps[std::min(steps.size() - 1, steps.size() * percent / 100)]; };
        state.counters[side + "_p50_step_ms"] = at(50);
        state.counters[side + "_p99_step_ms"] = at(99);
        state.counters[side + "_max_step_ms"] = steps.back();
        state.counters[side + "_worst_end_ms"]
            = *std::max_element(ends.begin(), ends.end(), [](double a, double b) { return std::abs(a) < std::abs(b); });
    }
};

void BM_HundredStepsWithTenMillisecondDelays(benchmark::State& state)
{
    const int macroCount = static_cast<int>(state.range(0));
    int argc = 1;
    char name[] = "input_scheduling_bench";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);

    CAssignmentFactory assignments;
    CEventFactory events;
    CMacroFactory macros;
    CProfileFactory profiles;
    CMacroPlayStateFactory playStates;

    std::unique_ptr<platform::input::EventPoster> inner;
    if (std::getenv("SUITE_BENCH_POST_TO_X"))
        inner = platform::input::XTestEventPoster::open();
    auto poster = std::make_shared<TimingPoster>(std::move(inner));
    PlaybackServices::SetPoster(poster);

    profiles.BeginConstruction();
    profiles.GenerateSID();
    profiles.SetName(QStringLiteral("Timing"));
    IQVD_Profile* profile = profiles.GetProduct();

    // Eighteen P-keys in M1, the rest in M2: every macro plays on its own.
    CKeyboardModel keyboard;
    keyboard.Initialize();
    std::vector<IQVD_Assignment*> keys;
    for (int n = 0; n < macroCount; ++n) {
        IQVD_GameKey* key = keyboard.GetGameKeyByNo(n % 18);
        const auto shift = static_cast<GAMEKEY_SHIFTSTATE>(GAMEKEYSHIFTSTATE_M1 + n / 18);
        profile->SetAssignment(key, shift, MakeMacro(macros, events, n), QVDAF_KEYBOARD);
        keys.push_back(profile->GetAssignment(key, shift, QVDAF_KEYBOARD));
        keys.back()->SetPlayMode(QVDAPM_ONESHOT);
    }

    int device = 0;
    CPlaybackMgr manager;
    manager.SetDeviceFamily([](void*) { return QVDAF_KEYBOARD; });
    manager.Initialize();

    Errors quiet, loaded;
    int pass = 0;
    int restarts = 0;
    for (auto _ : state) {
        const bool busy = pass++ % 2 == 1;
        std::optional<BusyCores> load;
        if (busy)
            load.emplace();
        std::uint32_t start = 0;
        for (;;) {
            poster->Reset();
            // Start right after the tick count moves on, so that every play
            // state starts at the tick read here.
            start = TickCount();
            while (TickCount() == start) {
            }
            start = TickCount();
            for (IQVD_Assignment* assignment : keys) {
                manager.StartMacro(&device, profile, assignment);
                manager.StopMacro(&device, profile, assignment);
            }
            if (TickCount() == start)
                break;
            // Preempted while starting them: some started a tick later.
            manager.AbortAllPlayStates();
            ++restarts;
        }
        while (manager.PlayingCount() != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // The last batch may still be on its way through the poster.
        for (int n = 0; n < macroCount; ++n) {
            for (int wait = 0; poster->Count(n) != kEvents && wait < 200; ++wait)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        load.reset();

        Errors& side = busy ? loaded : quiet;
        const auto planned = TickCountTime(start);
        for (int n = 0; n < macroCount; ++n) {
            if (poster->Count(n) != kEvents) {
                state.SkipWithError("a macro did not post all its events");
                break;
            }
            for (int step = 0; step < kEvents; ++step)
                side.steps.push_back(
                    Milliseconds(poster->At(n, step) - (planned + std::chrono::milliseconds(step * kDelayMs))));
            side.ends.push_back(side.steps.back());
        }
    }
    manager.AbortAllPlayStates();

    PlaybackServices::SetPoster(nullptr);
    profiles.Destroy(profile);

    quiet.Report(state, "quiet");
    loaded.Report(state, "loaded");
    state.counters["restarts"] = restarts;
    state.SetLabel(poster->backendName().toStdString() + "; timer thread: "
                   + manager.Scheduling().Describe().toStdString());
}
BENCHMARK(BM_HundredStepsWithTenMillisecondDelays)
    ->ArgName("macros")
    ->Arg(1)
    ->Arg(kMaxMacros)
    ->Iterations(2 * kPassesPerSide)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
