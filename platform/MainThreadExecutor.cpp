#include "platform/MainThreadExecutor.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace platform {

void MainThreadExecutor::post(std::function<void()> work)
{
    if (!work)
        return;
    QCoreApplication* application = QCoreApplication::instance();
    if (!application) {
        qWarning("MainThreadExecutor: no application object; work dropped");
        return;
    }
    // A queued call on the application object lands in the main thread's
    // event queue; Qt keeps posted events to one receiver in posting order.
    QMetaObject::invokeMethod(
        application, [work = std::move(work)] { work(); }, Qt::QueuedConnection);
}

bool MainThreadExecutor::isMainThread()
{
    const QCoreApplication* application = QCoreApplication::instance();
    return application && QThread::currentThread() == application->thread();
}

} // namespace platform
