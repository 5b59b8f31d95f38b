#pragma once

#include "DeviceInterfaces.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

// A monitor whose devices a test attaches and detaches. Like the system's,
// it reports on a thread of its own: the devices attached before it
// started first, then each change in the order the test made it.
class SimulatedDeviceMonitor : public DeviceManager {
public:
    SimulatedDeviceMonitor(ModelTable models, std::vector<DeviceService> present);
    ~SimulatedDeviceMonitor() override;

    int SetUpForDeviceMonitoring() override;
    void StopDeviceMonitoring() override;

    void Attach(const DeviceService& service);
    void Detach(const DeviceService& service);
    // Waits until every change so far has been reported.
    bool WaitUntilReported();

private:
    struct Change {
        bool attached;
        DeviceService service;
    };
    void run();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Change> m_changes;
    bool m_reporting = false;
    bool m_stop = false;
    std::thread m_thread;
};
