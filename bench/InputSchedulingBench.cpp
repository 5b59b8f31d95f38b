// How well the playback manager keeps a macro's timing. A one-shot macro of
// 100 steps with 10 ms delays (a key event before each delay and one after
// the last) plays on the manager's own timer thread, and every posted event
// is compared with its planned time: the start plus the sum of the delays
// before it. Goal: the last event comes within 1 ms of its planned 1,000 ms,
// and the 99th percentile of the steps' errors stays under 1 ms.
//
// Events go to a poster that only notes the time (the desktop is left
// alone); SUITE_BENCH_POST_TO_X=1 posts real presses of the F19 key through
// XTest on $DISPLAY as well.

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

#include "KeyTimingPoster.h"

#include "platform/input/XTestEventPoster.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSteps = 100;
constexpr int kDelayMs = 10;
constexpr int kEvents = kSteps + 1;
constexpr int kF19 = 80;

// Notes when each key event is posted. The time is taken before the event
// goes to a real poster, so with SUITE_BENCH_POST_TO_X the X round trip is
// left out as it is with the noting poster.
class TimingPoster final : public KeyTimingPoster {
public:
    using KeyTimingPoster::KeyTimingPoster;

    void Reset() { m_count = 0; }
    int Count() const { return m_count.load(); }
    Clock::time_point At(int n) const { return m_times[static_cast<std::size_t>(n)]; }

private:
    void NoteKey(bool) override
    {
        const auto now = Clock::now();
        const int n = m_count.load();
        if (n < kEvents) {
            m_times[static_cast<std::size_t>(n)] = now;
            m_count = n + 1;
        }
    }

    std::vector<Clock::time_point> m_times = std::vector<Clock::time_point>(kEvents);
    std::atomic<int> m_count{0};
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

double Milliseconds(Clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

void BM_HundredStepsWithTenMillisecondDelays(benchmark::State& state)
{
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

    macros.BeginConstruction();
    macros.SetMacroFamily(QVDM_MULTI_KEY);
    macros.GenerateSID();
    for (int step = 0; step < kSteps; ++step) {
        macros.AddEvent(MakeEvent(events, step % 2 == 0 ? IQVD_Event::ET_KEYDOWN : IQVD_Event::ET_KEYUP, kF19));
        macros.AddEvent(MakeEvent(events, IQVD_Event::ET_DELAY, kDelayMs));
    }
    macros.AddEvent(MakeEvent(events, IQVD_Event::ET_KEYUP, kF19));
    IQVD_Macro* macro = macros.GetProduct();

    CKeyboardModel keyboard;
    keyboard.Initialize();
    IQVD_GameKey* key = keyboard.GetGameKeyByNo(0);
    profile->SetAssignment(key, GAMEKEYSHIFTSTATE_M1, macro, QVDAF_KEYBOARD);
    IQVD_Assignment* assignment = profile->GetAssignment(key, GAMEKEYSHIFTSTATE_M1, QVDAF_KEYBOARD);

    int device = 0;
    CPlaybackMgr manager;
    manager.SetDeviceFamily([](void*) { return QVDAF_KEYBOARD; });
    manager.Initialize();

    std::vector<double> stepErrors;
    std::vector<double> endErrors;
    for (auto _ : state) {
        poster->Reset();
        // Start right after the tick count moves on, so the tick the play
        // state starts at is the one read here.
        std::uint32_t start = TickCount();
        while (TickCount() == start) {
        }
        start = TickCount();
        manager.StartMacro(&device, profile, assignment);
        manager.StopMacro(&device, profile, assignment);
        while (manager.PlayingCount() != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));

        const auto planned = TickCountTime(start);
        for (int n = 0; n < poster->Count(); ++n)
            stepErrors.push_back(Milliseconds(poster->At(n) - (planned + std::chrono::milliseconds(n * kDelayMs))));
        if (poster->Count() == kEvents)
            endErrors.push_back(stepErrors.back());
        else
            state.SkipWithError("the macro did not post all its events");
    }
    manager.AbortAllPlayStates();

    PlaybackServices::SetPoster(nullptr);
    profiles.Destroy(profile);

    if (stepErrors.empty() || endErrors.empty())
        return;
    std::sort(stepErrors.begin(), stepErrors.end());
    const auto p99 = stepErrors[std::min(stepErrors.size() - 1, stepErrors.size() * 99 / 100)];
    state.counters["p50_step_error_ms"] = stepErrors[stepErrors.size() / 2];
    state.counters["p99_step_error_ms"] = p99;
    state.counters["max_step_error_ms"] = stepErrors.back();
    state.counters["worst_end_error_ms"] = *std::max_element(endErrors.begin(), endErrors.end(),
                                                             [](double a, double b) { return std::abs(a) < std::abs(b); });
    state.SetLabel(poster->backendName().toStdString());
}
BENCHMARK(BM_HundredStepsWithTenMillisecondDelays)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
