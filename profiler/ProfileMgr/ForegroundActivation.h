#pragma once

#include "ProfileMgr/IQVD_ProfileMgrHost.h"

#include <QString>

#include <memory>

namespace platform {
class ForegroundWatcher;
}

// Follows the foreground application on the desktop: each change is sent
// as NOTIFY_ACTIVATE_FOR_APPLICATION with the application's executable, and
// the profile manager's questions about the foreground application are
// answered from the same watcher.
class ForegroundActivation : public IQVD_ProfileMgrHost
{
public:
    // Without an X server there is no foreground application to follow.
    ForegroundActivation();
    ~ForegroundActivation() override;

    bool IsWatching() const { return m_Watcher != nullptr; }
    QString currentSignature() override;

private:
    std::unique_ptr<platform::ForegroundWatcher> m_Watcher;
};
