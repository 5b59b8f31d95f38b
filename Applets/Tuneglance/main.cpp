// Tuneglance: what the desktop's media player plays, on the keyboard LCDs.
#include "AppletEnvironment.h"
#include "MediaPlayerController.h"

#include "platform/CommandLine.h"
#include "platform/HeapHeadroom.h"
#include "platform/SessionBusEnd.h"
#include "platform/StringTable.h"

#include <QApplication>

int main(int argc, char** argv)
{
    const std::optional<int> status =
        platform::CommandLine(QStringLiteral("Tuneglance"),
                              QStringLiteral("shows what the desktop's media player plays on the LCDs"), {})
            .parse(argc, argv);
    // A value means the program is to end now with that exit code; none means carry on.
    if (status)
        return *status;
    applet::PrepareAppletProcess();
    // A player may send metadata of megabytes, again and again.
    platform::keepLargeBlocksOffTheHeap();
    QApplication application(argc, argv);
    platform::connectSessionBus();
    // A second start is not an error, so it ends with 0.
    if (!applet::ClaimSingleInstance(QStringLiteral("Tuneglance")))
        return 0;
    QApplication::setApplicationName(QStringLiteral("Tuneglance"));
    QApplication::setQuitOnLastWindowClosed(false);
    // Must be set before the controller starts, which looks up the page title in this table.
    platform::StringTable::setMainTable(applet::AppletStrings(QStringLiteral("Tuneglance")));

    platform::MediaPlayers players;
    platform::SystemVolume volume;
    // The controller keeps references to both sources, so they are declared before it and
    // destroyed after it.
    MediaPlayerController controller(applet::AppletClock::system(), players, volume, {});
    controller.applicationDidFinishLaunching();
    return QApplication::exec();
}
