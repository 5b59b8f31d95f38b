/*
 * Hands addresses and desktop entries to the desktop's own helper programs, looked up in order of
 * preference. openUrl() goes by whether a helper could be started, while openUrlAndTell() runs it
 * under a forked watcher that writes a one-byte verdict into a pipe, read by a WatchedHandler on
 * the event loop. launchApplication() turns a kind of application into an entry id, by a MIME
 * query or from a fixed list, and ends in launchEntry(), as does a path chosen by the caller.
 */
#include "platform/DetachedStart.h"
#include "platform/desktop/DesktopOpener.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace platform {
namespace {

// Guards the pointer g_shared, not the calls made on the opener it points to.
std::mutex g_sharedMutex;
std::shared_ptr<DesktopOpener> g_shared;

// Even a result known at once arrives after the caller has returned, and is dropped if `context`
// is destroyed first.
void tellLater(QObject* context, std::function<void(bool)> done, bool opened)
{
    QTimer::singleShot(0, context, [done = std::move(done), opened] { done(opened); });
}

// What the watching process reports: the handler ended well, ended with a
// failure, or still runs after the settle time.
constexpr char kEndedWell = 'y';
constexpr char kFailed = 'n';
constexpr char kStillRuns = 'r';

// Empty on purpose: a caught SIGALRM makes waitpid() fail with EINTR, whereas the default action
// would end the watcher and an ignored signal would not interrupt the wait.
void noteAlarm(int) {}

// Runs `program` with `arguments` in a grandchild, detached as
// platform/DetachedStart.h says, watched by the child, which reports on `report` how the handler ended or
// that it still ran after `settleMs`, and then ends; the handler goes on as
// nobody's child. Between fork and exec only async-signal-safe calls.
// The child's pid, or -1.
pid_t startWatched(const QString& program, const QStringList& arguments, int settleMs, int report)
{
    // Built before the fork, because allocating memory is not async-signal-safe in the child.
    const ExecArguments command(program, arguments);
    // Rounded up, so the wait is not cut short: 1500 ms gives (1500 + 999) / 1000 = 2 seconds.
    // Used only from one second on.
    const unsigned settleSeconds = static_cast<unsigned>((settleMs + 999) / 1000);
    const useconds_t settleMicroseconds = static_cast<useconds_t>(settleMs) * 1000;
    const pid_t watcher = ::fork();
    if (watcher != 0)
        return watcher;
    detachForkedChild();
    // The signal mask passes through fork and exec: a blocked SIGALRM could not end the wait
    // below, and the handler would start with signals blocked.
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    const pid_t handler = ::fork();
    // A failed exec leaves with 127, which the watcher sees as a non-zero exit and reports as
    // kFailed.
    if (handler == 0) {
        ::execve(command.argv()[0], command.argv(), environ);
        ::_exit(127);
    }
    // Stands as it is when the second fork fails.
    char verdict = kFailed;
    if (handler > 0) {
        // The alarm ends the wait without ending the watcher.
        struct sigaction alarm {};
        // sa_flags stays zero, without SA_RESTART; with it waitpid() would resume after the alarm
        // and last as long as the handler runs.
        alarm.sa_handler = &noteAlarm;
        ::sigemptyset(&alarm.sa_mask);
        ::sigaction(SIGALRM, &alarm, nullptr);
        // ualarm() is meant for less than a million microseconds, so 800 ms goes through it as
        // 800000 and 1500 ms through alarm(). Zero would set no alarm at all, hence the 1.
        if (settleMicroseconds < 1'000'000)
            ::ualarm(settleMicroseconds > 0 ? settleMicroseconds : 1, 0);
        else
            ::alarm(settleSeconds);
        // Only the alarm, the one signal caught, interrupts the wait.
        int status = 0;
        const pid_t ended = ::waitpid(handler, &status, 0);
        // A handler ended by a signal counts as failed, like one with a non-zero exit code.
        if (ended == handler)
            verdict = WIFEXITED(status) && WEXITSTATUS(status) == 0 ? kEndedWell : kFailed;
        else if (errno == EINTR)
            verdict = kStillRuns;
    }
    [[maybe_unused]] const ssize_t written = ::write(report, &verdict, 1);
    ::_exit(0);
}

// One watched handler: reads the watcher's report, reaps the watcher, tells
// the caller and goes.
class WatchedHandler final : public QObject
{
public:
    // Belongs to the application, so that one still watching as the
    // application ends goes with it.
    WatchedHandler(int report, pid_t watcher, QString address, QObject* context, std::function<void(bool)> done)
        : QObject(QCoreApplication::instance()), m_report(report), m_watcher(watcher), m_address(std::move(address)),
          m_context(context), m_done(std::move(done)), m_notifier(report, QSocketNotifier::Read)
    {
        // The pipe turns readable on the verdict and also on end of file, so a watcher that dies
        // without reporting still leads to finish().
        connect(&m_notifier, &QSocketNotifier::activated, this, [this] { finish(); });
    }
    ~WatchedHandler() override { ::close(m_report); }

private:
    void finish()
    {
        // Once the watcher has closed its end the pipe stays readable, and the notifier would fire
        // again before deleteLater() takes effect.
        m_notifier.setEnabled(false);
        char verdict = kFailed;
        ssize_t got = 0;
        while ((got = ::read(m_report, &verdict, 1)) < 0 && errno == EINTR) {
        }
        // No byte means that the watcher ended without a verdict.
        if (got != 1)
            verdict = kFailed;
        // The watcher ends right after its report.
        while (::waitpid(m_watcher, nullptr, 0) < 0 && errno == EINTR) {
        }
        // A handler still running after the settle time counts as success, since some stay for as
        // long as the application they opened.
        const bool opened = verdict != kFailed;
        if (!opened)
            qWarning().noquote() << "the desktop's handler could not open" << m_address;
        // The QPointer is empty once the context object is gone, and the result is then dropped.
        if (m_context)
            m_done(opened);
        deleteLater();
    }

    int m_report;
    pid_t m_watcher;
    QString m_address;
    QPointer<QObject> m_context;
    std::function<void(bool)> m_done;
    QSocketNotifier m_notifier;
};

} // namespace

// This basic form knows only what openUrl() returns; DesktopHandlerOpener overrides it to learn
// how the handler ended.
void DesktopOpener::openUrlAndTell(const QUrl& url, QObject* context, std::function<void(bool opened)> done)
{
    tellLater(context, std::move(done), openUrl(url));
}

DesktopOpener& DesktopOpener::shared()
{
    std::lock_guard lock(g_sharedMutex);
    if (!g_shared)
        g_shared = std::make_shared<DesktopHandlerOpener>();
    return *g_shared;
}

void DesktopOpener::setShared(std::shared_ptr<DesktopOpener> opener)
{
    std::lock_guard lock(g_sharedMutex);
    // Setting a null pointer makes the next shared() create the standard opener again.
    g_shared = std::move(opener);
}

DesktopHandlerOpener::DesktopHandlerOpener()
    : DesktopHandlerOpener({
        {QStringLiteral("xdg-open"), {}},
        {QStringLiteral("gio"), {QStringLiteral("open")}},
        {QStringLiteral("kde-open"), {}},
    })
{
}

DesktopHandlerOpener::DesktopHandlerOpener(QList<Handler> handlers, QString mimeQueryProgram,
                                           QList<Launcher> launchers, int settleMs)
    : m_handlers(std::move(handlers))
    , m_mimeQueryProgram(std::move(mimeQueryProgram))
    , m_launchers(std::move(launchers))
    , m_settleMs(settleMs)
{
}

QList<DesktopHandlerOpener::Launcher> DesktopHandlerOpener::defaultLaunchers()
{
    return {
        {QStringLiteral("gio"), {QStringLiteral("launch")}, true},
        {QStringLiteral("gtk-launch"), {}, false},
    };
}

// Blocks the caller while the query program runs, up to five seconds. Every failure gives an empty
// id, which launchApplication() skips.
QString DesktopHandlerOpener::defaultDesktopEntry(const QString& mimeType) const
{
    const QString program = QStandardPaths::findExecutable(m_mimeQueryProgram);
    if (program.isEmpty())
        return {};
    QProcess query;
    query.start(program, {QStringLiteral("query"), QStringLiteral("default"), mimeType});
    // Also false when the program could not be started. The kill and short wait below keep a hung
    // query from still running when the QProcess is destroyed.
    if (!query.waitForFinished(5000) || query.exitStatus() != QProcess::NormalExit || query.exitCode() != 0) {
        query.kill();
        query.waitForFinished(1000);
        return {};
    }
    const QString id = QString::fromUtf8(query.readAllStandardOutput()).trimmed();
    // Only the plain id of an entry, never a path of some other folder.
    if (!id.endsWith(QStringLiteral(".desktop")) || id.contains(QLatin1Char('/')) || id.startsWith(QLatin1Char('.')))
        return {};
    return id;
}

// The answer of an opener that does not override this: a refusal, with a warning.
bool DesktopOpener::launchDesktopEntry(const QString& path)
{
    qWarning() << "this opener starts no chosen desktop entry:" << path;
    return false;
}

bool DesktopHandlerOpener::launchApplication(Application application)
{
    QStringList candidates;
    switch (application) {
    case Application::WebBrowser:
        candidates << defaultDesktopEntry(QStringLiteral("x-scheme-handler/http"));
        break;
    case Application::Email:
        candidates << defaultDesktopEntry(QStringLiteral("x-scheme-handler/mailto"));
        break;
    case Application::MediaPlayer:
        candidates << defaultDesktopEntry(QStringLiteral("video/mpeg"));
        break;
    // Asks no query program: the ids are tried in turn, and the first with an installed entry is
    // used.
    case Application::Calculator:
        candidates << QStringLiteral("org.gnome.Calculator.desktop") << QStringLiteral("gnome-calculator.desktop")
                   << QStringLiteral("org.kde.kcalc.desktop") << QStringLiteral("kcalc.desktop")
                   << QStringLiteral("mate-calc.desktop") << QStringLiteral("galculator.desktop")
                   << QStringLiteral("qalculate-gtk.desktop") << QStringLiteral("xcalc.desktop");
        break;
    }
    for (const QString& id : candidates) {
        if (id.isEmpty())
            continue;
        const QString path = QStandardPaths::locate(QStandardPaths::ApplicationsLocation, id);
        if (path.isEmpty())
            continue;
        // The first installed entry decides. If no launcher starts it the call fails, and later
        // candidates are not tried.
        return launchEntry(path, id);
    }
    qWarning() << "the desktop names no application of that kind";
    return false;
}

bool DesktopHandlerOpener::launchDesktopEntry(const QString& path)
{
    const QFileInfo entry(path);
    // The suffix check also serves launchEntry(), which cuts ".desktop" off the file name without
    // looking.
    if (!entry.isAbsolute() || !entry.isFile() || !entry.isReadable() || entry.suffix() != QLatin1String("desktop")) {
        qWarning() << "not launching" << path << ": no readable desktop entry";
        return false;
    }
    return launchEntry(entry.absoluteFilePath(), entry.fileName());
}

bool DesktopHandlerOpener::launchEntry(const QString& path, const QString& id)
{
    for (const auto& launcher : m_launchers) {
        const QString program = QStandardPaths::findExecutable(launcher.program);
        if (program.isEmpty())
            continue;
        QStringList arguments = launcher.arguments;
        // For an entry "viewer.desktop", a launcher with takesPath gets the full path, and one
        // without it gets the id less its last eight characters, "viewer".
        arguments << (launcher.takesPath ? path : id.chopped(int(qstrlen(".desktop"))));
        if (startDetachedProgram(program, arguments))
            return true;
    }
    qWarning() << "no launcher could start" << path;
    return false;
}

bool DesktopHandlerOpener::openUrl(const QUrl& url)
{
    if (!url.isValid() || url.scheme().isEmpty()) {
        qWarning() << "not opening" << url.toString() << ": not a valid address with a scheme";
        return false;
    }
    // The encoded form starts with the scheme, so no handler can take it for
    // an option of its own.
    const QString address = url.toString(QUrl::FullyEncoded);
    for (const auto& handler : m_handlers) {
        const QString program = QStandardPaths::findExecutable(handler.program);
        if (program.isEmpty())
            continue;
        // A started program ends the search; whether it then manages to open the address is not
        // known here.
        if (startDetachedProgram(program, QStringList(handler.arguments) << address))
            return true;
        qWarning() << "cannot start" << program;
    }
    qWarning() << "no desktop handler program could open" << address;
    return false;
}

// Unlike openUrl(), this stops at the first installed handler: if that one fails, `done` gets
// false and the next handler is not tried.
void DesktopHandlerOpener::openUrlAndTell(const QUrl& url, QObject* context, std::function<void(bool opened)> done)
{
    if (!url.isValid() || url.scheme().isEmpty()) {
        qWarning() << "not opening" << url.toString() << ": not a valid address with a scheme";
        tellLater(context, std::move(done), false);
        return;
    }
    const QString address = url.toString(QUrl::FullyEncoded);
    for (const auto& handler : m_handlers) {
        const QString program = QStandardPaths::findExecutable(handler.program);
        if (program.isEmpty())
            continue;
        int report[2];
        // With O_CLOEXEC the handler keeps neither end after its exec. A write end left open in a
        // long-running handler would hold back the end of file that tells of a lost watcher.
        if (::pipe2(report, O_CLOEXEC) != 0)
            break;
        // The parent's copy of the write end is closed right after the fork for the same reason:
        // the watcher must be the last to hold it.
        const pid_t watcher = startWatched(program, QStringList(handler.arguments) << address, m_settleMs, report[1]);
        ::close(report[1]);
        // Leaves the loop with `done` not yet moved from, so the common failure path below can
        // still use it.
        if (watcher < 0) {
            ::close(report[0]);
            break;
        }
        // Takes over the pipe's read end and the duty to reap the watcher, then deletes itself
        // after the report. It needs a running event loop on this thread.
        new WatchedHandler(report[0], watcher, address, context, std::move(done));
        return;
    }
    qWarning() << "no desktop handler program could open" << address;
    tellLater(context, std::move(done), false);
}

} // namespace platform
