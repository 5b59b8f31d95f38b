// Mailglance: the unread mails of a POP3 mailbox on the keyboard LCDs.
#include "AppletEnvironment.h"
#include "LCDPOP3AppController.h"

#include "Mailglance/Settings/SecretServicePasswordStore.h"

#include "platform/CommandLine.h"
#include "platform/SessionBusEnd.h"
#include "platform/StringTable.h"
#include "platform/UserDefaults.h"

#include <QApplication>

int main(int argc, char** argv)
{
    const std::optional<int> status =
        platform::CommandLine(QStringLiteral("Mailglance"),
                              QStringLiteral("shows the unread mails of a POP3 mailbox on the LCDs"), {})
            .parse(argc, argv);
    // A status means the command line has already settled the run, so the process ends before a
    // QApplication exists.
    if (status)
        return *status;
    applet::PrepareAppletProcess();
    QApplication application(argc, argv);
    platform::connectSessionBus();
    // A start that cannot claim the instance ends with 0, so the caller does not see it as an
    // error.
    if (!applet::ClaimSingleInstance(QStringLiteral("Mailglance")))
        return 0;
    QApplication::setApplicationName(QStringLiteral("Mailglance"));
    // Otherwise closing the last window would end the event loop, and the applet with it.
    QApplication::setQuitOnLastWindowClosed(false);
    platform::StringTable::setMainTable(applet::AppletStrings(QStringLiteral("Mailglance")));

    const QString identifier = QStringLiteral(SUITE_ID_PREFIX ".Mailglance");
    platform::UserDefaults defaults(identifier);
    SecretServicePasswordStore passwords(identifier);
    // Declared after defaults and passwords, so it is destroyed before the two objects it was
    // given.
    LCDPOP3AppController controller(defaults, passwords, applet::AppletClock::system(), {});
    controller.awakeFromNib();
    const int result = QApplication::exec();
    // Runs after the event loop has ended, so changes made during the run are included.
    defaults.synchronize();
    return result;
}
