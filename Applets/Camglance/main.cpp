// Camglance: a webcam's live picture on the colour LCD.
#include "AppletEnvironment.h"
#include "LCDWCAppController.h"
#include "SystemCameras.h"

#include "platform/CommandLine.h"
#include "platform/SessionBusEnd.h"
#include "platform/StringTable.h"

#include <QApplication>

int main(int argc, char** argv)
{
    // A value from the parser is an exit status: the process ends with it before the QApplication,
    // the bus connection or the single-instance claim exists.
    const std::optional<int> status =
        platform::CommandLine(QStringLiteral("Camglance"),
                              QStringLiteral("shows a webcam's live picture on the colour LCD"), {})
            .parse(argc, argv);
    if (status)
        return *status;
    applet::PrepareAppletProcess();
    QApplication application(argc, argv);
    platform::connectSessionBus();
    // A process that does not get the claim ends with status 0, before it builds a controller or
    // looks for cameras.
    if (!applet::ClaimSingleInstance(QStringLiteral("Camglance")))
        return 0;
    QApplication::setApplicationName(QStringLiteral("Camglance"));
    // Closing a window does not end the event loop, so it runs on until something asks it to quit.
    QApplication::setQuitOnLastWindowClosed(false);
    platform::StringTable::setMainTable(applet::AppletStrings(QStringLiteral("Camglance")));

    applet::AppletClock& clock = applet::AppletClock::system();
    CameraSystem cameras{std::make_shared<SystemCameraLister>(),
                         [&clock](const QVariantMap& description) { return makeSystemCameraSource(description, clock); }};
    LCDWCAppController controller(std::move(cameras), clock, {});
    controller.run();
    return QApplication::exec();
}
