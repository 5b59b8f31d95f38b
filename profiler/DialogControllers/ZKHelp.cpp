#include "DialogControllers/ZKHelp.h"

#include "Utilities/ProfilerIdentity.h"
#include "Utilities/ZKUtilities.h"

#include "platform/Places.h"
#include "platform/StringTable.h"
#include "platform/desktop/DesktopOpener.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QUrl>
#include <QtDebug>

namespace {

// Over the window whose help button was pressed, without holding up its
// modal session.
void TellPageCannotBeShown(const QString& page)
{
    qWarning().noquote() << "No browser could be started to show the help page" << page;
    QWidget* over = QApplication::activeModalWidget();
    if (!over)
        over = QApplication::activeWindow();
    auto* message = new QMessageBox(
        QMessageBox::Warning,
        platform::localizedString(QStringLiteral("Help_Open_Failed_Title"),
                                  QStringLiteral("The help page could not be opened")),
        platform::localizedString(QStringLiteral("Help_Open_Failed_Msg"),
                                  QStringLiteral("No web browser could be started to show the help page %1."))
            .arg(QDir::toNativeSeparators(page)),
        QMessageBox::Ok, over);
    message->setAttribute(Qt::WA_DeleteOnClose);
    message->setWindowModality(over ? Qt::WindowModal : Qt::ApplicationModal);
    message->open();
}

} // namespace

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
    if (platform::DesktopOpener::shared().openUrl(QUrl::fromLocalFile(page)))
        return true;
    TellPageCannotBeShown(page);
    return false;
}
