// VistrelPane: the settings of Vistrel, the LCD display manager, in a
// window: devices, programs, general settings and about.
#include "QVPMainController.h"

#include "platform/CommandLine.h"
#include "platform/SessionBusEnd.h"
#include "platform/SingleInstance.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    const std::optional<int> status =
        platform::CommandLine(QStringLiteral("VistrelPane"),
                              QStringLiteral("sets up the LCD devices and the programs Vistrel shows on them"), {})
            .parse(argc, argv);
    if (status)
        return *status;
    QApplication application(argc, argv);
    platform::connectSessionBus();
    QApplication::setApplicationName(QStringLiteral("VistrelPane"));
    QApplication::setApplicationVersion(QStringLiteral(PANE_VERSION));

    // One window per user: a second start brings the first forward.
    platform::SingleInstance instance(QStringLiteral("com.quorvant.VistrelPane"));
    if (instance.claim() == platform::SingleInstance::Claim::AnotherRuns) {
        if (instance.raiseRunningCopy()) {
            std::printf("VistrelPane already runs; its window was brought forward.\n");
            return 0;
        }
        if (!instance.takeOverFromStaleCopy()) {
            std::fprintf(stderr, "VistrelPane: another copy runs but did not answer\n");
            return 1;
        }
    }

    QVPMainController window;
    instance.setRaiseHandler([&window] {
        window.showNormal();
        window.raise();
        window.activateWindow();
    });
    window.resize(720, 520);
    window.mainViewDidLoad();
    window.show();
    // Its settings are Vistrel's, reached over the session bus.
    const platform::SessionBusEnd sessionBusEnd(QDBusConnection::sessionBus(), [] { QCoreApplication::exit(0); });
    return QApplication::exec();
}
