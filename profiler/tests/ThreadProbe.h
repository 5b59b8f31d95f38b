#pragma once

#include <QFile>
#include <QString>

#include "ThreadPriority.h"

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>

#include <sched.h>
#include <unistd.h>

namespace testprobe {

// How often a thread of this process has gone to sleep voluntarily so far:
// a thread that sleeps without polling keeps this number still.
inline long long voluntarySwitches(pid_t threadId)
{
    QFile status(QStringLiteral("/proc/self/task/%1/status").arg(threadId));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> lines = status.readAll().split('\n');
    for (const QByteArray& line : lines) {
        if (line.startsWith("voluntary_ctxt_switches:"))
            return line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
    }
    return -1;
}

// How often a thread that should be idle woke up while the caller slept for
// the given time; -1 when the thread cannot be looked at.
inline long long wakeUpsWhileIdle(pid_t threadId, std::chrono::milliseconds period)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(50)); // let it settle into its wait
    const long long before = voluntarySwitches(threadId);
    std::this_thread::sleep_for(period);
    const long long after = voluntarySwitches(threadId);
    return (before < 0 || after < 0) ? -1 : after - before;
}

using testsupport::effectivePriority;

// Whether a normal thread runs at a real-time priority while it is inside
// `hold` and a real-time thread is inside `contend` (looked at for up to
// 10 s); none where this process may not make a thread real-time. `hold` is
// given what to call at the point where the holder stays until released.
template <class Hold, class Contend>
std::optional<bool> holderIsLentRealtimePriority(Hold hold, Contend contend)
{
    std::promise<pid_t> holderId;
    std::promise<void> release;
    std::thread holder([&, released = release.get_future()] {
        hold([&] {
            holderId.set_value(gettid());
            released.wait();
        });
    });
    const pid_t holding = holderId.get_future().get();
    const bool normalAtFirst = effectivePriority(holding) >= 0;

    std::promise<bool> realtime;
    std::thread waiter([&] {
        const sched_param param{10};
        const bool allowed = sched_setscheduler(0, SCHED_FIFO, &param) == 0;
        realtime.set_value(allowed);
        if (allowed)
            contend();
    });
    const bool allowed = realtime.get_future().get();
    int lent = effectivePriority(holding);
    for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         allowed && lent >= 0 && std::chrono::steady_clock::now() < deadline; lent = effectivePriority(holding))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    release.set_value();
    holder.join();
    waiter.join();
    if (!allowed)
        return std::nullopt;
    return normalAtFirst && lent < 0;
}

// Whether a normal thread that holds `lock` runs at a real-time priority
// while a real-time thread waits for it, as above.
template <class Lockable>
std::optional<bool> holderIsLentRealtimePriority(Lockable& lock)
{
    return holderIsLentRealtimePriority(
        [&](auto held) {
            lock.lock();
            held();
            lock.unlock();
        },
        [&] {
            lock.lock();
            lock.unlock();
        });
}

} // namespace testprobe
