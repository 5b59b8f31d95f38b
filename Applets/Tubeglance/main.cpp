// Tubeglance: videos of an online video service on the colour LCD.
#include "AppletEnvironment.h"
#include "Tubeglance/MainController.h"

#include "platform/CommandLine.h"
#include "platform/SessionBusEnd.h"
#include "platform/StringTable.h"
#include "platform/UserDefaults.h"

#include <QApplication>

int main(int argc, char** argv)
{
    // A value here is the exit status of a run that ends on its arguments; an empty optional means
    // the applet starts.
    const std::optional<int> status =
        platform::CommandLine(QStringLiteral("Tubeglance"),
                              QStringLiteral("shows a video service's feeds and plays their videos on the colour LCD"), {})
            .parse(argc, argv);
    if (status)
        return *status;
    applet::PrepareAppletProcess();
    QApplication application(argc, argv);
    platform::connectSessionBus();
    // A second start ends with success, before settings are opened or a controller exists.
    if (!applet::ClaimSingleInstance(QStringLiteral("Tubeglance")))
        return 0;
    QApplication::setApplicationName(QStringLiteral("Tubeglance"));
    // Qt would by default end the event loop with the last window; the applet has to outlive its
    // settings window.
    QApplication::setQuitOnLastWindowClosed(false);
    platform::StringTable::setMainTable(applet::AppletStrings(QStringLiteral("Tubeglance")));

    // Declared before the controller that is given it, so it is destroyed after it.
    platform::UserDefaults defaults(QStringLiteral(SUITE_ID_PREFIX ".Tubeglance"));
    MainController controller(defaults, applet::AppletClock::system(), {});
    if (!controller.awakeFromNib())
        return 1;
    return QApplication::exec();
}
