/*
 * Makes the gameboard devices and passes the virtual joystick to them as it comes and goes. The
 * current joystick and the list of gameboards change under one lock, so a device made just before
 * or after an arrival still gets the joystick. The list holds weak pointers and keeps no device
 * alive.
 */
#include "LarkDeviceHandler.h"

#include "EDM/ProductIds.h"
#include "PlugInTransports.h"

#include <algorithm>
#include <utility>

LarkDeviceHandler::LarkDeviceHandler(platform::joystick::JoystickBackend& joystick)
    : DeviceClassHandler({2001, 2002, 2003, 2004, 2005}, {{kLark, {kVendorID, kProductIDLark}}}), m_backend(joystick)
{
    // Done in the body, when the lock and list that a joystick callback uses already exist.
    m_backend.addWatcher(this);
}

LarkDeviceHandler::~LarkDeviceHandler()
{
    // Watching ends first, so that no new arrival follows the JoystickRemoved call below.
    m_backend.removeWatcher(this);
    JoystickRemoved();
    CloseYourself();
}

std::unique_ptr<DeviceManager> LarkDeviceHandler::MakeMonitor(const ModelTable& models)
{
    return MakeHidDeviceMonitor(models);
}

std::shared_ptr<IPlugInDevice> LarkDeviceHandler::MakeDevice(const DeviceService& service, EDevice model)
{
    if (model != kLark)
        return nullptr;
    auto device = std::make_shared<LarkDevice>(service);
    std::lock_guard lock(m_joystickMutex);
    // Dropping dead entries here keeps the list from growing with each reconnection.
    std::erase_if(m_gameboards, [](const std::weak_ptr<LarkDevice>& gameboard) { return gameboard.expired(); });
    m_gameboards.push_back(device);
    device->JoystickPtr(m_joystick);
    return device;
}

void LarkDeviceHandler::DeviceRemoved(const DeviceService& service)
{
    for (const uint32_t id : GetAllDeviceId()) {
        const auto device = DeviceOf(id);
        if (device && device->GetDeviceObject().path == service.path)
            device->SetDeviceState(0);
    }
    DeviceHandler::DeviceRemoved(service);
}

void LarkDeviceHandler::JoystickArrived(platform::joystick::JoystickBackend& backend)
{
    auto joystick = std::make_shared<LarkJoystick>(backend);
    // Opened before it is shared, so no gameboard feeds it earlier.
    joystick->OpenKext();
    std::shared_ptr<LarkJoystick> earlier;
    {
        std::lock_guard lock(m_joystickMutex);
        earlier = std::exchange(m_joystick, joystick);
        for (const auto& gameboard : m_gameboards)
            if (const auto device = gameboard.lock())
                device->JoystickPtr(joystick);
    }
    // Closed only once the living gameboards hold the new joystick, and outside the lock.
    if (earlier)
        earlier->Close();
}

void LarkDeviceHandler::JoystickRemoved()
{
    std::shared_ptr<LarkJoystick> gone;
    {
        std::lock_guard lock(m_joystickMutex);
        // The move leaves m_joystick empty, so a second call, as from the destructor, closes
        // nothing.
        gone = std::move(m_joystick);
        for (const auto& gameboard : m_gameboards)
            if (const auto device = gameboard.lock())
                device->JoystickPtr(nullptr);
    }
    if (gone)
        gone->Close();
}
