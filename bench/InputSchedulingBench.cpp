// How well the playback manager keeps a macro's timing. A one-shot macro of
// 100 steps with 10 ms delays (a key event before each delay and one after
// the last) plays on the manager's own timer thread, alone or with 19 more
// such macros started at the same tick, and every posted event is compared
// with its planned time: the start plus the sum of the delays before it.
// The time of an event is taken when the poster's call returns.
//
// Iterations alternate between a quiet machine and one whose every core the
// benchmark keeps busy with spinning processes of normal priority (started
// before the macros, stopped after them); no pass is left out. The floor,
// in the same passes: a bare thread with the timer thread's scheduling
// waking at the same planned times with absolute waits. Goals: the 99th
// percentile of the steps' errors within 0.5 ms of the floor's, quiet and
// loaded; the last event within 1 ms of its planned 1,000 ms in both. The
// label says which scheduling the timer thread got.
//
// Like for like: the steps are the events after a delay, 100 a macro; the
// macros' steps that fall due together are played on one wake-up of the
// timer thread, so the steps' percentiles (20 x 100 a pass) are those of the
// pass's wake-ups, each with the work of its tick added, and the floor's are
// of its own 100 wake-ups a pass. A macro's first event is no wake-up: it is
// posted as the macro starts, and its error is how long the start took from
// the beginning of its tick (here 20 macros started one after another by one
// thread); it is reported apart as the start, as the floor's first wait is
// for a time already past. Both sides rest on every pass. A late wake-up
// comes from whatever holds the core the thread was woken on (on a kernel
// that does not preempt inside system calls, another program's long system
// call; on a virtual machine, the host): a few such wake-ups decide a 99th
// percentile and they fall on either thread by chance, so each side has 10
// passes (1,000 wake-ups) and the share of wake-ups more than 1 ms late is
// reported for both.
//
// Events go to a poster that only notes the time (the desktop is left
// alone); SUITE_BENCH_POST_TO_X=1 posts them through XTest on $DISPLAY as
// well (every key as F19).

#include "BusyCores.h"
#include "KeyTimingPoster.h"
#include "LoadAverage.h"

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
#include "Utilities/QVD_TimerThreadScheduling.h"
#include "Utilities/TickCount.h"

#include "platform/input/XTestEventPoster.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <future>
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
constexpr int kPassesPerSide = 10;
// A step or a floor wake-up later than this counts as late.
constexpr double kLateMs = 1.0;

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

// The floor: a bare thread with the scheduling the timer thread gets,
// waking at the same planned times with absolute waits; each wake-up's
// error in ms.
// It takes its scheduling before it is told the plan, as the timer thread
// has its own before any macro starts.
std::vector<double> FloorWaits(std::future<Clock::time_point> plan, std::promise<void>& ready)
{
    TimeCriticalScheduling::MakeCurrentThreadTimeCritical("floor of the benchmark");
    ready.set_value();
    std::vector<double> errors;
    errors.reserve(kEvents);
    const Clock::time_point planned = plan.get();
    for (int step = 0; step < kEvents; ++step) {
        const auto due = planned + std::chrono::milliseconds(step * kDelayMs);
        const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(due.time_since_epoch()).count();
        const timespec at {static_cast<time_t>(since / 1'000'000'000), static_cast<long>(since % 1'000'000'000)};
        while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
        }
        errors.push_back(Milliseconds(Clock::now() - due));
    }
    TimeCriticalScheduling::ReturnCurrentThreadToNormal();
    return errors;
}

struct Errors
{
    std::vector<double> steps;
    // Each macro's first event: how long its start took.
    std::vector<double> starts;
    std::vector<double> ends;
    std::vector<double> floor; // the last pass's
    std::vector<double> floors;

    void Report(benchmark::State& state, const std::string& side)
    {
        if (steps.empty() || starts.empty() || ends.empty() || floors.empty())
            return;
        std::sort(floors.begin(), floors.end());
        const double floorP99 = floors[std::min(floors.size() - 1, floors.size() * 99 / 100)];
        state.counters[side + "_floor_p50_step_ms"] = floors[floors.size() / 2];
        state.counters[side + "_floor_p99_step_ms"] = floorP99;
        std::sort(steps.begin(), steps.end());
        const auto at = [&](std::size_t percent) { return steps[std::min(steps.size() - 1, steps.size() * percent / 100)]; };
        state.counters[side + "_p50_step_ms"] = at(50);
        state.counters[side + "_p99_step_ms"] = at(99);
        state.counters[side + "_max_step_ms"] = steps.back();
        state.counters[side + "_p99_over_floor_ms"] = at(99) - floorP99;
        const auto lateShare = [](const std::vector<double>& errors) {
            const auto late = std::count_if(errors.begin(), errors.end(), [](double error) { return error > kLateMs; });
            return 100.0 * static_cast<double>(late) / static_cast<double>(errors.size());
        };
        state.counters[side + "_late_pct"] = lateShare(steps);
        state.counters[side + "_floor_late_pct"] = lateShare(floors);
        std::sort(starts.begin(), starts.end());
        state.counters[side + "_start_p50_ms"] = starts[starts.size() / 2];
        state.counters[side + "_start_p99_ms"] = starts[std::min(starts.size() - 1, starts.size() * 99 / 100)];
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
    const double loadBefore = LoadAverage();
    int pass = 0;
    for (auto _ : state) {
        const bool busy = pass++ % 2 == 1;
        std::optional<BusyCores> load;
        if (busy)
            load.emplace();
        Errors& side = busy ? loaded : quiet;
        poster->Reset();
        // Start right after the tick count moves on. Each macro's plan starts
        // at the tick the player started it at, as the player planned it: one
        // started a tick later (this thread preempted while it starts them)
        // is planned a tick later, as a later key press would be; how long a
        // press takes to start is the P-key benchmark's measure. No pass is
        // left out.
        std::promise<Clock::time_point> plan;
        std::promise<void> floorReady;
        std::thread floor([&, future = plan.get_future()]() mutable { side.floor = FloorWaits(std::move(future), floorReady); });
        floorReady.get_future().wait();
        std::uint32_t start = TickCount();
        while (TickCount() == start) {
        }
        start = TickCount();
        plan.set_value(TickCountTime(start));
        std::vector<Clock::time_point> planned;
        for (IQVD_Assignment* assignment : keys) {
            manager.StartMacro(&device, profile, assignment);
            const std::optional<std::uint32_t> passStart = manager.PassStartedAt(&device, assignment);
            manager.StopMacro(&device, profile, assignment);
            if (!passStart) {
                state.SkipWithError("a macro did not start");
                break;
            }
            planned.push_back(TickCountTime(*passStart));
        }
        while (manager.PlayingCount() != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // The last batch may still be on its way through the poster.
        for (int n = 0; n < macroCount; ++n) {
            for (int wait = 0; poster->Count(n) != kEvents && wait < 200; ++wait)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        floor.join();
        load.reset();
        if (planned.size() != keys.size())
            break;

        for (int n = 0; n < macroCount; ++n) {
            if (poster->Count(n) != kEvents) {
                state.SkipWithError("a macro did not post all its events");
                break;
            }
            const auto error = [&](int step) {
                return Milliseconds(poster->At(n, step)
                                    - (planned[static_cast<std::size_t>(n)] + std::chrono::milliseconds(step * kDelayMs)));
            };
            side.starts.push_back(error(0));
            for (int step = 1; step < kEvents; ++step)
                side.steps.push_back(error(step));
            side.ends.push_back(side.steps.back());
        }
        // The floor's first wait is for a time already past.
        side.floors.insert(side.floors.end(), side.floor.begin() + 1, side.floor.end());
    }
    manager.AbortAllPlayStates();

    PlaybackServices::SetPoster(nullptr);
    profiles.Destroy(profile);

    quiet.Report(state, "quiet");
    loaded.Report(state, "loaded");
    state.counters["load"] = loadBefore;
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
