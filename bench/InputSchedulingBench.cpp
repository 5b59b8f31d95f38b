// Macro steps fall due at absolute times on the monotonic clock: each step's
// deadline is the start plus the sum of the delays before it, so lateness of
// one step never shifts the ones after it. Goal: a 100-step macro with 10 ms
// delays ends within 1 ms of its planned 1,000 ms, and each step is posted
// with an error whose 99th percentile stays under 1 ms.
//
// Steps are posted to a poster that only notes the time (the desktop is left
// alone); SUITE_BENCH_POST_TO_X=1 posts real key presses of the F19 key
// through XTest on $DISPLAY instead.

#include "platform/input/EventPoster.h"
#include "platform/input/XTestEventPoster.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

class NotingPoster final : public platform::input::EventPoster {
public:
    QString backendName() const override { return QStringLiteral("noting"); }
    bool keyDown(int) override { return note(); }
    bool keyUp(int) override { return note(); }
    bool buttonDown(platform::input::MouseButton) override { return note(); }
    bool buttonUp(platform::input::MouseButton) override { return note(); }
    bool scrollWheel(int) override { return note(); }
    bool movePointerTo(QPoint) override { return note(); }
    bool movePointerBy(QPoint) override { return note(); }
    std::optional<QPoint> pointerPosition() override { return std::nullopt; }
    bool typeCharacter(char32_t) override { return note(); }
    std::optional<bool> capsLockIsOn() override { return false; }
    void finishTyping() override {}

private:
    bool note()
    {
        benchmark::DoNotOptimize(Clock::now());
        return true;
    }
};

// Sleeps until an absolute time of the monotonic clock (CLOCK_MONOTONIC is
// the steady clock on Linux).
void sleepUntil(Clock::time_point deadline)
{
    const auto sinceEpoch = deadline.time_since_epoch();
    timespec when{};
    when.tv_sec = static_cast<time_t>(std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch).count());
    when.tv_nsec = static_cast<long>((sinceEpoch - std::chrono::seconds(when.tv_sec)).count());
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &when, nullptr) != 0) {
    }
}

double milliseconds(Clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

void BM_HundredStepsWithTenMillisecondDelays(benchmark::State& state)
{
    constexpr int kSteps = 100;
    constexpr auto kDelay = std::chrono::milliseconds(10);
    constexpr int kF19 = 80;

    std::unique_ptr<platform::input::EventPoster> poster;
    if (std::getenv("SUITE_BENCH_POST_TO_X"))
        poster = platform::input::XTestEventPoster::open();
    if (!poster)
        poster = std::make_unique<NotingPoster>();

    std::vector<double> stepErrors;
    std::vector<double> endErrors;
    for (auto _ : state) {
        const auto start = Clock::now();
        for (int step = 0; step < kSteps; ++step) {
            const auto deadline = start + kDelay * step;
            sleepUntil(deadline);
            stepErrors.push_back(milliseconds(Clock::now() - deadline));
            const bool down = step % 2 == 0;
            benchmark::DoNotOptimize(down ? poster->keyDown(kF19) : poster->keyUp(kF19));
        }
        // The macro ends with a pause step that falls due after the last
        // delay.
        const auto plannedEnd = start + kDelay * kSteps;
        sleepUntil(plannedEnd);
        endErrors.push_back(milliseconds(Clock::now() - start) - milliseconds(kDelay * kSteps));
    }
    poster->keyUp(kF19);

    std::sort(stepErrors.begin(), stepErrors.end());
    const auto p99 = stepErrors[std::min(stepErrors.size() - 1, stepErrors.size() * 99 / 100)];
    state.counters["p99_step_error_ms"] = p99;
    state.counters["max_step_error_ms"] = stepErrors.back();
    state.counters["worst_end_error_ms"] = *std::max_element(endErrors.begin(), endErrors.end());
    state.SetLabel(poster->backendName().toStdString());
}
BENCHMARK(BM_HundredStepsWithTenMillisecondDelays)->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace
