#include "MainLoop.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <QTimer>

#include <optional>

namespace testsupport {

namespace {

// How often a condition is asked again when no event comes in between: it
// may look outside this process (a window, a file, another program's
// answer), where no event tells of a change.
constexpr int kAskAgainMs = 5;

} // namespace

bool runMainLoopUntil(const std::function<bool()>& done, int limitMs)
{
    QDeadlineTimer deadline(limitMs);
    // The loop sleeps while nothing happens rather than spinning: on a
    // machine with few cores a spinning test takes the CPU from the very
    // programs and threads it waits for.
    const bool eventLoop = QCoreApplication::instance() != nullptr;
    std::optional<QTimer> askAgain;
    if (eventLoop) {
        askAgain.emplace();
        askAgain->setTimerType(Qt::PreciseTimer);
        askAgain->start(kAskAgainMs);
    }
    for (;;) {
        // Asked once a turn, and never again once it holds.
        if (done())
            return true;
        if (deadline.hasExpired())
            return false;
        if (eventLoop)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        else
            QThread::msleep(kAskAgainMs);
    }
}

void runMainLoopFor(int ms)
{
    runMainLoopUntil([] { return false; }, ms);
}

void runMainLoopOnce()
{
    for (int turn = 0; turn < 5; ++turn)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

} // namespace testsupport
