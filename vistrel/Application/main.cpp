// Vistrel, the LCD display manager: shares the LCDs of the attached devices
// among the LCD applets. `--emulate` adds a monochrome and a colour LCD in
// the emulator Facsimor's windows.

#include "Application/QVApplicationManager.h"

#include "platform/CommandLine.h"
#include "platform/QuitAtExit.h"
#include "platform/SessionBusEnd.h"
#include "platform/StringTable.h"

#include <QApplication>

int main(int argc, char** argv)
{
    platform::CommandLine commandLine(
        QStringLiteral("Vistrel"),
        QStringLiteral("shares the LCDs of the keyboards, gameboard and speakers between LCD programs"),
        {{QStringLiteral("--emulate"), QStringLiteral("add a monochrome and a colour LCD in Facsimor's windows")}});
    if (const std::optional<int> status = commandLine.parse(argc, argv))
        return *status;
    // A background program: it runs without a display as well.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")
        && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    platform::connectSessionBus();
    QApplication::setApplicationName(QStringLiteral("Vistrel"));
    platform::StringTable::setMainTable(platform::StringTable::load(QStringLiteral("Vistrel")));
    QApplication::setQuitOnLastWindowClosed(false);

    QVApplicationOptions options;
    options.emulate = commandLine.isSet(QStringLiteral("--emulate"));
    QVApplicationManager manager(options);
    QObject::connect(&manager, &QVApplicationManager::finished, &application, &QCoreApplication::exit,
                     Qt::QueuedConnection);
    if (!manager.launch())
        return 1;
    // A display that goes away ends the process from inside the loop; the
    // applets, the plug-ins and Facsimor still hear Vistrel go.
    const platform::QuitAtExit quitAtExit([&manager] { manager.quitAsTheProcessEnds(); });
    return QApplication::exec();
}
