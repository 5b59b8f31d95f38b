/*
 * Starts a program as a grandchild by forking twice and waiting only for the short-lived middle
 * process. A path and its argument vector are prepared before the first fork, then the grandchild
 * runs the exec callback. Two pipes bring the outcome back: the middle process sends the program's
 * pid on one, and the grandchild sends errno on the other if exec returns.
 */
#include "platform/DetachedStart.h"

#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform {

namespace {

// Reads exactly `size` bytes, or fewer where the writers have all gone.
ssize_t readFully(int descriptor, void* into, size_t size)
{
    size_t got = 0;
    while (got < size) {
        const ssize_t read = ::read(descriptor, static_cast<char*>(into) + got, size - got);
        if (read < 0 && errno == EINTR)
            continue;
        if (read <= 0)
            break;
        got += static_cast<size_t>(read);
    }
    return static_cast<ssize_t>(got);
}

void closeBoth(int (&ends)[2])
{
    ::close(ends[0]);
    ::close(ends[1]);
}

// Just before exec; async-signal-safe.
void restoreSignalsForExec()
{
    // A blocked signal mask and an ignored SIGPIPE both survive exec, so the program would
    // otherwise inherit them from its starter.
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &standard, nullptr);
}

} // namespace

void detachForkedChild()
{
    ::setpgid(0, 0);
}

ExecArguments::ExecArguments(const QString& program, const QStringList& arguments)
{
    m_encoded.reserve(static_cast<size_t>(arguments.size()) + 1);
    m_encoded.push_back(QFile::encodeName(program));
    for (const QString& argument : arguments)
        m_encoded.push_back(argument.toLocal8Bit());
    // Pointers are taken in a second pass, once m_encoded is complete. Nothing changes it
    // afterwards, so they stay valid for the object's lifetime.
    for (QByteArray& argument : m_encoded)
        m_argv.push_back(argument.data());
    m_argv.push_back(nullptr);
}

bool startDetachedThrough(const std::function<void()>& exec, qint64* pid)
{
    // The child reports the program's pid on one pipe; the program, only if
    // its exec fails, the error on the other, which otherwise closes on exec.
    int pidReport[2];
    int execReport[2];
    if (::pipe2(pidReport, O_CLOEXEC) != 0)
        return false;
    if (::pipe2(execReport, O_CLOEXEC) != 0) {
        closeBoth(pidReport);
        return false;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        detachForkedChild();
        const pid_t grandchild = ::fork();
        if (grandchild == 0) {
            restoreSignalsForExec();
            exec();
            const int error = errno;
            [[maybe_unused]] const ssize_t written = ::write(execReport[1], &error, sizeof error);
            ::_exit(127);
        }
        [[maybe_unused]] const ssize_t written = ::write(pidReport[1], &grandchild, sizeof grandchild);
        ::_exit(grandchild < 0 ? 1 : 0);
    }
    ::close(pidReport[1]);
    ::close(execReport[1]);
    int status = -1;
    // Testing child first matters: after a failed fork it is -1, and waitpid(-1) would reap any
    // child of this process.
    while (child > 0 && ::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    pid_t started = -1;
    const bool forked = child > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0
                        && readFully(pidReport[0], &started, sizeof started) == sizeof started && started > 0;
    int error = 0;
    // Zero bytes mean end of file: exec closed the last write end. This blocks until the
    // grandchild has either exec'd or failed, and would never end if the parent still held its own
    // write end.
    const bool executed = forked && readFully(execReport[0], &error, sizeof error) == 0;
    ::close(pidReport[0]);
    ::close(execReport[0]);
    if (executed && pid)
        *pid = started;
    return executed;
}

bool startDetachedProgram(const QString& program, const QStringList& arguments, qint64* pid)
{
    const QString path = program.contains(QLatin1Char('/')) ? program : QStandardPaths::findExecutable(program);
    if (path.isEmpty())
        return false;
    const ExecArguments command(path, arguments);
    return startDetachedThrough([&] { ::execv(command.argv()[0], command.argv()); }, pid);
}

} // namespace platform
