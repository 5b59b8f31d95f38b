// Facsimor: emulated monochrome and colour LCDs in windows, so that Vistrel
// and the applets run without hardware.

#include "FacsimorController.h"

#include "platform/CommandLine.h"
#include "platform/SessionBusEnd.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    const std::optional<int> status =
        platform::CommandLine(QStringLiteral("Facsimor"),
                              QStringLiteral("emulates LCD devices in windows on the desktop"), {})
            .parse(argc, argv);
    if (status)
        return *status;
    QApplication application(argc, argv);
    platform::connectSessionBus();
    QApplication::setApplicationName(QStringLiteral("Facsimor"));
    // The windows come and go with Vistrel's devices; the program stays until
    // Vistrel goes.
    QApplication::setQuitOnLastWindowClosed(false);

    FacsimorController controller;
    switch (controller.start()) {
    case FacsimorController::StartResult::Started: {
        // Vistrel's end is seen on the bus; the bus's own end is the session's.
        const platform::SessionBusEnd sessionBusEnd(QDBusConnection::sessionBus(), [] { QCoreApplication::exit(0); });
        return QApplication::exec();
    }
    case FacsimorController::StartResult::NoSessionBus:
        std::fprintf(stderr, "Facsimor: no D-Bus session bus to serve the emulator on\n");
        return 1;
    case FacsimorController::StartResult::AlreadyRunning:
        std::fprintf(stderr, "Facsimor: another Facsimor already serves the emulator\n");
        return 1;
    }
    return 1;
}
