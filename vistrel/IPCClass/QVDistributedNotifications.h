#pragma once

#include "IPCClass/QVSignalHandling.h"
#include "platform/DistributedNotificationCenter.h"

// Vistrel's notifications to and from the session's other programs, through
// the platform's center on the session bus; Vistrel is named as the sender.
// Users link suite_notifications.
class QVDistributedNotifications final : public IDistributedNotifications {
public:
    explicit QVDistributedNotifications(DistributedNotificationCenter& center) : m_center(center) {}

    void PostNotification(const QString& name) override { m_center.postNotification(name, QStringLiteral("Vistrel")); }
    void AddObserver(const QString& name, std::function<void()> observer) override
    {
        m_center.addObserver(name, [observer = std::move(observer)](const DistributedNotification&) { observer(); });
    }

private:
    DistributedNotificationCenter& m_center;
};
