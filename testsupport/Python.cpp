/*
 * Runs Python scripts in one interpreter process that stays up between calls, which saves starting
 * Python for each script. runPython hands the script to a single Interpreter, which starts the
 * process when none is running, sends the request as a line of JSON over a socket pair and waits
 * for the line that answers it. After a failed exchange the process is ended, and the next call
 * starts a fresh one.
 */
#include "Python.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>
#include <mutex>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program. The interpreter gets the environment as it is when
// it starts; later changes in this process do not reach one already running.
extern char** environ;

namespace testsupport {
namespace {

using namespace std::chrono_literals;

// Reads one request a line ({"script", "arguments"}) and answers each with
// one line ({"ok", "out", "err"}). Its own standard input and output then go
// to /dev/null, so that nothing a script starts reads the requests or mixes
// into the answers.
const char* const kServer = R"(
import io, json, os, sys, traceback
replies = os.fdopen(os.dup(1), 'w', encoding='utf-8')
requests = os.fdopen(os.dup(0), 'rb')
os.dup2(os.open(os.devnull, os.O_RDONLY), 0)
os.dup2(os.open(os.devnull, os.O_WRONLY), 1)
for line in requests:
    request = json.loads(line)
    out, err = (io.TextIOWrapper(io.BytesIO(), encoding='utf-8', errors='replace', write_through=True)
                for _ in range(2))
    sys.stdout, sys.stderr, sys.argv = out, err, ['-c'] + request['arguments']
    ok = True
    try:
        exec(compile(request['script'], '<string>', 'exec'), {'__name__': '__main__'})
    except SystemExit as end:
        if end.code is None or isinstance(end.code, int):
            ok = not end.code
        else:
            print(end.code, file=err)
            ok = False
    except BaseException:
        traceback.print_exc(file=err)
        ok = False
    sys.stdout, sys.stderr = sys.__stdout__, sys.__stderr__
    out.flush()
    err.flush()
    replies.write(json.dumps({'ok': ok, 'out': out.buffer.getvalue().decode('utf-8', 'replace'),
                              'err': err.buffer.getvalue().decode('utf-8', 'replace')}) + '\n')
    replies.flush()
)";

// Owns the child process and this side's end of the socket. Both are set by start() and given up
// by stop(); an m_pid of 0 means that no interpreter is running.
class Interpreter {
public:
    ~Interpreter() { stop(); }

    PythonRun run(const QString& script, const QStringList& arguments)
    {
        // Held for the whole exchange: answers carry nothing that names their request, so a second
        // request must not go out before the first is answered.
        std::lock_guard lock(m_mutex);
        if (m_pid <= 0 && !start())
            return {false, QStringLiteral("python3 did not start: ") + QString::fromLocal8Bit(std::strerror(errno))};
        const QJsonObject request {{QStringLiteral("script"), script},
                                   {QStringLiteral("arguments"), QJsonArray::fromStringList(arguments)}};
        QByteArray reply;
        // Compact JSON escapes line breaks inside strings, so a script of many lines still travels
        // as one line, and the newline added here is the only one.
        if (!send(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n') || !receiveLine(reply)) {
            // An answer might still arrive after the time limit; ending the process and its socket
            // keeps it from being taken for the next script's.
            stop();
            return {false, QStringLiteral("python3 ended or did not answer within a minute")};
        }
        const QJsonObject answer = QJsonDocument::fromJson(reply).object();
        const bool ok = answer.value(QStringLiteral("ok")).toBool();
        QString output = answer.value(QStringLiteral("out")).toString();
        // What a script wrote to standard error is returned only when it failed; after a success
        // it is dropped.
        if (!ok)
            output += answer.value(QStringLiteral("err")).toString();
        return {ok, output};
    }

private:
    bool start()
    {
        int ends[2];
        // Close-on-exec keeps the child from inheriting these two descriptors. With a copy of this
        // side's end, it would never see its requests end.
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // One end serves as both standard input and output. The copies made by dup2 do not carry
        // the close-on-exec flag, so they survive into the interpreter. Standard error stays that
        // of this process.
        posix_spawn_file_actions_adddup2(&actions, ends[1], 0);
        posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
        char python[] = SUITE_PYTHON3;
        char option[] = "-c";
        char* argv[] = {python, option, const_cast<char*>(kServer), nullptr};
        const int error = ::posix_spawnp(&m_pid, python, &actions, nullptr, argv, environ);
        // Once the child's end is closed in this process too, recv reports the end of the stream
        // when the interpreter is gone, instead of waiting out the minute.
        posix_spawn_file_actions_destroy(&actions);
        ::close(ends[1]);
        if (error != 0) {
            ::close(ends[0]);
            // The process id is unspecified after a failed spawn, so it is put back to none.
            m_pid = 0;
            // posix_spawnp returns its error rather than setting errno, while run() reads errno
            // for its message; it is set after close, which could change it.
            errno = error;
            return false;
        }
        m_socket = ends[0];
        // Drops whatever an earlier interpreter left unread.
        m_received.clear();
        return true;
    }

    // Idle between scripts, the interpreter is simply ended.
    void stop()
    {
        if (m_socket >= 0)
            ::close(m_socket);
        m_socket = -1;
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            // Waiting collects the killed child, so that no zombie remains; a signal that
            // interrupts the wait just starts it again.
            while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        m_pid = 0;
    }

    bool send(const QByteArray& bytes)
    {
        for (qsizetype sent = 0; sent < bytes.size();) {
            // May take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a vanished
            // interpreter into an error return; otherwise SIGPIPE could end the test program.
            const ssize_t n = ::send(m_socket, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            sent += n;
        }
        return true;
    }

    bool receiveLine(QByteArray& line)
    {
        // One deadline for the whole line: neither partial data nor interrupted calls extend it.
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        for (;;) {
            // Looked at before waiting, since the bytes may already be here. With abc, a newline
            // and de received, the line is abc and de stays for the next call.
            if (const qsizetype end = m_received.indexOf('\n'); end >= 0) {
                line = m_received.left(end);
                m_received.remove(0, end + 1);
                return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // Parts of a millisecond are cut off, so less than one left counts as expired. This
            // also keeps a negative value from poll, which would wait without limit.
            if (left <= 0ms)
                return false;
            pollfd ready {m_socket, POLLIN, 0};
            const int polled = ::poll(&ready, 1, int(left.count()));
            if (polled < 0 && errno == EINTR)
                continue;
            if (polled <= 0)
                return false;
            char buffer[65536];
            const ssize_t n = ::recv(m_socket, buffer, sizeof buffer, 0);
            if (n < 0 && errno == EINTR)
                continue;
            // 0 means that the other side has closed; an unfinished line is then not returned.
            if (n <= 0)
                return false;
            m_received.append(buffer, n);
        }
    }

    std::mutex m_mutex;
    pid_t m_pid = 0;
    int m_socket = -1;
    QByteArray m_received;
};

} // namespace

// Each script runs with fresh globals, but in the same process as those before it: imported
// modules, the working folder and changes to os.environ carry over to later scripts.
PythonRun runPython(const QString& script, const QStringList& arguments)
{
    // Made on the first call; its destructor ends the interpreter when the program exits normally.
    static Interpreter interpreter;
    return interpreter.run(script, arguments);
}

} // namespace testsupport
