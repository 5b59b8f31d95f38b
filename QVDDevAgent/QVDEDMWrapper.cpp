/*
 * Passes the device monitor's arrivals on to the controller: the constructor registers the wrapper
 * and starts the monitor, and both callbacks end in ReceivedDeviceNotification, which sorts
 * arrivals by vendor and product id and queues the matching controller call.
 */
#include "QVDEDMWrapper.h"

#include "AgentDevices.h"
#include "QVDDevAgentController.h"

#include <QMetaObject>

QVDEDMWrapper::QVDEDMWrapper(QVDDevAgentController* controller, std::unique_ptr<DeviceManager> monitor)
    : mController(controller), mMonitor(std::move(monitor))
{
    if (!mMonitor)
        return;
    // Set before the monitoring starts, because devices already attached are reported at once and
    // need a handler by then.
    mMonitor->SetHandlerToNotify(this);
    if (mMonitor->SetUpForDeviceMonitoring() != 0)
        qWarning("QVDDevAgent: the device monitor did not start; no device will be seen");
}

QVDEDMWrapper::~QVDEDMWrapper()
{
    if (mMonitor)
        mMonitor->StopDeviceMonitoring();
}

void QVDEDMWrapper::DeviceArrived(const DeviceService& service, EDevice)
{
    ReceivedDeviceNotification(service, true, this);
}

void QVDEDMWrapper::DeviceRemoved(const DeviceService& service)
{
    ReceivedDeviceNotification(service, false, this);
}

void ReceivedDeviceNotification(const DeviceService& service, bool arrived, QVDEDMWrapper* context)
{
    if (!arrived || !context)
        return;
    QVDDevAgentController* controller = context->ControllerInstance();
    // The LCD test comes first, so a device that passed both tests would count as an LCD device
    // only.
    if (isLCDEnabledDevice(service.vendorId, service.productId)) {
        const bool colour = isColorLCDDevice(service.vendorId, service.productId);
        // Captured by value, since the lambda runs after this function has returned; the
        // controller as context picks the thread.
        QMetaObject::invokeMethod(controller, [controller, colour] { controller->lcdDeviceArrived(colour); },
                                  Qt::QueuedConnection);
    } else if (isPKeyDeviceAttached(service.vendorId, service.productId)) {
        QMetaObject::invokeMethod(controller, [controller] { controller->pKeyDeviceArrived(); }, Qt::QueuedConnection);
    }
}
