/*
 * Sends a Notify call and learns from its answer the number that the next call names as the notice
 * to replace. While an answer is outstanding, a newer request waits in m_waiting, and the answer's
 * handler sends it on. A withdrawal during that time is only noted, since the number to close is
 * not known yet.
 */
#include "platform/desktop/DesktopNotice.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace platform {

namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
} // namespace

DesktopNotice::DesktopNotice(QString applicationName, QDBusConnection bus, QObject* parent)
    : QObject(parent), m_applicationName(std::move(applicationName)), m_bus(std::move(bus))
{
}

void DesktopNotice::show(const QString& summary, const QString& body, const QString& iconPath, int timeoutMs,
                         std::function<void()> notShown)
{
    // Cancels a withdrawal still waiting for its number. After show A, withdraw, show B, the
    // answer 7 for A does not close notice 7; B is sent to replace it.
    m_withdrawWhenNumbered = false;
    Request request {summary, body, iconPath, timeoutMs, std::move(notShown)};
    if (m_inFlight) {
        // A dropped waiting notice was never shown: the newer one says more.
        m_waiting = std::move(request);
        return;
    }
    send(std::move(request));
}

void DesktopNotice::send(Request request)
{
    // Here the fallback runs at once, within the call, and not later as it does after a failed
    // answer.
    if (!m_bus.isConnected()) {
        if (request.notShown)
            request.notShown();
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
    // An m_lastId of 0 asks for a new notice; any other number is replaced in place.
    call << m_applicationName << m_lastId << request.iconPath << request.summary << request.body << QStringList()
         << QVariantMap() << qint32(request.timeoutMs);
    m_inFlight = true;
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, kAnswerTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, notShown = std::move(request.notShown)](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                m_inFlight = false;
                const QDBusPendingReply<uint32_t> reply = *finished;
                if (reply.isError()) {
                    if (notShown)
                        notShown();
                } else {
                    // Set only on success: after an error the earlier number stays, and the next
                    // notice replaces that one.
                    m_lastId = reply.value();
                    if (m_withdrawWhenNumbered) {
                        m_withdrawWhenNumbered = false;
                        close(m_lastId);
                    }
                }
                if (m_waiting) {
                    Request next = std::move(*m_waiting);
                    // A moved-from optional still counts as full, so without the reset the emptied
                    // request would be sent after the next answer.
                    m_waiting.reset();
                    send(std::move(next));
                }
            });
}

void DesktopNotice::withdraw()
{
    m_waiting.reset();
    if (m_inFlight)
        m_withdrawWhenNumbered = true;
    else if (m_lastId != 0)
        close(m_lastId);
}

void DesktopNotice::close(uint32_t id)
{
    if (!m_bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("CloseNotification"));
    call << id;
    m_bus.asyncCall(call, kAnswerTimeoutMs);
}

} // namespace platform
