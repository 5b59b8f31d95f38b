/*
 * Keeps the camera list current and opens the camera the user picks. A repeating timer raises a
 * flag, the worker thread lists the cameras, and the result comes back through Qt's event queue,
 * so the list is replaced on the main thread alone. mDeviceListLock keeps listing and opening
 * apart, while m_workerMutex covers just the two flags the worker waits on. run() must come before
 * a camera is picked, as it builds the state machine that shows it.
 */
#include "LCDWCAppController.h"

#include "LCDWCCamera.h"
#include "LCDWCConstants.h"
#include "LCDWCScreens.h"
#include "LCDWCStateMachine.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <cerrno>

Q_LOGGING_CATEGORY(lcCamglance, "suite.applets.camglance", QtInfoMsg)

LCDWCAppController::LCDWCAppController(CameraSystem cameras, applet::AppletClock& clock, Options options)
    : m_cameras(std::move(cameras)), m_clock(clock), m_options(options),
      m_mainThreadContext(std::make_unique<QObject>())
{
}

LCDWCAppController::~LCDWCAppController()
{
    mDeviceListRefreshTimer.reset();
    {
        // Set under the mutex, so the worker cannot check its condition, miss the flag and then
        // sleep through the wake-up.
        std::lock_guard lock(m_workerMutex);
        m_workerExit = true;
    }
    m_workerWake.notify_all();
    if (m_worker.joinable())
        m_worker.join();
    // Lists still on their way die with their context.
    m_mainThreadContext.reset();
    m_stateMachine.reset();
}

void LCDWCAppController::run()
{
    m_stateMachine = std::make_unique<LCDWCStateMachine>(*this, m_clock, m_options.quitWithVistrel);
    updateConnectedCamsList();
    if (!mConnectedCamsList.isEmpty()) {
        m_stateMachine->setCurrentState(&m_stateMachine->deviceListScreen());
        setSelectedCamIndex(0);
    } else {
        m_stateMachine->setCurrentState(&m_stateMachine->noDevicesInfoScreen());
    }
    // Started after the direct listing above, which would be skipped if the worker held the lock.
    m_worker = std::thread([this] { workerLoop(); });
    mDeviceListRefreshTimer = m_clock.repeat(kRefreshInterval, [this] { refreshDeviceList(); });
}

bool LCDWCAppController::listCameras(QList<QVariantMap>& cameras)
{
    // Gives up instead of waiting, so listings do not queue behind a slow opening; the caller
    // keeps its old list.
    std::unique_lock lock(mDeviceListLock, std::try_to_lock);
    if (!lock.owns_lock())
        return false;
    cameras = m_cameras.lister ? m_cameras.lister->cameras() : QList<QVariantMap>{};
    return true;
}

void LCDWCAppController::updateConnectedCamsList()
{
    QList<QVariantMap> cameras;
    if (listCameras(cameras))
        mConnectedCamsList = cameras;
}

void LCDWCAppController::refreshDeviceList()
{
    ++m_refreshesRequested;
    {
        std::lock_guard lock(m_workerMutex);
        m_refreshRequested = true;
    }
    m_workerWake.notify_one();
}

void LCDWCAppController::workerLoop()
{
    std::unique_lock lock(m_workerMutex);
    for (;;) {
        m_workerWake.wait(lock, [this] { return m_refreshRequested || m_workerExit; });
        if (m_workerExit)
            return;
        // Cleared before the listing, so a request made meanwhile brings another round; several
        // made before the worker wakes become one.
        m_refreshRequested = false;
        lock.unlock();
        QList<QVariantMap> cameras;
        if (listCameras(cameras)) {
            // The destructor joins this thread before it drops the context, so the pointer is
            // valid here.
            QMetaObject::invokeMethod(
                m_mainThreadContext.get(), [this, cameras] { receiveList(cameras); }, Qt::QueuedConnection);
        } else {
            ++m_refreshesSkipped;
        }
        lock.lock();
    }
}

void LCDWCAppController::receiveList(const QList<QVariantMap>& cameras)
{
    mConnectedCamsList = cameras;
    ++m_listsReceived;
}

long LCDWCAppController::userSelectedCameraAtIndex(int index)
{
    // Waits for a listing in progress; listings that begin while the camera opens are skipped.
    std::lock_guard lock(mDeviceListLock);
    if (index < 0 || index >= mConnectedCamsList.size())
        return ENODEV;
    const QVariantMap description = mConnectedCamsList.at(index);
    auto camera = std::make_unique<LCDWCCamera>(m_cameras.makeSource ? m_cameras.makeSource(description) : nullptr,
                                                m_clock);
    // A camera that fails to open is destroyed on return and does not reach the screen.
    const long result = camera->initWithCamera(description);
    if (result == 0) {
        m_stateMachine->renderingScreen().setSourceCamera(std::move(camera));
        m_stateMachine->setCurrentState(&m_stateMachine->renderingScreen());
    }
    return result;
}

void LCDWCAppController::stopDeviceListRefreshTimer()
{
    mDeviceListRefreshTimer.reset();
}

void LCDWCAppController::startDeviceListRefreshTimer()
{
    refreshDeviceList();
    mDeviceListRefreshTimer = m_clock.repeat(kRefreshInterval, [this] { refreshDeviceList(); });
}

LCDWCBaseScreen* LCDWCAppController::current() const
{
    return m_stateMachine ? m_stateMachine->currentState() : nullptr;
}

void LCDWCAppController::forward(void (LCDWCBaseScreen::*button)())
{
    if (LCDWCBaseScreen* screen = current())
        (screen->*button)();
}

void LCDWCAppController::quitApp()
{
    QCoreApplication::quit();
}
