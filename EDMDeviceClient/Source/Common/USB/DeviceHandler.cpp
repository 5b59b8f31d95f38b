/*
 * Turns the arrivals and removals a monitor sees into devices with ids, and reports them to the
 * host's callback. An arrival is opened, entered under a new id, set up for input and then
 * reported as 1; a removal leaves the map, is reported as 0 and is then closed. While m_suspended
 * is set, devices are still taken on but stay closed until OpenAllDevices. Where both locks are
 * held, m_callbackMutex is taken before m_mutex, and that order must be kept.
 */
#include "DeviceHandler.h"

#include <algorithm>

DeviceHandler::DeviceHandler(std::vector<uint32_t> ids, ModelTable models)
    : m_models(std::move(models)), m_ids(ids)
{
}

DeviceHandler::~DeviceHandler()
{
    // If a derived destructor has already done this, the second call finds no monitor and no
    // devices.
    CloseYourself();
}

int DeviceHandler::SetUpYourself(EDMDeviceCallback callback, void* context)
{
    {
        std::lock_guard callbackLock(m_callbackMutex);
        std::lock_guard lock(m_mutex);
        m_callback = callback;
        m_context = context;
        if (m_monitor)
            return 0;
        // On failure m_monitor stays null, so a later call tries again.
        m_monitor = MakeMonitor(m_models);
        if (!m_monitor)
            return -10;
        m_monitor->SetHandlerToNotify(this);
    }
    // Called with both locks released, since an arrival delivered during the start needs them.
    return m_monitor->SetUpForDeviceMonitoring();
}

void DeviceHandler::report(uint32_t id, int state)
{
    // Held through the callback, so the callback must not call SetUpYourself or CloseYourself,
    // which lock this same mutex. m_mutex is free by then, so lookups such as GetDeviceCount work
    // from inside it.
    std::lock_guard callbackLock(m_callbackMutex);
    EDMDeviceCallback callback = nullptr;
    void* context = nullptr;
    {
        std::lock_guard lock(m_mutex);
        callback = m_callback;
        context = m_context;
    }
    if (callback)
        callback(Device {id, static_cast<uint8_t>(state), {}}, context);
}

void DeviceHandler::DeviceArrived(const DeviceService& service, EDevice model)
{
    std::shared_ptr<IPlugInDevice> device = MakeDevice(service, model);
    if (!device)
        return;
    bool suspended = false;
    {
        std::lock_guard lock(m_mutex);
        suspended = m_suspended;
    }
    if (!suspended && device->OpenDevice() != 0)
        return;
    uint32_t id = 0;
    bool suspendedNow = false;
    {
        std::lock_guard lock(m_mutex);
        id = m_ids.GetNewId();
        if (id != 0)
            m_devices[id] = {service.path, device};
        // Read under the same lock that enters the device: a later suspend or resume finds it in
        // the map, and an earlier one shows up as a difference from the first reading.
        suspendedNow = m_suspended;
    }
    if (id == 0) {
        // Every id is in use: the device is not taken on.
        if (!suspended)
            device->CloseDevice();
        return;
    }
    device->SetDeviceId(id);
    // A suspend or resume that came meanwhile did not see this device yet.
    if (suspended != suspendedNow) {
        if (suspendedNow)
            device->CloseDevice();
        else
            device->OpenDevice();
        suspended = suspendedNow;
    }
    // A suspended device is set up later, by OpenAllDevices. If the set-up fails, the entry and id
    // are taken back before any report, so the host never hears of the device.
    if (!suspended && device->SetUpForHandlingEvents() != 0) {
        {
            std::lock_guard lock(m_mutex);
            m_devices.erase(id);
            m_ids.ReleaseId(id);
        }
        device->CloseDevice();
        return;
    }
    report(id, 1);
}

void DeviceHandler::DeviceRemoved(const DeviceService& service)
{
    std::shared_ptr<IPlugInDevice> device;
    uint32_t id = 0;
    bool suspended = false;
    {
        std::lock_guard lock(m_mutex);
        const auto found = std::find_if(m_devices.begin(), m_devices.end(),
                                        [&](const auto& entry) { return entry.second.path == service.path; });
        // A device that was never taken on has no entry, so its removal is not reported.
        if (found == m_devices.end())
            return;
        id = found->first;
        device = found->second.device;
        m_devices.erase(found);
        m_ids.ReleaseId(id);
        suspended = m_suspended;
    }
    report(id, 0);
    // During a suspend the device has been closed already.
    if (!suspended)
        device->CloseDevice();
}

std::shared_ptr<IPlugInDevice> DeviceHandler::GetDevice(uint32_t id)
{
    std::lock_guard lock(m_mutex);
    const auto found = m_devices.find(id);
    return found == m_devices.end() ? nullptr : found->second.device;
}

void DeviceHandler::CloseAllDevices()
{
    // The devices are copied out and closed without the lock; the shared pointers keep one that is
    // removed meanwhile alive until its call ends.
    std::vector<std::shared_ptr<IPlugInDevice>> devices;
    {
        std::lock_guard lock(m_mutex);
        m_suspended = true;
        for (const auto& [id, entry] : m_devices)
            devices.push_back(entry.device);
    }
    for (const auto& device : devices)
        device->CloseDevice();
}

void DeviceHandler::OpenAllDevices()
{
    std::vector<std::shared_ptr<IPlugInDevice>> devices;
    {
        std::lock_guard lock(m_mutex);
        m_suspended = false;
        for (const auto& [id, entry] : m_devices)
            devices.push_back(entry.device);
    }
    for (const auto& device : devices) {
        device->OpenDevice();
        // Needed for devices that arrived during the suspend, whose input has not been set up yet.
        device->SetUpForHandlingEvents();
    }
}

void DeviceHandler::CloseYourself()
{
    {
        // Waits for a callback already running on another thread.
        std::lock_guard callbackLock(m_callbackMutex);
        std::lock_guard lock(m_mutex);
        m_callback = nullptr;
        m_context = nullptr;
    }
    std::unique_ptr<DeviceManager> monitor;
    {
        std::lock_guard lock(m_mutex);
        // Moved out so that monitoring stops without m_mutex held: an arrival still running on the
        // monitoring thread needs that lock to finish, and joining the thread would otherwise
        // deadlock.
        monitor = std::move(m_monitor);
    }
    if (monitor)
        monitor->StopDeviceMonitoring();
    monitor.reset();
    std::map<uint32_t, Entry> devices;
    {
        std::lock_guard lock(m_mutex);
        // Emptied only after monitoring has stopped, so no late arrival can add a device behind
        // it.
        devices.swap(m_devices);
        for (const auto& [id, entry] : devices)
            m_ids.ReleaseId(id);
    }
    for (auto& [id, entry] : devices)
        entry.device->CloseDevice();
}

int DeviceHandler::GetDeviceCount()
{
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_devices.size());
}

std::vector<uint32_t> DeviceHandler::GetAllDeviceId()
{
    std::lock_guard lock(m_mutex);
    std::vector<uint32_t> ids;
    for (const auto& [id, entry] : m_devices)
        ids.push_back(id);
    return ids;
}

bool DeviceHandler::IsValidDeviceId(uint32_t id)
{
    std::lock_guard lock(m_mutex);
    return m_devices.count(id) != 0;
}
