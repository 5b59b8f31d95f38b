#pragma once

// The application object of the benchmarks whose code needs one and whose
// main (the benchmark library's) makes none. It is made on first use and
// never destroyed: as a static object it would go after Qt's own statics
// (the platform plug-in, fonts, thread data), whose loss crashes its
// destructor at exit. Windows and fonts draw offscreen unless the caller has
// chosen a platform.

#include <QByteArray>
#include <QtGlobal>

template <class Application>
Application& ensureLastingApplication(const char* name)
{
    static Application* application = [name] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        // Qt keeps the arguments' addresses for the application's life.
        static int argc = 1;
        static QByteArray storedName(name);
        static char* argv[] = {storedName.data(), nullptr};
        return new Application(argc, argv);
    }();
    return *application;
}
