#pragma once

#include <QtGlobal>

#include <chrono>
#include <functional>

namespace platform {

// A program's own way out, taken also when the process is ended by exit()
// from inside its event loop. Qt's X11 platform plug-in ends the process so
// when its connection to the display breaks (the X server gone, the user's
// session over). exit() then takes down static data while the program's
// threads still run and use it, which hangs or crashes the program, and
// leaves work it had under way (files being saved, peers to say goodbye to)
// undone.
//
// While an object of this class lives, an exit() on the thread that made it
// first runs `quit` there: the steps that follow the event loop on the
// normal way out (stop the threads, close the connections, finish writing).
// Where Qt announces the exit() in a warning, as its X11 plug-in does, the
// steps run at the warning, before exit() has taken any static data down.
// The process then ends with exit()'s status, its output flushed, without
// taking down the static data made before this object: the application
// object and Qt's own threads, which still use it, are never taken down on
// this way out. A `quit` that
// has not returned within `limit` ends the process at once with status 1,
// so that a peer that no longer answers cannot keep a program whose display
// went away from ending. An exit() on another thread, or after the object
// is gone, runs as it would anyway.
//
// Make it just before the event loop runs, once everything `quit` uses
// exists: an exit() not announced takes down the static data made after it
// before `quit` runs.
// One object at a time per process.
class QuitAtExit {
public:
    static constexpr std::chrono::milliseconds kDefaultLimit {10'000};

    explicit QuitAtExit(std::function<void()> quit, std::chrono::milliseconds limit = kDefaultLimit);
    // The normal way out runs the steps itself, after the event loop.
    ~QuitAtExit();

    QuitAtExit(const QuitAtExit&) = delete;
    QuitAtExit& operator=(const QuitAtExit&) = delete;

private:
    static void messageArrived(QtMsgType type, const QMessageLogContext& context, const QString& message);
    static void atExit(int status, void*);
    // Runs the steps of the armed object on this thread, if it is the one
    // that made it; whether they ran.
    static bool runArmedHere();
    void runWithinLimit();

    std::function<void()> m_quit;
    std::chrono::milliseconds m_limit;
};

} // namespace platform
