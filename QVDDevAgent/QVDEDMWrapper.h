#pragma once

#include "DeviceInterfaces.h"

#include <memory>

class QVDDevAgentController;

// The agent's watch on the devices. The monitor reports arrivals on its own
// thread; each arrival of one of the maker's LCD or P-key devices is handed
// to the controller on the main thread, where everything else happens. The
// agent opens no device: the running profiler and Vistrel own them.
class QVDEDMWrapper : public IDeviceManagerNotification {
public:
    // Starts `monitor` at once; devices already attached are reported first.
    QVDEDMWrapper(QVDDevAgentController* controller, std::unique_ptr<DeviceManager> monitor);
    ~QVDEDMWrapper() override;
    QVDEDMWrapper(const QVDEDMWrapper&) = delete;
    QVDEDMWrapper& operator=(const QVDEDMWrapper&) = delete;

    QVDDevAgentController* ControllerInstance() const { return mController; }

    void DeviceArrived(const DeviceService& service, EDevice model) override;
    void DeviceRemoved(const DeviceService& service) override;

    // For the rest of the run, on the main thread: a P-key device no longer
    // starts the profiler; the applets have been started.
    bool pKeyCheckDone = false;
    bool appletsLaunched = false;

private:
    QVDDevAgentController* const mController;
    std::unique_ptr<DeviceManager> mMonitor;
};

// Hands an arrival (`arrived`) or a removal to the controller's main thread.
// Removals change nothing.
void ReceivedDeviceNotification(const DeviceService& service, bool arrived, QVDEDMWrapper* context);
