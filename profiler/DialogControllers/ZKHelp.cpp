#include "DialogControllers/ZKHelp.h"

#include "Utilities/ProfilerIdentity.h"
#include "Utilities/ZKUtilities.h"

#include "platform/Places.h"
#include "platform/desktop/DesktopOpener.h"

#include <QUrl>
#include <QtDebug>

QString HelpPageForTopic(const QString& topicKey)
{
    const QString file = ZKUtilities::sharedUtilities().helpFilesDict().value(topicKey).toString();
    if (file.isEmpty())
        return {};
    return platform::Places::programDataFolder(kProfilerProgramName) + QStringLiteral("/Help Files/html_kbdonly/") +
           file;
}

bool ShowHelpTopic(const QString& topicKey)
{
    const QString page = HelpPageForTopic(topicKey);
    if (page.isEmpty()) {
        qWarning().noquote() << "No help page for the topic" << topicKey;
        return false;
    }
    return platform::DesktopOpener::shared().openUrl(QUrl::fromLocalFile(page));
}
