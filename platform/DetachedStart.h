#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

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

// A program's argument vector, made before a fork since the child may not
// allocate: argv[0] is `program` in the file-name encoding, then `arguments`.
class ExecArguments
{
public:
    ExecArguments(const QString& program, const QStringList& arguments);
    ExecArguments(const ExecArguments&) = delete;
    ExecArguments& operator=(const ExecArguments&) = delete;

    char* const* argv() const { return m_argv.data(); }

private:
    std::vector<QByteArray> m_encoded;
    std::vector<char*> m_argv;
};

// Starts a program detached as above through `exec`, which runs in the
// grandchild with every signal unblocked and SIGPIPE back to its default
// (whatever the starter had set for its own threads). It makes only
// async-signal-safe calls and returns only when it could not exec, with
// errno saying why.
// Whether the exec succeeded; `pid` gets the program's process id.
bool startDetachedThrough(const std::function<void()>& exec, qint64* pid = nullptr);

// Starts `program` with `arguments`, this process's environment, working
// folder and standard files, detached as above. A program named without a
// slash is looked up in PATH. Whether it started (its exec succeeded); `pid`
// gets its process id.
bool startDetachedProgram(const QString& program, const QStringList& arguments = {}, qint64* pid = nullptr);

} // namespace platform
