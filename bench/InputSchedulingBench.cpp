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
// loaded; the last event within 1 ms of its planned 1,000 ms in both (the
// floor's last wake-up's error beside it). The label says which scheduling
// the timer thread got.
//
// Like for like: the steps are the events after a delay, 100 a macro. The
// macros' steps that fall due together are played on one wake-up of the
// timer thread; macros started on different ticks fall due on different
// wake-ups. The floor wakes at every time any macro's step falls due and
// counts its error once for each step due then, so both sides have the same
// samples (20 x 100 a pass) from the same wake-ups. A macro's first event is
// no wake-up: it is posted as the macro starts, and its error is how long the
// start took from the beginning of its tick (here 20 macros started one
// after another by one thread); it is reported apart as the start.
//
// Same exposure: a late wake-up comes from whatever holds the CPU the thread
// was woken on (on a kernel that does not preempt inside system calls,
// another program's long system call; on a virtual machine, the host not
// running that virtual CPU), and a real-time thread stays on the CPU it last
// ran on. So in each pass the timer thread and the floor are held to one and
// the same CPU, the CPUs this process may use taken in turn (a quiet pass and
// a busy one on each), and both meet whatever that CPU meets at the same
// moments. Where both wake at once the floor goes first: the steps pay its
// few microseconds, never the floor the steps' work. 10 passes a side, and
// the share of steps and of floor wake-ups more than 1 ms late is reported
// for both.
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

#include <sched.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <future>
#include <cstdint>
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

// The CPUs this process may run on, in order.
std::vector<int> AllowedCpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &set))
                cpus.push_back(cpu);
        }
    }
    return cpus;
}

// Holds a thread of this process (0: the calling one) to the given CPUs.
void HoldToCpus(pid_t thread, const std::vector<int>& cpus)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (const int cpu : cpus)
        CPU_SET(cpu, &set);
    ::sched_setaffinity(thread, sizeof set, &set);
}

// The playback manager, telling which thread its timer thread is.
class TimedPlaybackMgr final : public CPlaybackMgr {
public:
    // The timer thread runs this class's OnTimer: it ends before the member
    // that OnTimer writes does, not later in the base's destructor.
    ~TimedPlaybackMgr() override { Stop(kWaitForever); }

    void OnTimer() override
    {
        m_timerThread = ::gettid();
        CPlaybackMgr::OnTimer();
    }
    pid_t TimerThread() const { return m_timerThread.load(); }

private:
    std::atomic<pid_t> m_timerThread{0};
};

// The macros' planned starts as the starting thread learns them, one by one,
// for the floor.
struct PlannedStarts
{
    std::array<std::atomic<std::int64_t>, kMaxMacros> at{}; // steady clock, ns
    std::atomic<int> known{0};
    std::atomic<int> count{0};
    // Starts told only after their first step fell due (the starting thread
    // held up for 10 ms): the floor's wake-up for that step comes late.
    int toldLate = 0;

    void Add(Clock::time_point start)
    {
        const int n = known.load();
        at[static_cast<std::size_t>(n)] = std::chrono::duration_cast<std::chrono::nanoseconds>(start.time_since_epoch()).count();
        known = n + 1;
        if (Clock::now() > start + std::chrono::milliseconds(kDelayMs))
            ++toldLate;
    }
};

struct FloorErrors
{
    std::vector<double> steps;
    // Each macro's last step's.
    std::vector<double> ends;
};

// The floor: a bare thread with the scheduling the timer thread gets, on the
// same CPU, waking with absolute waits at every time a macro's step falls
// due; each wake-up's error in ms, once for every step due then. It takes
// its scheduling before it learns the plan, as the timer thread has its own
// before any macro starts. While starts are still to come it looks for them
// every half millisecond (they come within the first few, long before the
// first step falls due at 10 ms).
FloorErrors FloorWaits(int cpu, const PlannedStarts& plan, std::promise<void>& ready)
{
    HoldToCpus(0, {cpu});
    TimeCriticalScheduling::MakeCurrentThreadTimeCritical("floor of the benchmark");
    ready.set_value();
    FloorErrors errors;
    errors.steps.reserve(static_cast<std::size_t>(plan.count.load() * kSteps));
    errors.ends.reserve(static_cast<std::size_t>(plan.count.load()));
    std::array<std::int64_t, kMaxMacros> starts{};
    std::array<int, kMaxMacros> nextStep{};
    int known = 0;
    const auto dueOf = [&](int macro) {
        return starts[static_cast<std::size_t>(macro)]
               + std::int64_t{nextStep[static_cast<std::size_t>(macro)]} * kDelayMs * 1'000'000;
    };
    const auto nowNs = [] {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
    };
    for (;;) {
        for (const int told = plan.known.load(); known < told; ++known) {
            starts[static_cast<std::size_t>(known)] = plan.at[static_cast<std::size_t>(known)].load();
            nextStep[static_cast<std::size_t>(known)] = 1;
        }
        std::int64_t due = INT64_MAX;
        for (int macro = 0; macro < known; ++macro) {
            if (nextStep[static_cast<std::size_t>(macro)] <= kSteps)
                due = std::min(due, dueOf(macro));
        }
        const bool allKnown = known == plan.count.load();
        if (allKnown && due == INT64_MAX)
            break;
        // A nanosecond early: where both wake together, the floor goes first,
        // so that it never waits for the steps' work (they wait for its few
        // microseconds instead).
        const std::int64_t wake = allKnown ? due - 1 : std::min(due - 1, nowNs() + 500'000);
        const timespec at {static_cast<time_t>(wake / 1'000'000'000), static_cast<long>(wake % 1'000'000'000)};
        while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
        }
        const std::int64_t woke = nowNs();
        if (woke < due - 1)
            continue;
        for (int macro = 0; macro < known; ++macro) {
            if (nextStep[static_cast<std::size_t>(macro)] <= kSteps && dueOf(macro) == due) {
                const double error = static_cast<double>(woke - due) / 1e6;
                errors.steps.push_back(error);
                if (nextStep[static_cast<std::size_t>(macro)]++ == kSteps)
                    errors.ends.push_back(error);
            }
        }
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
    std::vector<double> floors;
    std::vector<double> floorEnds;
    int floorToldLate = 0;

    void Report(benchmark::State& state, const std::string& side)
    {
        if (steps.empty() || starts.empty() || ends.empty() || floors.empty() || floorEnds.empty())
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
        state.counters[side + "_floor_told_late"] = floorToldLate;
        const auto worst = [](const std::vector<double>& errors) {
            return *std::max_element(errors.begin(), errors.end(), [](double a, double b) { return std::abs(a) < std::abs(b); });
        };
        state.counters[side + "_worst_end_ms"] = worst(ends);
        state.counters[side + "_floor_worst_end_ms"] = worst(floorEnds);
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
    TimedPlaybackMgr manager;
    manager.SetDeviceFamily([](void*) { return QVDAF_KEYBOARD; });
    manager.Initialize();

    const std::vector<int> cpus = AllowedCpus();
    if (cpus.empty() || manager.TimerThread() == 0) {
        state.SkipWithError("no CPU to hold the timer thread to");
        return;
    }

    Errors quiet, loaded;
    const double loadBefore = LoadAverage();
    int pass = 0;
    for (auto _ : state) {
        // A quiet pass and a busy one on each CPU in turn.
        const int cpu = cpus[static_cast<std::size_t>(pass / 2) % cpus.size()];
        const bool busy = pass++ % 2 == 1;
        HoldToCpus(manager.TimerThread(), {cpu});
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
        PlannedStarts plan;
        plan.count = macroCount;
        std::promise<void> floorReady;
        FloorErrors floorErrors;
        std::thread floor([&] { floorErrors = FloorWaits(cpu, plan, floorReady); });
        floorReady.get_future().wait();
        std::uint32_t start = TickCount();
        while (TickCount() == start) {
        }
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
            plan.Add(planned.back());
        }
        // A floor told fewer starts than it waits for would wait for ever.
        plan.count = static_cast<int>(planned.size());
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
        side.floors.insert(side.floors.end(), floorErrors.steps.begin(), floorErrors.steps.end());
        side.floorEnds.insert(side.floorEnds.end(), floorErrors.ends.begin(), floorErrors.ends.end());
        side.floorToldLate += plan.toldLate;
    }
    manager.AbortAllPlayStates();
    HoldToCpus(manager.TimerThread(), cpus);

    PlaybackServices::SetPoster(nullptr);
    profiles.Destroy(profile);

    quiet.Report(state, "quiet");
    loaded.Report(state, "loaded");
    state.counters["load"] = loadBefore;
    state.SetLabel(poster->backendName().toStdString() + "; timer thread: "
                   + manager.Scheduling().Describe().toStdString()
                   + "; it and the floor on one CPU a pass, " + std::to_string(cpus.size()) + " CPUs in turn");
}
BENCHMARK(BM_HundredStepsWithTenMillisecondDelays)
    ->ArgName("macros")
    ->Arg(1)
    ->Arg(kMaxMacros)
    ->Iterations(2 * kPassesPerSide)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
