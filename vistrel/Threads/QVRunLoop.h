#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

// The run loop of one Vistrel thread: it waits in poll(2) for readable file
// descriptors, signalled sources, timers or a wake-up, and runs their
// callbacks on its own thread. Every operation but RunFor may be called from
// any thread. A callback may add or remove sources, also itself.
class QVRunLoop {
public:
    using SourceId = int;
    using Callback = std::function<void()>;
    using Clock = std::chrono::steady_clock;

    enum class RunResult { Stopped, TimedOut };

    // A loop whose wake-up descriptor cannot be made (no descriptors left)
    // is not valid and must not be run; nothing aborts.
    QVRunLoop();
    ~QVRunLoop();
    QVRunLoop(const QVRunLoop&) = delete;
    QVRunLoop& operator=(const QVRunLoop&) = delete;

    // Runs callbacks until `timeout` has passed or Stop is called; handling
    // a source does not end the run. A Stop that comes while the loop is not
    // running ends the next run at once.
    RunResult RunFor(std::chrono::milliseconds timeout);
    // Runs callbacks until Stop is called. Without a timer due, the loop
    // sleeps in poll with no time limit at all.
    void Run();
    bool IsValid() const { return m_wakeFd >= 0; }
    void Stop();
    void WakeUp();

    // A source that runs `perform` once after each Signal (signals that come
    // before it ran are merged into one call).
    SourceId AddPerformSource(Callback perform);
    void Signal(SourceId source);

    // A source that runs `readable` while `fd` is readable (or closed or in
    // error). The run loop does not own the descriptor.
    SourceId AddReadSource(int fd, Callback readable);
    // The same while `fd` can be written to (or is closed or in error).
    SourceId AddWriteSource(int fd, Callback writable);

    // A timer that first fires after `interval`, then every `interval` when
    // it repeats. ResetTimer makes the next firing `interval` from now; it
    // also ends a pause, during which the timer never fires nor wakes the
    // loop.
    SourceId AddTimer(std::chrono::milliseconds interval, bool repeats, Callback fire);
    void ResetTimer(SourceId timer);
    void PauseTimer(SourceId timer);
    // The next firing `delay` from now, then every interval again.
    void DelayTimer(SourceId timer, Clock::duration delay);

    // After RemoveSource returns, the source's callback does not start again;
    // a call already running on the loop's thread finishes.
    void RemoveSource(SourceId source);

    // Whether the calling thread is the one running this loop now.
    bool IsCurrentThread() const;

private:
    struct Source {
        enum class Kind { Perform, Read, Write, Timer } kind;
        std::shared_ptr<Callback> callback;
        int fd = -1;
        bool signalled = false;
        std::chrono::milliseconds interval {};
        bool repeats = false;
        Clock::time_point due {};
    };

    RunResult runUntil(std::optional<Clock::time_point> deadline);
    SourceId add(Source source);
    SourceId addDescriptor(Source::Kind kind, int fd, Callback callback);
    void drainWakeUps();

    mutable std::mutex m_mutex;
    std::map<SourceId, Source> m_sources;
    SourceId m_nextId = 1;
    int m_wakeFd = -1;
    std::atomic<bool> m_stopRequested {false};
    std::atomic<std::thread::id> m_runningThread {};
};
