/*
 * Hooks the desktop's foreground watcher up to the notification dispatcher; without a watcher
 * nothing is sent and currentSignature gives a null string.
 */
#include "ProfileMgr/ForegroundActivation.h"

#include "Model/Interface/CQVD_NotificationDispatcher.h"

#include "platform/desktop/ForegroundWatcher.h"

ForegroundActivation::ForegroundActivation(std::uint32_t notification) : m_Watcher(platform::ForegroundWatcher::connect())
{
    if (!m_Watcher)
        return;
    m_Watcher->setListener([notification](const QString& executable) {
        // The context points at this local copy, which is gone once the listener returns.
        QString path = executable;
        CQVD_NotificationDispatcher::GetInstance()->SendNotification(notification, nullptr, &path);
    });
}

ForegroundActivation::~ForegroundActivation() = default;

QString ForegroundActivation::currentSignature()
{
    return m_Watcher ? m_Watcher->currentApplication() : QString();
}
