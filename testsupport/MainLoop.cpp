#include "MainLoop.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

namespace testsupport {

bool runMainLoopUntil(const std::function<bool()>& done, int limitMs)
{
    QDeadlineTimer deadline(limitMs);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

void runMainLoopOnce()
{
    for (int turn = 0; turn < 5; ++turn)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

} // namespace testsupport
