// Feedglance: unread feed headlines on the keyboard LCDs.
#include "AppletEnvironment.h"
#include "RSSGuiController.h"

#include "platform/CommandLine.h"
#include "platform/SessionBusEnd.h"
#include "platform/StringTable.h"
#include "platform/UserDefaults.h"

#include <QApplication>

int main(int argc, char** argv)
{
    const std::optional<int> status =
        platform::CommandLine(QStringLiteral("Feedglance"),
                              QStringLiteral("shows the unread items of the user's web feeds on the LCDs"), {})
            .parse(argc, argv);
    if (status)
        return *status;
    applet::PrepareAppletProcess();
    QApplication application(argc, argv);
    platform::connectSessionBus();
    if (!applet::ClaimSingleInstance(QStringLiteral("Feedglance")))
        return 0;
    QApplication::setApplicationName(QStringLiteral("Feedglance"));
    QApplication::setQuitOnLastWindowClosed(false);
    platform::StringTable::setMainTable(applet::AppletStrings(QStringLiteral("Feedglance")));

    platform::UserDefaults defaults(QStringLiteral(SUITE_ID_PREFIX ".Feedglance"));
    RSSGuiController controller(defaults, applet::AppletClock::system());
    if (!controller.awakeFromNib())
        return 1;
    const int result = QApplication::exec();
    // Vistrel's end, SIGTERM and a quit all come here: read marks made
    // since the last save are kept.
    controller.applicationWillTerminate();
    return result;
}
