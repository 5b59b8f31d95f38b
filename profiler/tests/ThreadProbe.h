#pragma once

#include <QFile>
#include <QString>

#include <sys/types.h>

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

} // namespace testprobe
