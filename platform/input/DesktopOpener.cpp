/*
 * Opens URLs by starting a desktop handler program, and keeps the process-wide opener that callers
 * reach through shared(). The default opener is made on first use, and again after
 * setShared(nullptr).
 */
#include "platform/input/DesktopOpener.h"

#include <QDebug>
#include <QProcess>
#include <QStandardPaths>

#include <mutex>

namespace platform::input {
namespace {

// Guards the pointer only; the reference shared() returns is used outside the lock.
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

DesktopHandlerOpener::DesktopHandlerOpener(QList<Handler> handlers)
    : m_handlers(std::move(handlers))
{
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
        // Success means that the program started, not that it could open the address. A handler
        // that is missing or fails to start gives way to the next one.
        if (QProcess::startDetached(program, QStringList(handler.arguments) << address))
            return true;
        qWarning() << "cannot start" << program;
    }
    qWarning() << "no desktop handler program could open" << address;
    return false;
}

} // namespace platform::input
