// Timerglance: two countdown timers or stopwatches on the keyboard LCDs.
#include "AppletEnvironment.h"
#include "CountdownViewController.h"

#include "platform/CommandLine.h"
#include "platform/SessionBusEnd.h"
#include "platform/StringTable.h"
#include "platform/UserDefaults.h"

#include <QApplication>

int main(int argc, char** argv)
{
    const std::optional<int> status =
        platform::CommandLine(QStringLiteral("Timerglance"),
                              QStringLiteral("shows two countdown timers or stopwatches on the LCDs"), {})
            .parse(argc, argv);
    // A status means the command line has already settled the run, so the process ends before
    // QApplication is made.
    if (status)
        return *status;
    applet::PrepareAppletProcess();
    QApplication application(argc, argv);
    platform::connectSessionBus();
    // A second copy leaves with success and never touches the settings or the LCDs.
    if (!applet::ClaimSingleInstance(QStringLiteral("Timerglance")))
        return 0;
    QApplication::setApplicationName(QStringLiteral("Timerglance"));
    // Closing the settings window must not end the applet, which goes on running on the LCDs.
    QApplication::setQuitOnLastWindowClosed(false);
    platform::StringTable::setMainTable(applet::AppletStrings(QStringLiteral("Timerglance")));

    platform::UserDefaults defaults(QStringLiteral(SUITE_ID_PREFIX ".Timerglance"));
    // Declared after defaults, which it holds by reference, so it is destroyed first.
    CountdownViewController controller(defaults, applet::AppletClock::system());
    controller.awakeFromNib();
    const int result = QApplication::exec();
    defaults.synchronize();
    return result;
}
