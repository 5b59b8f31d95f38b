#pragma once

#include <QString>
#include <QStringList>

// Programs the suite starts and does not wait for: each runs as a grandchild
// that this process need not reap, in a process group of its own, so that
// the starter's terminal (Ctrl-C, a closed window) and its job control leave
// the program alone. It stays in the starter's session: a session of its own
// would, where the kernel groups tasks by session for scheduling, also make
// a scheduling group of its own, and a group made while every core is busy
// has been seen to wait most of a minute for its first turn on a CPU.
namespace platform {

// In a child between fork() and exec, before anything else; async-signal-safe.
void detachForkedChild();

// Just before exec; async-signal-safe. Every signal unblocked and SIGPIPE
// back to its default, whatever the starter had set for its own threads.
void restoreSignalsForExec();

// Starts `program` with `arguments`, this process's environment, working
// folder and standard files, detached as above. A program named without a
// slash is looked up in PATH. Whether it started (its exec succeeded); `pid`
// gets its process id.
bool startDetachedProgram(const QString& program, const QStringList& arguments = {}, qint64* pid = nullptr);

} // namespace platform
