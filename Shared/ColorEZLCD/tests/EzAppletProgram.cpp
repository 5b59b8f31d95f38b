// An applet program reduced to the EZ wrapper, for the tests of how an
// applet ends: it connects to no Vistrel and runs until something ends it.
//   ez_applet_program quit|wait <bundle id>
// "quit" quits with Vistrel, "wait" waits for Vistrel to come back. Its
// settings, under the bundle id, hold "Saved" = true once they were saved.
// It writes "running" once its event loop runs.
#include "EzLcd.h"
#include "platform/SessionBusEnd.h"
#include "platform/UserDefaults.h"

#include <QGuiApplication>
#include <QTimer>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc != 3 || (std::strcmp(argv[1], "quit") != 0 && std::strcmp(argv[1], "wait") != 0))
        return 2;
    QGuiApplication application(argc, argv);
    platform::connectSessionBus();
    platform::UserDefaults settings(QString::fromLocal8Bit(argv[2]));
    settings.setValue(QStringLiteral("Saved"), true);
    CEzLcd ez;
    ez.Initialize(QStringLiteral("EZ applet"), kAppletBoth, false, false);
    ez.QuitAppletOnConnectionLoss(std::strcmp(argv[1], "quit") == 0, &settings);
    QTimer::singleShot(0, [] {
        std::puts("running");
        std::fflush(stdout);
    });
    return QGuiApplication::exec();
}
