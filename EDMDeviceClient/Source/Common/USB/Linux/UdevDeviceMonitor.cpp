/*
 * Turns udev's view of attached devices into arrival and removal reports. One thread does the
 * work: it opens the event monitor, enumerates what is present, then polls the events together
 * with a stop pipe. Both sources feed the same arrival path, where a map keyed by udev path drops
 * repeats and later supplies the service to report at removal. The map is touched only by that
 * thread and so has no lock; the mutex guards starting and stopping.
 */
#include "UdevDeviceMonitor.h"

#include <libudev.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

// Reads a sysfs attribute as hexadecimal, so "00ff" gives 255. A missing attribute, text that does
// not start with a number, or a value above 0xFFFF gives 0.
uint16_t hexAttribute(udev_device* device, const char* name)
{
    const char* value = udev_device_get_sysattr_value(device, name);
    if (!value)
        return 0;
    char* end = nullptr;
    const unsigned long number = std::strtoul(value, &end, 16);
    return end != value && number <= 0xFFFF ? static_cast<uint16_t>(number) : 0;
}

} // namespace

UdevDeviceMonitor::UdevDeviceMonitor(ModelTable models, Watch watch)
    : DeviceManager(std::move(models)), m_watch(watch)
{
}

UdevDeviceMonitor::~UdevDeviceMonitor()
{
    // The thread uses this object's members, so it has to be joined before they are destroyed.
    StopDeviceMonitoring();
}

int UdevDeviceMonitor::SetUpForDeviceMonitoring()
{
    std::lock_guard lock(m_mutex);
    // A second call while the thread exists starts nothing and still succeeds.
    if (m_thread.joinable())
        return 0;
    if (::pipe2(m_stopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return -10;
    m_thread = std::thread([this] { run(); });
    return 0;
}

void UdevDeviceMonitor::StopDeviceMonitoring()
{
    std::lock_guard lock(m_mutex);
    if (!m_thread.joinable())
        return;
    const char stop = 1;
    // The byte makes the pipe's read end readable, which wakes the endless poll in run. The pipe
    // is closed only after the join, because the thread polls it until then.
    [[maybe_unused]] const ssize_t written = ::write(m_stopPipe[1], &stop, 1);
    m_thread.join();
    ::close(m_stopPipe[0]);
    ::close(m_stopPipe[1]);
    m_stopPipe[0] = m_stopPipe[1] = -1;
}

bool UdevDeviceMonitor::serviceOf(udev_device* device, DeviceService& service) const
{
    // A hidraw node has no vendor and product ids of its own, so they come from the USB device
    // above it. Node and path stay those of the watched device itself.
    udev_device* usb = m_watch == Watch::UsbDevices
        ? device
        : udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device");
    const char* node = udev_device_get_devnode(device);
    const char* path = udev_device_get_syspath(device);
    if (!usb || !node || !path)
        return false;
    service = {path, node, hexAttribute(usb, "idVendor"), hexAttribute(usb, "idProduct")};
    return true;
}

void UdevDeviceMonitor::arrived(udev_device* device)
{
    DeviceService service;
    // A device attached while the enumeration runs can turn up there and again as an "add" event;
    // the second sighting ends here.
    if (!serviceOf(device, service) || m_attached.count(service.path))
        return;
    m_attached[service.path] = service;
    ReportArrival(service);
}

void UdevDeviceMonitor::removed(udev_device* device)
{
    const char* path = udev_device_get_syspath(device);
    const auto found = path ? m_attached.find(path) : m_attached.end();
    if (found == m_attached.end())
        return;
    // Copied first, since erasing the entry destroys the service it holds.
    const DeviceService service = found->second;
    m_attached.erase(found);
    ReportRemoval(service);
}

void UdevDeviceMonitor::run()
{
    const char* subsystem = m_watch == Watch::UsbDevices ? "usb" : "hidraw";
    const char* devtype = m_watch == Watch::UsbDevices ? "usb_device" : nullptr;
    udev* context = udev_new();
    if (!context)
        return;
    // Listen first, so that nothing attached during the enumeration is missed.
    udev_monitor* monitor = udev_monitor_new_from_netlink(context, "udev");
    if (monitor) {
        udev_monitor_filter_add_match_subsystem_devtype(monitor, subsystem, devtype);
        if (udev_monitor_enable_receiving(monitor) < 0) {
            udev_monitor_unref(monitor);
            monitor = nullptr;
        }
    }
    if (!monitor)
        std::fprintf(stderr, "device monitor: udev events are not available; no device will be seen\n");

    if (udev_enumerate* enumeration = udev_enumerate_new(context)) {
        udev_enumerate_add_match_subsystem(enumeration, subsystem);
        udev_enumerate_scan_devices(enumeration);
        udev_list_entry* entry = nullptr;
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumeration))
        {
            if (udev_device* device = udev_device_new_from_syspath(context, udev_list_entry_get_name(entry))) {
                const char* type = udev_device_get_devtype(device);
                // The enumeration matches the subsystem only, and "usb" also contains interfaces,
                // so the device type is checked here. Hidraw nodes pass unchecked.
                if (!devtype || (type && std::strcmp(type, devtype) == 0))
                    arrived(device);
                udev_device_unref(device);
            }
        }
        udev_enumerate_unref(enumeration);
    }

    // Poll ignores a negative descriptor, so without a monitor the loop waits for the stop pipe
    // alone.
    pollfd watched[2] = {{m_stopPipe[0], POLLIN, 0}, {monitor ? udev_monitor_get_fd(monitor) : -1, POLLIN, 0}};
    for (;;) {
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // Stop is looked at before the events, so pending ones do not delay it.
        if (watched[0].revents)
            break;
        if (!(watched[1].revents & POLLIN))
            continue;
        if (udev_device* device = udev_monitor_receive_device(monitor)) {
            const char* action = udev_device_get_action(device);
            // Other actions, such as "change" or "bind", are received and dropped.
            if (action && std::strcmp(action, "add") == 0)
                arrived(device);
            else if (action && std::strcmp(action, "remove") == 0)
                removed(device);
            udev_device_unref(device);
        }
    }
    if (monitor)
        udev_monitor_unref(monitor);
    udev_unref(context);
}
