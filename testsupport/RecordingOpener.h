#pragma once

// A desktop opener for tests: records what would be opened instead of
// opening it. Install it with platform::DesktopOpener::setShared.

#include "platform/desktop/DesktopOpener.h"

#include <QList>
#include <QUrl>

namespace testsupport {

class RecordingOpener final : public platform::DesktopOpener {
public:
    bool openUrl(const QUrl& url) override
    {
        opened.append(url);
        return opens;
    }
    bool launchApplication(Application application) override
    {
        launched.append(application);
        return true;
    }
    QList<QUrl> opened;
    QList<Application> launched;
    // What openUrl answers: false as where no program opens web pages.
    bool opens = true;
};

} // namespace testsupport
