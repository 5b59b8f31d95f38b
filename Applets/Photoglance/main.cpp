// Photoglance: a slide show of a folder's pictures on the colour LCD.
#include "AppletEnvironment.h"
#include "LCDPVAppController.h"

#include "platform/CommandLine.h"
#include "platform/SessionBusEnd.h"
#include "platform/StringTable.h"
#include "platform/UserDefaults.h"

#include <QApplication>

int main(int argc, char** argv)
{
    // A status ends the process here, before an application object, a bus connection or an
    // instance claim exists.
    const std::optional<int> status =
        platform::CommandLine(QStringLiteral("Photoglance"),
                              QStringLiteral("shows a slide show of a folder's pictures on the colour LCD"), {})
            .parse(argc, argv);
    if (status)
        return *status;
    applet::PrepareAppletProcess();
    QApplication application(argc, argv);
    platform::connectSessionBus();
    // A failed claim ends the process with 0, so a second start does not count as an error.
    if (!applet::ClaimSingleInstance(QStringLiteral("Photoglance")))
        return 0;
    QApplication::setApplicationName(QStringLiteral("Photoglance"));
    // Without this, closing the settings window as the last one open would end the event loop and
    // the slide show with it.
    QApplication::setQuitOnLastWindowClosed(false);
    platform::StringTable::setMainTable(applet::AppletStrings(QStringLiteral("Photoglance")));

    platform::UserDefaults defaults(QStringLiteral(SUITE_ID_PREFIX ".Photoglance"));
    LCDPVAppController controller(defaults, applet::AppletClock::system(), {});
    controller.awakeFromNib();
    const int result = QApplication::exec();
    // Called after the loop has ended, while the controller and the defaults still exist.
    controller.applicationWillTerminate();
    return result;
}
