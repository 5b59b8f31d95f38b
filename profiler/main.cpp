// Halvex Zentrik: builds the application controller and runs its stages,
// then the event loop until the user's session ends it (SIGTERM, SIGINT or
// SIGHUP, as at logout).

#include "Preferences/ZKPreferenceController.h"
#include "ProfileMgr/Playback/PlaybackServices.h"
#include "ProfileStore/IQVD_ProfileStoreMgr.h"
#include "ViewControllers/ZKAppController.h"
#include "ViewControllers/ZKDeferredIcons.h"
#include "ViewControllers/ZKMainWindow.h"

#include "platform/CommandLine.h"
#include "platform/QuitAtExit.h"
#include "platform/SessionBusEnd.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int gSignalWriteEnd = -1;

void noteSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(gSignalWriteEnd, &byte, 1);
}

// Turns the signals that end a session's programs into a quit of the event
// loop, so that the program ends through its normal termination.
class QuitOnSignals
{
public:
    QuitOnSignals()
    {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends) != 0) {
            perror("socketpair");
            return;
        }
        m_readEnd = ends[0];
        gSignalWriteEnd = ends[1];
        m_notifier = std::make_unique<QSocketNotifier>(m_readEnd, QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] {
            char bytes[16];
            while (::read(m_readEnd, bytes, sizeof bytes) > 0) {
            }
            QCoreApplication::quit();
        });
        struct sigaction action {};
        action.sa_handler = &noteSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (int signal : {SIGTERM, SIGINT, SIGHUP})
            ::sigaction(signal, &action, nullptr);
    }

private:
    int m_readEnd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace

int main(int argc, char** argv)
{
    platform::CommandLine commandLine(QStringLiteral("HalvexZentrik"),
                                      QStringLiteral("plays macros and scripts from the P-keys of the "
                                                     "keyboards and gameboard, by profile"),
                                      {{QString::fromLatin1(ZKAppController::kLoginItemArgument),
                                        QStringLiteral("start at login, without a window")}});
    if (const std::optional<int> status = commandLine.parse(argc, argv))
        return *status;
    // The profiler runs without any window of its own as long as the main
    // window is not shown, so it needs no display to start.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    platform::connectSessionBus();
    QApplication::setApplicationName(QStringLiteral("HalvexZentrik"));
    QApplication::setStyle(new ZKDeferredIconStyle);
    QApplication::setQuitOnLastWindowClosed(false);
    QuitOnSignals quitOnSignals;

    ZKAppEnvironment environment;
    environment.arguments = QApplication::arguments();
    environment.makeMainWindow = &makeZKMainWindow;
    environment.makePreferences = &makeZKPreferenceController;
    int status = 0;
    {
        ZKAppController controller(environment);
        controller.initialize();
        if (!controller.init())
            return 0;
        controller.awakeFromNib();
        // The session's end takes the bus along: the profiler ends as on
        // SIGTERM, so that the next session's copy finds no stale one.
        const platform::SessionBusEnd sessionBusEnd(QDBusConnection::sessionBus(), [] { QCoreApplication::exit(0); });
        QTimer::singleShot(0, &application, [&controller] { controller.applicationDidFinishLaunching(); });
        {
            // A display that goes away ends the process from inside the
            // loop (a dialog's loop, too), where no window can be taken down
            // safely any more: the profile saves on their way and the
            // settings not saved yet are written before the process ends.
            const platform::QuitAtExit quitAtExit([&controller] {
                if (IQVD_ProfileStoreMgr::HasInstance())
                    IQVD_ProfileStoreMgr::GetInstance()->WaitForWrites();
                controller.userDefaults().synchronize();
            });
            status = QApplication::exec();
        }
        controller.applicationWillTerminate();
    }
    // The desktop's input connection closes while the program still runs, so
    // that keycodes it borrowed are given back before the program ends.
    PlaybackServices::SetPoster(nullptr);
    return status;
}
