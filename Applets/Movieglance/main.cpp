// Movieglance: a folder's movies listed and played on the colour LCD.
#include "AppletEnvironment.h"
#include "LCDMVAppController.h"

#include "platform/CommandLine.h"
#include "platform/SessionBusEnd.h"
#include "platform/StringTable.h"
#include "platform/UserDefaults.h"

#include <QApplication>

int main(int argc, char** argv)
{
    const std::optional<int> status =
        platform::CommandLine(QStringLiteral("Movieglance"),
                              QStringLiteral("plays a folder's movies on the colour LCD"), {})
            .parse(argc, argv);
    // A status means that the command line has settled the run, so the process ends before an
    // application object exists.
    if (status)
        return *status;
    applet::PrepareAppletProcess();
    QApplication application(argc, argv);
    platform::connectSessionBus();
    // A second copy ends here with 0, before it has settings or a controller.
    if (!applet::ClaimSingleInstance(QStringLiteral("Movieglance")))
        return 0;
    QApplication::setApplicationName(QStringLiteral("Movieglance"));
    // Otherwise Qt would end exec() when the last window closes, and the movies on the LCD would
    // end with it.
    QApplication::setQuitOnLastWindowClosed(false);
    platform::StringTable::setMainTable(applet::AppletStrings(QStringLiteral("Movieglance")));

    platform::UserDefaults defaults(QStringLiteral(SUITE_ID_PREFIX ".Movieglance"));
    LCDMVAppController controller(defaults, applet::AppletClock::system(), {});
    controller.run();
    const int result = QApplication::exec();
    // Comes after the event loop, so that settings changed while it ran are written too.
    defaults.synchronize();
    return result;
}
