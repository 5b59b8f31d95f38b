// QVDDevAgent: the device agent. It starts at login, watches for the
// maker's devices and starts Vistrel, the applets or the profiler when one
// arrives; it shows no window until it greets the user after an
// installation.
#include "QVDDevAgentController.h"

#include "AgentMonitor.h"

#include "platform/CommandLine.h"
#include "platform/SessionBusEnd.h"
#include "platform/SingleInstance.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    platform::CommandLine commandLine(
        QStringLiteral("QVDDevAgent"),
        QStringLiteral("watches for the keyboards, gameboard and speakers and starts the programs they need"),
        {{QString::fromLatin1(QVDDevAgentController::kLoginItemArgument), QStringLiteral("started at login")}});
    if (const std::optional<int> status = commandLine.parse(argc, argv))
        return *status;
    // Without a display (a session without one) the agent still follows the
    // devices; its windows then stay unseen.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    platform::connectSessionBus();
    QApplication::setApplicationName(QStringLiteral("QVDDevAgent"));
    QApplication::setQuitOnLastWindowClosed(false);

    // One agent per user: a second start reopens the first.
    platform::SingleInstance instance(QVDDevAgentController::kBundleIdentifier);
    if (instance.claim() == platform::SingleInstance::Claim::AnotherRuns) {
        if (instance.raiseRunningCopy()) {
            std::printf("QVDDevAgent already runs; it was asked to show its tip.\n");
            return 0;
        }
        if (!instance.takeOverFromStaleCopy()) {
            std::fprintf(stderr, "QVDDevAgent: another copy runs but did not answer\n");
            return 1;
        }
    }

    QVDDevAgentEnvironment environment = QVDDevAgentEnvironment::installed(QApplication::arguments());
    environment.makeMonitor = MakeAgentDeviceMonitor;
    QVDDevAgentController controller(std::move(environment));
    instance.setRaiseHandler([&controller] { controller.applicationShouldHandleReopen(); });
    controller.init();
    controller.awakeFromNib();
    controller.applicationWillFinishLaunching();
    // The session's end takes the bus along, and with it the programs the
    // agent starts and follows.
    const platform::SessionBusEnd sessionBusEnd(QDBusConnection::sessionBus(), [] { QCoreApplication::exit(0); });
    const int status = QApplication::exec();
    controller.applicationShouldTerminate();
    return status;
}
