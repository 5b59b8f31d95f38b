// Clockglance: a clock face and a performance monitor on the keyboard LCDs,
// two applets of one program.
#include "AppletEnvironment.h"
#include "ClockglanceController.h"

#include "platform/CommandLine.h"
#include "platform/SessionBusEnd.h"
#include "platform/StringTable.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QFile>

#include "platform/Places.h"

int main(int argc, char** argv)
{
    const std::optional<int> status =
        platform::CommandLine(QStringLiteral("Clockglance"),
                              QStringLiteral("shows a clock and a performance monitor on the LCDs"), {})
            .parse(argc, argv);
    if (status)
        return *status;
    applet::PrepareAppletProcess();
    QApplication application(argc, argv);
    platform::connectSessionBus();
    // A second start ends here with success, before it has opened the settings or made a
    // controller.
    if (!applet::ClaimSingleInstance(QStringLiteral("Clockglance")))
        return 0;
    QApplication::setApplicationName(QStringLiteral("Clockglance"));
    // Qt would otherwise end the program when the settings window, its last window, is closed, and
    // the LCDs would go with it.
    QApplication::setQuitOnLastWindowClosed(false);
    // The table is in place before the controller is built, so texts looked up from there on find
    // it.
    platform::StringTable::setMainTable(applet::AppletStrings(QStringLiteral("Clockglance")));

    platform::UserDefaults defaults(QStringLiteral(SUITE_ID_PREFIX ".Clockglance"));
    ClockglanceController::Options options;
    // Only the file's existence counts; its contents are not read.
    options.simulate =
        QFile::exists(platform::Places::programDataFolder(QStringLiteral("Clockglance")) + QStringLiteral("/Simulate"));
    ClockglanceController controller(defaults, applet::AppletClock::system(), options);
    controller.awakeFromNib();
    const int result = QApplication::exec();
    // Runs after the event loop has ended, so changes made up to the end are included.
    defaults.synchronize();
    return result;
}
