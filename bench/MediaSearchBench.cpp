// The media search: how long a first crawl takes per 10,000 entries, and what
// one change costs in a large tree beside the same change in a small one (a
// change should cost its folder, not the tree).

#include "MediaSearch/LCDMVSearchThread.h"

#include "LastingApplication.h"
#include "Percentiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace {

// waitFor pumps the Qt application's events, so both benchmarks call this before they build a
// Watched.
void ensureApplication()
{
    ensureLastingApplication<QCoreApplication>("media_search_bench");
}

void makeFile(const QString& path)
{
    // A failure is not reported here; it shows later as a wrong count or a hand-over that never
    // comes.
    const int fd = ::open(QFile::encodeName(path).constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd >= 0)
        ::close(fd);
}

// `folders` folders of `filesPerFolder` entries each, every other one a movie.
void makeTree(const QString& root, int folders, int filesPerFolder)
{
    for (int f = 0; f < folders; ++f) {
        const QString folder = root + QStringLiteral("/f%1").arg(f);
        QDir().mkpath(folder);
        // Odd numbers become movies: 0 gives note0.txt and 1 gives clip1.mov, so 100 entries hold
        // 50 movies. The size checks in the benchmarks rest on this split.
        for (int i = 0; i < filesPerFolder; ++i)
            makeFile(folder + (i % 2 ? QStringLiteral("/clip%1.mov") : QStringLiteral("/note%1.txt")).arg(i));
    }
}

// A search with a client that notes each hand-over.
struct Watched {
    // The client's lambda holds this, so a Watched must stay where it was built. Without a
    // hand-over within 30 s the constructor still returns, with size at 0, which the callers' size
    // checks catch.
    explicit Watched(const QString& root)
        : search(MediaSearchClient{{QStringLiteral("mov")}, [this](const QStringList& paths) {
              ++handOvers;
              size = paths.size();
          }})
    {
        search.performSearch({root}, true);
        waitFor(1);
    }

    // count is the total since construction, so a caller that wants the next hand-over passes
    // handOvers + 1.
    bool waitFor(int count)
    {
        QElapsedTimer limit;
        limit.start();
        while (handOvers < count && limit.elapsed() < 30'000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        return handOvers >= count;
    }

    LCDMVSearchThread search;
    int handOvers = 0;
    qsizetype size = 0;
};

void BM_CrawlPer10000Entries(benchmark::State& state)
{
    ensureApplication();
    QTemporaryDir temp;
    makeTree(temp.path(), 100, 100); // 10,000 files in 100 folders
    std::vector<double> samples;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        Watched watched(temp.path());
        // Read while watched is still alive, so the sample covers building the search and its
        // first hand-over but not its teardown.
        samples.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
        if (watched.size != 5000) {
            state.SkipWithError("the crawl missed files");
            return;
        }
    }
    state.counters["crawl_p50_ms"] = Percentile(samples, 0.50);
    state.counters["crawl_p99_ms"] = Percentile(samples, 0.99);
}

// One file made (and later removed) in a folder of 100 entries: in a tree of
// 100,000 files and in a tree of only that folder, alternately.
void BM_ChangeInLargeBesideSmallTree(benchmark::State& state)
{
    ensureApplication();
    QTemporaryDir large, small;
    makeTree(large.path(), 1000, 100);
    makeTree(small.path(), 1, 100);
    Watched inLarge(large.path());
    Watched inSmall(small.path());
    if (inLarge.size != 50'000 || inSmall.size != 50) {
        state.SkipWithError("the first crawl missed files");
        return;
    }

    std::vector<double> largeSamples, smallSamples;
    int turn = 0;
    // Times one added file up to its hand-over, in microseconds. The removal is waited for too,
    // untimed, so that its hand-over is not taken for the answer to the next round's file and f0
    // is back at 100 entries.
    auto change = [&](Watched& watched, const QString& root, std::vector<double>& samples) {
        const QString path = root + QStringLiteral("/f0/added%1.mov").arg(turn);
        QElapsedTimer timer;
        timer.start();
        makeFile(path);
        const bool seen = watched.waitFor(watched.handOvers + 1);
        samples.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e3);
        QFile::remove(path);
        return seen && watched.waitFor(watched.handOvers + 1);
    };
    for (auto _ : state) {
        // turn goes up before change reads it: the first round starts with the large tree and
        // makes added1.mov in both, the second starts with the small one and makes added2.mov.
        const bool largeFirst = turn++ % 2 == 0;
        const bool worked = largeFirst ? change(inLarge, large.path(), largeSamples)
                                             && change(inSmall, small.path(), smallSamples)
                                       : change(inSmall, small.path(), smallSamples)
                                             && change(inLarge, large.path(), largeSamples);
        if (!worked) {
            state.SkipWithError("a change never arrived");
            return;
        }
    }
    const double largeP50 = Percentile(largeSamples, 0.50), largeP99 = Percentile(largeSamples, 0.99);
    const double smallP50 = Percentile(smallSamples, 0.50), smallP99 = Percentile(smallSamples, 0.99);
    state.counters["large_p50_us"] = largeP50;
    state.counters["large_p99_us"] = largeP99;
    state.counters["small_p50_us"] = smallP50;
    state.counters["small_p99_us"] = smallP99;
    // Near 1 when a change costs its folder alone; a cost that grew with the tree would push it
    // up, as the large tree has 1,000 times the entries.
    state.counters["ratio_p50"] = largeP50 / smallP50;
    state.counters["ratio_p99"] = largeP99 / smallP99;
}

// A fixed count keeps the library from calling the function again with growing counts, which would
// rebuild the trees each time.
BENCHMARK(BM_CrawlPer10000Entries)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_ChangeInLargeBesideSmallTree)->Unit(benchmark::kMicrosecond)->Iterations(200);

} // namespace
