#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <pthread.h>
#include <sys/types.h>

// The run loop of one Vistrel thread: it waits in poll(2) for readable file
// descriptors, signalled sources, timers or a wake-up, and runs their
// callbacks on its own thread; a connection's thread with nothing but its
// socket to watch waits in the socket's read instead (AddWaitingReadSource).
// Every operation but RunFor may be called from any thread. A callback may
// add or remove sources, also itself.
//
// A wake-up reaches a thread waiting in a read as a real-time signal
// (SIGRTMIN + 4), which ends the read early; a debugger stopping on it can be
// told to pass it on quietly.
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
    // A read source on a connected socket whose callback may wait for the
    // socket itself: while the socket is the loop's only descriptor and
    // nothing else is due, the loop calls `readable(true)` in place of its
    // own poll(2), and the callback's first read of the socket goes through
    // WaitInRead. A request then costs one system call to wait and read
    // instead of two. Otherwise `readable(false)` runs as a read source's
    // callback does. The socket's receive time limit must be none whenever
    // the loop may wait in it, or the standing limit given to WaitInRead (a
    // wake-up cuts a waiting read short by setting one, and sets the
    // standing one again after). Where the signal that cuts it short cannot
    // be had, the loop always polls. `waitInRead`, when given, is asked on
    // the loop's thread before each such wait whether it is to be in the
    // read: a thread asleep in a socket's read is also woken each time the
    // peer takes bytes this side sent (the kernel tells the socket's
    // sleepers of the room made to write), which poll(2), asked for input
    // only, sleeps through.
    SourceId AddWaitingReadSource(int socket, std::function<void(bool mayWait)> readable,
                                  std::function<bool()> waitInRead = {});
    // In the callback of a waiting read source called with `mayWait`: a
    // blocking recv(2) of `socket` into `into`, ended early by any wake-up of
    // the loop (-1 with errno EINTR or EAGAIN), or not begun when one has come
    // since the loop's turn began (-1, EAGAIN). `standingLimit` is the
    // socket's receive time limit, which ends the wait too (-1, EAGAIN).
    ssize_t WaitInRead(int socket, void* into, size_t size,
                       std::chrono::microseconds standingLimit = std::chrono::microseconds::zero());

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
        enum class Kind { Perform, Read, WaitingRead, Write, Timer } kind;
        std::shared_ptr<Callback> callback;
        // A waiting read source's callback, given whether it may wait.
        std::shared_ptr<std::function<void(bool)>> waitingCallback {};
        // Whether it may wait in its read now; none: always.
        std::shared_ptr<std::function<bool()>> waitInRead {};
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

    // Whether the loop's thread may be waiting in WaitInRead, and a wake-up
    // since its turn began; WakeUp signals the thread in the first case.
    std::atomic<bool> m_waitingInRead {false};
    std::atomic<bool> m_wakePending {false};
    std::atomic<pthread_t> m_runningPthread {};
    // Held while a wake-up signals the thread and while the thread leaves
    // WaitInRead, so that no signal goes to a thread that has gone on.
    std::mutex m_waitMutex;

    mutable std::mutex m_mutex;
    std::map<SourceId, Source> m_sources;
    SourceId m_nextId = 1;
    int m_wakeFd = -1;
    std::atomic<bool> m_stopRequested {false};
    std::atomic<std::thread::id> m_runningThread {};
};
