// The profiler's main window over a long-time user's 1,000 profiles of 20
// macros: the window made, filled and painted once (offscreen), side by side
// with the profile store's load of the same folder; and one assignment
// change (notification 15: the pop-up and the captions rebuilt).
#include "BusyCores.h"
#include "LastingApplication.h"
#include "Percentiles.h"
#include "ProfileFolder.h"

#include "Model/Interface/IQVD_GameKey.h"
#include "Model/Interface/NotificationIds.h"
#include "Model/Shared/ZKNotificationDispatcher.h"
#include "ProfileMgr/CProfileMgr.h"
#include "Utilities/ProfilerIdentity.h"
#include "ViewControllers/ZKMainWindow.h"

#include "platform/UserDefaults.h"

#include <QApplication>
#include <QMainWindow>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <time.h>

namespace {

using Clock = std::chrono::steady_clock;

QApplication& application()
{
    return ensureLastingApplication<QApplication>("main_window_bench");
}

double millisecondsSince(Clock::time_point begin)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
}

// CPU time of the whole process, in milliseconds: on a machine that other
// work keeps busy, wall time says as much about the neighbours as about the
// code, so CPU time is reported beside it.
double processMilliseconds()
{
    timespec now {};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

void report(benchmark::State& state, const std::string& side, const std::vector<double>& samples)
{
    state.counters[side + "_p50_ms"] = Percentile(samples, 0.5);
    state.counters[side + "_p99_ms"] = Percentile(samples, 0.99);
}

void reportLoad(benchmark::State& state, bool busy)
{
    double oneMinute = 0;
    if (FILE* file = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(file, "%lf", &oneMinute) != 1)
            oneMinute = 0;
        std::fclose(file);
    }
    state.counters["loadavg_1min"] = oneMinute;
    state.SetLabel(busy ? "busy cores" : "idle");
}

// The folder, the profile manager that loaded it and the bus the window
// follows.
struct Profiler
{
    Profiler()
    {
        setup.keyboard.Initialize();
        fillFolder(setup);
        // As the program's start-up sets its store.
        setup.store.WriteInBackground();
        manager = std::make_unique<CProfileMgr>(settings);
        manager->Initialize();
    }
    ~Profiler() { manager->ShutDown(); }

    Setup setup;
    ZKNotificationDispatcher bridge;
    platform::UserDefaults settings{QString::fromLatin1(kProfilerBundleIdentifier)};
    std::unique_ptr<CProfileMgr> manager;
};

// Argument: 0 on an idle machine, 1 with every core kept busy by other
// processes. The two sides alternate which goes first each round.
void MainWindowAgainstStoreLoad(benchmark::State& state)
{
    application();
    Profiler profiler;
    if (profiler.manager->GetProfileCount() < kProfiles) {
        state.SkipWithError("the profile manager did not load the folder");
        return;
    }
    IQVD_ProfileContainer loaded;
    const auto load = [&] {
        profiler.setup.store.GetProfiles(&loaded);
        const bool all = loaded.GetCount() >= kProfiles;
        for (IQVD_Profile* profile : loaded)
            profiler.setup.profiles.Destroy(profile);
        loaded.RemoveAll();
        return all;
    };
    const auto window = [&] {
        ZKMainWindow main(nullptr);
        const QPixmap painted = main.window()->grab();
        return main.profilePopUp()->count() >= kProfiles && !painted.isNull();
    };
    std::optional<BusyCores> busy;
    if (state.range(0) != 0)
        busy.emplace();
    std::vector<double> samples[2], cpu[2];
    std::size_t round = 0;
    for (auto _ : state) {
        for (std::size_t n = 0; n < 2; ++n) {
            const std::size_t side = (round + n) % 2;
            const auto begin = Clock::now();
            const double cpuBegin = processMilliseconds();
            const bool ok = side == 0 ? load() : window();
            cpu[side].push_back(processMilliseconds() - cpuBegin);
            samples[side].push_back(millisecondsSince(begin));
            if (!ok) {
                state.SkipWithError("a side did not see every profile");
                return;
            }
        }
        ++round;
    }
    busy.reset();
    report(state, "store_load", samples[0]);
    report(state, "window", samples[1]);
    report(state, "store_load_cpu", cpu[0]);
    report(state, "window_cpu", cpu[1]);
    state.counters["window_ratio_p50"] = Percentile(samples[1], 0.5) / Percentile(samples[0], 0.5);
    state.counters["window_ratio_p99"] = Percentile(samples[1], 0.99) / Percentile(samples[0], 0.99);
    reportLoad(state, state.range(0) != 0);
}
BENCHMARK(MainWindowAgainstStoreLoad)->ArgName("busy")->Arg(0)->Arg(1)->Iterations(21)->Unit(benchmark::kMillisecond);

// One assignment change as the assignment menu makes it: P1 of the selected
// profile gets another recorded macro and notification 15 goes out; the
// store saves the profile (its file reaches the disk on the store's own
// thread, as in the program) and the window rebuilds its pop-up and
// captions. Beside it, the floor: the same change saved by the store alone,
// without the bus and the window. Then the time from the last change until
// its file is on the disk.
void OneAssignmentChange(benchmark::State& state)
{
    application();
    Profiler profiler;
    ZKMainWindow main(nullptr);
    main.window()->show();
    IQVD_Profile* profile = main.selectedProfile();
    IQVD_GameKey* p1 = profiler.setup.keyboard.GetGameKeyByCode(0);
    if (!profile || !p1 || profile->GetMacroCount() < 2) {
        state.SkipWithError("no profile with macros is selected");
        return;
    }
    std::optional<BusyCores> busy;
    if (state.range(0) != 0)
        busy.emplace();
    std::vector<double> samples[2], cpu[2];
    std::size_t round = 0;
    int next = 0;
    for (auto _ : state) {
        for (std::size_t n = 0; n < 2; ++n) {
            const std::size_t side = (round + n) % 2;
            IQVD_Macro* macro = profile->GetMacroByNo(next++ % 2);
            const auto begin = Clock::now();
            const double cpuBegin = processMilliseconds();
            profile->SetAssignment(p1, GAMEKEYSHIFTSTATE_M1, macro, QVDAF_KEYBOARD);
            if (side == 0) {
                ZKNotificationDispatcher::GetInstance()->SendNotification(NOTIFY_PROFILE_CHANGED, profile);
                QCoreApplication::processEvents();
            } else {
                profiler.setup.store.SaveProfile(profile);
            }
            cpu[side].push_back(processMilliseconds() - cpuBegin);
            samples[side].push_back(millisecondsSince(begin));
        }
        profile = main.selectedProfile();
        ++round;
    }
    const auto lastChange = Clock::now();
    profiler.setup.store.WaitForWrites();
    state.counters["on_disk_after_ms"] = millisecondsSince(lastChange);
    busy.reset();
    report(state, "change", samples[0]);
    report(state, "store_save", samples[1]);
    report(state, "change_cpu", cpu[0]);
    report(state, "store_save_cpu", cpu[1]);
    reportLoad(state, state.range(0) != 0);
}
BENCHMARK(OneAssignmentChange)->ArgName("busy")->Arg(0)->Arg(1)->Iterations(200)->Unit(benchmark::kMillisecond);

} // namespace
