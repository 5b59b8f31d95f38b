#include "ProfileMgr/ForegroundActivation.h"

#include "Model/Interface/CQVD_NotificationDispatcher.h"
#include "Model/Interface/NotificationIds.h"

#include "platform/desktop/ForegroundWatcher.h"

ForegroundActivation::ForegroundActivation() : m_Watcher(platform::ForegroundWatcher::connect())
{
    if (!m_Watcher)
        return;
    m_Watcher->setListener([](const QString& executable) {
        QString path = executable;
        CQVD_NotificationDispatcher::GetInstance()->SendNotification(NOTIFY_ACTIVATE_FOR_APPLICATION, nullptr, &path);
    });
}

ForegroundActivation::~ForegroundActivation() = default;

QString ForegroundActivation::currentSignature()
{
    return m_Watcher ? m_Watcher->currentApplication() : QString();
}
