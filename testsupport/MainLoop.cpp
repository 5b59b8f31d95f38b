#include "MainLoop.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

namespace testsupport {

bool runMainLoopUntil(const std::function<bool()>& done, int limitMs)
{
    QDeadlineTimer deadline(limitMs);
    for (;;) {
        // Asked once a turn, and never again once it holds.
        if (done())
            return true;
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

void runMainLoopOnce()
{
    for (int turn = 0; turn < 5; ++turn)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

} // namespace testsupport
