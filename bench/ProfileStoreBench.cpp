// Start-up loading of a large profile folder, measured side by side with
// the raw parse of the same files, and saving one profile.
#include "Percentiles.h"
#include "ProfileFolder.h"

#include "ProfileMgr/CProfileMgr.h"
#include "Utilities/ProfilerIdentity.h"

#include "platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QXmlStreamReader>

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <time.h>

namespace {

// The floor the store is measured against: QXmlStreamReader reading every
// token of the same files' bytes, already in memory, doing nothing with them.
std::size_t ParseRaw(const std::vector<QByteArray>& files)
{
    std::size_t tokens = 0;
    for (const QByteArray& bytes : files) {
        QXmlStreamReader reader(bytes);
        while (!reader.atEnd()) {
            reader.readNext();
            ++tokens;
        }
        if (reader.hasError())
            return 0;
    }
    return tokens;
}

std::vector<QByteArray> ReadAll(const QString& folder)
{
    std::vector<QByteArray> files;
    for (const QString& name : QDir(folder).entryList(QDir::Files, QDir::Name)) {
        QFile file(folder + "/" + name);
        if (file.open(QIODevice::ReadOnly))
            files.push_back(file.readAll());
    }
    return files;
}

// CPU time of the whole process, in milliseconds: on a machine that other
// work keeps busy, wall time says more about the neighbours than about the
// code, so the ratios are taken from CPU time (wall time is reported too).
double processMilliseconds()
{
    timespec now {};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

using Clock = std::chrono::steady_clock;

// Three sides over the same 1,000 files, taken in turn in each round with
// the order rotated, so that no side always follows another: the store's
// load of every file, the profile manager's whole start-up (load, adding,
// the announcement of each profile that the store answers, the first
// activation), and the raw parse. Reported: p50 and p99 of each side's CPU
// time and the p50 of its wall time, in milliseconds, and the ratios of the
// store's sides to the raw parse.
void ProfileStoreAgainstRawParse(benchmark::State& state)
{
    Setup setup;
    setup.keyboard.Initialize();
    fillFolder(setup);
    platform::UserDefaults settings(QString::fromLatin1(kProfilerBundleIdentifier));

    // Each side returns whether it saw every profile; what it leaves behind
    // is cleared after its time is taken.
    IQVD_ProfileContainer loaded;
    std::unique_ptr<CProfileMgr> manager;
    const auto clear = [&] {
        for (IQVD_Profile* profile : loaded)
            setup.profiles.Destroy(profile);
        loaded.RemoveAll();
        if (manager)
            manager->ShutDown();
        manager.reset();
    };
    const auto load = [&] {
        setup.store.GetProfiles(&loaded);
        return loaded.GetCount() >= kProfiles;
    };
    const auto startUp = [&] {
        manager = std::make_unique<CProfileMgr>(settings);
        manager->Initialize();
        return manager->GetProfileCount() >= kProfiles;
    };
    // The first start-up adds the desktop profile's file; every side then
    // sees the same files.
    startUp();
    clear();
    const std::vector<QByteArray> files = ReadAll(setup.store.GetLocalStoreDirectory());
    const auto raw = [&] { return ParseRaw(files) > 0; };
    const std::function<bool()> sides[] = {load, startUp, raw};
    const char* const names[] = {"load", "startup", "raw"};
    std::vector<double> cpu[3], wall[3];
    std::size_t round = 0;
    for (auto _ : state) {
        for (std::size_t n = 0; n < 3; ++n) {
            const std::size_t side = (round + n) % 3;
            const auto begin = Clock::now();
            const double cpuBegin = processMilliseconds();
            const bool ok = sides[side]();
            cpu[side].push_back(processMilliseconds() - cpuBegin);
            wall[side].push_back(std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
            clear();
            if (!ok) {
                state.SkipWithError("a side did not read every profile");
                return;
            }
        }
        ++round;
    }
    for (std::size_t side = 0; side < 3; ++side) {
        const std::string name = names[side];
        state.counters[name + "_p50_ms"] = Percentile(cpu[side], 0.5);
        state.counters[name + "_p99_ms"] = Percentile(cpu[side], 0.99);
        state.counters[name + "_wall_p50_ms"] = Percentile(wall[side], 0.5);
    }
    for (std::size_t side = 0; side < 2; ++side) {
        const std::string name = names[side];
        state.counters[name + "_ratio_p50"] = Percentile(cpu[side], 0.5) / Percentile(cpu[2], 0.5);
        state.counters[name + "_ratio_p99"] = Percentile(cpu[side], 0.99) / Percentile(cpu[2], 0.99);
        state.counters[name + "_wall_ratio_p50"] = Percentile(wall[side], 0.5) / Percentile(wall[2], 0.5);
    }
}
BENCHMARK(ProfileStoreAgainstRawParse)->Iterations(21)->Unit(benchmark::kMillisecond);

// Saving one changed profile of 20 macros.
void SaveOneProfile(benchmark::State& state)
{
    Setup setup;
    setup.keyboard.Initialize();
    IQVD_Profile* profile = setup.makeProfile(0);
    int generation = 0;
    for (auto _ : state) {
        profile->SetName(QStringLiteral("Game %1").arg(++generation));
        if (setup.store.SaveProfile(profile) != QVD_OK)
            state.SkipWithError("save failed");
    }
    setup.profiles.Destroy(profile);
}
BENCHMARK(SaveOneProfile)->Unit(benchmark::kMicrosecond);

} // namespace
