#pragma once

#include <QFile>
#include <QString>

#include <chrono>
#include <sys/types.h>
#include <thread>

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

} // namespace testprobe
