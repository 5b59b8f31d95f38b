#include "platform/desktop/DesktopOpener.h"

#include <QDebug>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <mutex>

namespace platform {
namespace {

std::mutex g_sharedMutex;
std::shared_ptr<DesktopOpener> g_shared;

} // namespace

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
                                           QList<Launcher> launchers)
    : m_handlers(std::move(handlers))
    , m_mimeQueryProgram(std::move(mimeQueryProgram))
    , m_launchers(std::move(launchers))
{
}

QList<DesktopHandlerOpener::Launcher> DesktopHandlerOpener::defaultLaunchers()
{
    return {
        {QStringLiteral("gio"), {QStringLiteral("launch")}, true},
        {QStringLiteral("gtk-launch"), {}, false},
    };
}

QString DesktopHandlerOpener::defaultDesktopEntry(const QString& mimeType) const
{
    const QString program = QStandardPaths::findExecutable(m_mimeQueryProgram);
    if (program.isEmpty())
        return {};
    QProcess query;
    query.start(program, {QStringLiteral("query"), QStringLiteral("default"), mimeType});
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
        return launchEntry(path, id);
    }
    qWarning() << "the desktop names no application of that kind";
    return false;
}

bool DesktopHandlerOpener::launchDesktopEntry(const QString& path)
{
    const QFileInfo entry(path);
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
        arguments << (launcher.takesPath ? path : id.chopped(int(qstrlen(".desktop"))));
        if (QProcess::startDetached(program, arguments))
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
        if (QProcess::startDetached(program, QStringList(handler.arguments) << address))
            return true;
        qWarning() << "cannot start" << program;
    }
    qWarning() << "no desktop handler program could open" << address;
    return false;
}

} // namespace platform
