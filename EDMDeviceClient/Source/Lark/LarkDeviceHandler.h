#pragma once

#include "DeviceHandler.h"
#include "LarkDevice.h"
#include "LarkJoystick.h"

#include "platform/joystick/VirtualJoystick.h"

#include <memory>
#include <mutex>
#include <vector>

// The handler of EDMLarkClient: the Lark gameboard, ids 2001 to 2005,
// device-type key "20", the gameboard family. Every host call goes to the
// device of an id: -13 (or NULL) for an id that names none.
//
// It also watches the process's virtual joystick as the gameboard's second
// model: when the joystick appears it is handed to every gameboard (and to
// each that arrives later), when it goes the gameboards let go of it and it
// feeds nothing more. Neither is reported to the host. A host that never
// switches the joystick on (Vistrel) feeds nothing.
class LarkDeviceHandler final : public DeviceClassHandler<LarkDevice>, public platform::joystick::JoystickWatcher {
public:
    static constexpr EDevice kLark = 4;

    explicit LarkDeviceHandler(platform::joystick::JoystickBackend& joystick);
    ~LarkDeviceHandler() override;

    // The same whichever host asks.
    const char* GetDeviceType(EApplicationType) const { return "20"; }
    int GetFamily() const { return kEDMFamilyGameboard; }

    // Marks the device absent before it goes, so a page read running on
    // another thread stops with -10.
    void DeviceRemoved(const DeviceService& service) override;

    void JoystickArrived(platform::joystick::JoystickBackend& backend) override;
    void JoystickRemoved() override;

protected:
    std::unique_ptr<DeviceManager> MakeMonitor(const ModelTable& models) override;
    std::shared_ptr<IPlugInDevice> MakeDevice(const DeviceService& service, EDevice model) override;

private:
    platform::joystick::JoystickBackend& m_backend;
    // Guards the joystick and the gameboards made so far: a gameboard made
    // while the joystick arrives gets it either way.
    std::mutex m_joystickMutex;
    std::shared_ptr<LarkJoystick> m_joystick;
    std::vector<std::weak_ptr<LarkDevice>> m_gameboards;
};
