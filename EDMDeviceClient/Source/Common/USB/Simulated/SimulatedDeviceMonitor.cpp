/*
 * Plays a queue of attach and detach changes to the device manager from one thread. Devices
 * present at construction are queued first, so they are reported like later ones once monitoring
 * starts. One mutex guards the queue and the flags, and one condition variable wakes both the
 * thread and waiting tests.
 */
#include "SimulatedDeviceMonitor.h"

#include <chrono>

SimulatedDeviceMonitor::SimulatedDeviceMonitor(ModelTable models, std::vector<DeviceService> present)
    : DeviceManager(std::move(models))
{
    for (DeviceService& service : present)
        m_changes.push_back({true, std::move(service)});
}

SimulatedDeviceMonitor::~SimulatedDeviceMonitor()
{
    StopDeviceMonitoring();
}

int SimulatedDeviceMonitor::SetUpForDeviceMonitoring()
{
    std::lock_guard lock(m_mutex);
    // A stop is final: after it no thread is started again, though the call still returns 0.
    if (!m_thread.joinable() && !m_stop)
        m_thread = std::thread([this] { run(); });
    return 0;
}

void SimulatedDeviceMonitor::StopDeviceMonitoring()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
        m_changed.notify_all();
    }
    // Joined without the lock, which the thread needs to see the stop and leave.
    if (m_thread.joinable())
        m_thread.join();
}

void SimulatedDeviceMonitor::Attach(const DeviceService& service)
{
    std::lock_guard lock(m_mutex);
    m_changes.push_back({true, service});
    m_changed.notify_all();
}

void SimulatedDeviceMonitor::Detach(const DeviceService& service)
{
    std::lock_guard lock(m_mutex);
    m_changes.push_back({false, service});
    m_changed.notify_all();
}

bool SimulatedDeviceMonitor::WaitUntilReported()
{
    std::unique_lock lock(m_mutex);
    // An empty queue is not enough, since the last change is taken off before it is reported.
    return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_changes.empty() && !m_reporting; });
}

void SimulatedDeviceMonitor::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [&] { return m_stop || !m_changes.empty(); });
        // Changes still queued at a stop are dropped unreported.
        if (m_stop)
            return;
        const Change change = m_changes.front();
        m_changes.pop_front();
        m_reporting = true;
        // Reports run unlocked, so a callback may attach or detach a device without blocking on
        // this mutex.
        lock.unlock();
        if (change.attached)
            ReportArrival(change.service);
        else
            ReportRemoval(change.service);
        lock.lock();
        m_reporting = false;
        m_changed.notify_all();
    }
}
