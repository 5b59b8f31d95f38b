/*
 * Turns a help topic key into a page of the installed help folder and hands it, or another
 * address, to the desktop to open. ShowHelpTopic looks the page up through HelpPageForTopic and
 * passes it to OpenOrTell, whose callback puts up a message box if the desktop reports failure. No
 * state is kept between calls.
 */
#include "DialogControllers/ZKHelp.h"

#include "Utilities/ProfilerIdentity.h"
#include "Utilities/ZKUtilities.h"

#include "platform/Places.h"
#include "platform/StringTable.h"
#include "platform/desktop/DesktopOpener.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPointer>
#include <QUrl>
#include <QtDebug>

namespace {

// The window that asks: the modal one, else the active one.
QWidget* askingWindow()
{
    QWidget* over = QApplication::activeModalWidget();
    return over ? over : QApplication::activeWindow();
}

} // namespace

void OpenOrTell(const QUrl& url, const QString& title, const QString& message, QWidget* over)
{
    // The asking window is settled before the request goes out, as another may be active when the
    // answer comes. The QPointer turns null if that window is destroyed meanwhile; the box then
    // has no parent and blocks the whole application instead.
    QPointer<QWidget> asking = over ? over : askingWindow();
    platform::DesktopOpener::shared().openUrlAndTell(url, qApp, [asking, title, message, url](bool opened) {
        if (opened)
            return;
        qWarning().noquote() << "Nothing could open" << url.toString();
        // Over the window that asked, without holding up its modal session.
        auto* box = new QMessageBox(QMessageBox::Warning, title, message, QMessageBox::Ok, asking);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(asking ? Qt::WindowModal : Qt::ApplicationModal);
        box->open();
    });
}

QString NoWebProgramMessage()
{
    return platform::localizedString(QStringLiteral("Open_Failed_No_Browser"),
                                     QStringLiteral("No program to open web pages is set up"));
}

QString HelpPageForTopic(const QString& topicKey)
{
    // A topic the table lacks yields an empty string here, hence an empty page. The file's
    // presence on disk is not checked.
    const QString file = ZKUtilities::sharedUtilities().helpFilesDict().value(topicKey).toString();
    if (file.isEmpty())
        return {};
    return platform::Places::programDataFolder(kProfilerProgramName) + QStringLiteral("/Help Files/html_kbdonly/") +
           file;
}

bool ShowHelpTopic(const QString& topicKey, QWidget* over)
{
    const QString page = HelpPageForTopic(topicKey);
    if (page.isEmpty()) {
        qWarning().noquote() << "No help page for the topic" << topicKey;
        return false;
    }
    // Both values go into one arg call, so a "%1" or "%2" inside the path is not replaced in turn.
    // True below means that the topic has a page, not that it opened.
    OpenOrTell(QUrl::fromLocalFile(page),
               platform::localizedString(QStringLiteral("Help_Open_Failed_Title"),
                                         QStringLiteral("The help page could not be opened")),
               platform::localizedString(QStringLiteral("Help_Open_Failed_Msg"),
                                         QStringLiteral("%1 to show the help page %2."))
                   .arg(NoWebProgramMessage(), QDir::toNativeSeparators(page)),
               over);
    return true;
}
