#pragma once

#include "Model/Interface/NotificationIds.h"
#include "ProfileMgr/IQVD_ProfileMgrHost.h"

#include <QString>

#include <memory>

namespace platform {
class ForegroundWatcher;
}

// Follows the foreground application on the desktop: each change is sent
// with the application's executable (a QString) as context, as
// NOTIFY_ACTIVATE_FOR_APPLICATION to the profile manager itself, or as
// NOTIFY_FOREGROUND_APP_CHANGED where the application controller decides; and
// the profile manager's questions about the foreground application are
// answered from the same watcher.
class ForegroundActivation : public IQVD_ProfileMgrHost
{
public:
    // Without an X server there is no foreground application to follow.
    explicit ForegroundActivation(std::uint32_t notification = NOTIFY_ACTIVATE_FOR_APPLICATION);
    ~ForegroundActivation() override;

    bool IsWatching() const { return m_Watcher != nullptr; }
    QString currentSignature() override;

private:
    std::unique_ptr<platform::ForegroundWatcher> m_Watcher;
};
