#pragma once

#include "DeviceInterfaces.h"

#include <map>
#include <mutex>
#include <string>
#include <thread>

struct udev;
struct udev_device;

// Watches udev for the plug-in's models on a thread of its own: the devices
// already attached first, then arrivals and removals as the kernel reports
// them. It watches either hidraw nodes or whole USB devices; a device is
// known at removal by its udev path. Without udev (no netlink socket) it
// reports nothing.
class UdevDeviceMonitor : public DeviceManager {
public:
    enum class Watch { HidrawNodes, UsbDevices };

    UdevDeviceMonitor(ModelTable models, Watch watch);
    ~UdevDeviceMonitor() override;

    int SetUpForDeviceMonitoring() override;
    void StopDeviceMonitoring() override;

private:
    void run();
    bool serviceOf(udev_device* device, DeviceService& service) const;
    void arrived(udev_device* device);
    void removed(udev_device* device);

    const Watch m_watch;
    std::mutex m_mutex;
    int m_stopPipe[2] = {-1, -1};
    std::thread m_thread;
    // Attached devices by udev path, to name them again at removal.
    std::map<std::string, DeviceService> m_attached;
};
