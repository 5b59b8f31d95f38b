// Start-up loading of a large profile folder, measured side by side with
// the raw parse of the same files, and saving one profile.
#include "Percentiles.h"
#include "ProfileFolder.h"

#include "ProfileMgr/CProfileMgr.h"
#include "Utilities/ProfilerIdentity.h"

#include "platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QXmlStreamReader>

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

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

// Puts back the files of `from` into `to` as they were, so that a start-up
// finds the folder it found the first time, with the files on the disk as a
// user's files are long since.
void restoreFolder(const QString& from, const QString& to)
{
    for (const QString& name : QDir(to).entryList(QDir::Files))
        QFile::remove(to + QLatin1Char('/') + name);
    for (const QString& name : QDir(from).entryList(QDir::Files))
        QFile::copy(from + QLatin1Char('/') + name, to + QLatin1Char('/') + name);
    const int folder = ::open(QFile::encodeName(to).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::syncfs(folder);
        ::close(folder);
    }
}

// Four sides over the same 1,000 files, taken in turn in each round with
// the order rotated, so that no side always follows another: the store's
// load of every file, the profile manager's first start-up on the folder as
// it was written (every profile gets the default script and is saved), its
// later start-up (load, adding, the announcement of each profile that the
// store answers, the first activation), and the raw parse. Reported: p50
// and p99 of each side's CPU time and the p50 of its wall time, in
// milliseconds, and the ratios of the store's sides to the raw parse.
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
    const QString folder = setup.store.GetLocalStoreDirectory();
    QTemporaryDir asWritten;
    restoreFolder(folder, asWritten.path());
    // The first start-up saves every profile with its default script; every
    // side but the first start then sees the same files.
    startUp();
    clear();
    QTemporaryDir asStarted;
    restoreFolder(folder, asStarted.path());
    const std::vector<QByteArray> files = ReadAll(folder);
    const auto raw = [&] { return ParseRaw(files) > 0; };
    const auto firstStartUp = [&] {
        restoreFolder(asWritten.path(), folder);
        const auto begin = Clock::now();
        const double cpuBegin = processMilliseconds();
        const bool ok = startUp();
        const double cpuUsed = processMilliseconds() - cpuBegin;
        const double wallUsed = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
        clear();
        restoreFolder(asStarted.path(), folder);
        return std::make_tuple(ok, cpuUsed, wallUsed);
    };
    const std::function<bool()> sides[] = {load, startUp, raw, nullptr};
    const char* const names[] = {"load", "startup", "raw", "first_startup"};
    constexpr std::size_t kRaw = 2;
    std::vector<double> cpu[4], wall[4];
    std::size_t round = 0;
    for (auto _ : state) {
        for (std::size_t n = 0; n < 4; ++n) {
            const std::size_t side = (round + n) % 4;
            if (!sides[side]) {
                const auto [ok, cpuUsed, wallUsed] = firstStartUp();
                cpu[side].push_back(cpuUsed);
                wall[side].push_back(wallUsed);
                if (!ok) {
                    state.SkipWithError("the first start-up did not read every profile");
                    return;
                }
                continue;
            }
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
    for (std::size_t side = 0; side < 4; ++side) {
        const std::string name = names[side];
        state.counters[name + "_p50_ms"] = Percentile(cpu[side], 0.5);
        state.counters[name + "_p99_ms"] = Percentile(cpu[side], 0.99);
        state.counters[name + "_wall_p50_ms"] = Percentile(wall[side], 0.5);
        if (side == kRaw)
            continue;
        state.counters[name + "_ratio_p50"] = Percentile(cpu[side], 0.5) / Percentile(cpu[kRaw], 0.5);
        state.counters[name + "_ratio_p99"] = Percentile(cpu[side], 0.99) / Percentile(cpu[kRaw], 0.99);
        state.counters[name + "_wall_ratio_p50"] = Percentile(wall[side], 0.5) / Percentile(wall[kRaw], 0.5);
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
