// Vistrel, the LCD display manager: shares the LCDs of the attached devices
// among the LCD applets. `--emulate` adds a monochrome and a colour LCD in
// the emulator Facsimor's windows.

#include "Application/QVApplicationManager.h"

#include "platform/StringTable.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    // A background program: it runs without a display as well.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")
        && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vistrel"));
    platform::StringTable::setMainTable(platform::StringTable::load(QStringLiteral("Vistrel")));
    QApplication::setQuitOnLastWindowClosed(false);

    QVApplicationOptions options;
    for (const QString& argument : QApplication::arguments().mid(1)) {
        if (argument == QLatin1String("--emulate")) {
            options.emulate = true;
        } else {
            std::fprintf(stderr, "usage: Vistrel [--emulate]\n");
            return 2;
        }
    }
    QVApplicationManager manager(options);
    QObject::connect(&manager, &QVApplicationManager::finished, &application, &QCoreApplication::exit,
                     Qt::QueuedConnection);
    if (!manager.launch())
        return 1;
    return QApplication::exec();
}
