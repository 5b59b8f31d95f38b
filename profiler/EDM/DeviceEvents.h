#pragma once

#include "Model/Interface/NotificationIds.h"

#include <cstdint>

// A device event as the profiler's observers see it: the context of
// notifications 21 to 36 (valid only during the call), also posted as 16
// bytes for software shift-state changes.
struct QVD_EVENT
{
    std::uint32_t type;   // the notification id, 21 to 36
    std::uint32_t device; // device id; 0 for events of the keyboard tap
    std::uint32_t time;   // milliseconds of TickCount when the event was taken
    std::uint32_t data;   // per type: key index, M-key index, button, ...
};
static_assert(sizeof(QVD_EVENT) == 16, "QVD_EVENT is 16 bytes");

// Notifications 21 to 36 carry a QVD_EVENT; the stick-as-mouse notifications
// are posted to the main thread: 45's context points at the 32-bit stick word
// (byte 0 vertical, byte 1 horizontal, byte 2 = 1), 46 has none.

// The callbacks through which the EDM bridge reports device events; each one
// queues one QVD_EVENT for the main thread.
class IQVD_DeviceMgrBusSink
{
public:
    virtual ~IQVD_DeviceMgrBusSink() = default;
    virtual std::uint32_t OnNewDevice(std::uint32_t device) = 0;
    virtual std::uint32_t OnDeviceDisconnect(std::uint32_t device) = 0;
    virtual std::uint32_t OnKeyboardDown(std::uint32_t device, int key, std::uint32_t time) = 0;
    virtual std::uint32_t OnKeyboardUp(std::uint32_t device, int key, std::uint32_t time) = 0;
    virtual std::uint32_t OnMacroRecordDown(std::uint32_t device, std::uint32_t time) = 0;
    virtual std::uint32_t OnMacroRecordUp(std::uint32_t device, std::uint32_t time) = 0;
    virtual std::uint32_t OnGameKeyDown(std::uint32_t device, std::uint16_t key, std::uint32_t time) = 0;
    virtual std::uint32_t OnGameKeyUp(std::uint32_t device, std::uint16_t key, std::uint32_t time) = 0;
    virtual std::uint32_t OnGameKeyShiftDown(std::uint32_t device, std::uint16_t index, std::uint32_t time) = 0;
    virtual std::uint32_t OnGameKeyShiftUp(std::uint32_t device, std::uint16_t index, std::uint32_t time) = 0;
    virtual std::uint32_t OnLCDButtonDown(std::uint32_t device, std::uint32_t button, std::uint32_t time) = 0;
    virtual std::uint32_t OnLCDButtonUp(std::uint32_t device, std::uint32_t button, std::uint32_t time) = 0;
    virtual std::uint32_t OnGameModeChange(std::uint32_t device, std::uint32_t mode, std::uint32_t time) = 0;
    virtual std::uint32_t OnMaskingEnabledChange(std::uint32_t device, bool enabled, std::uint32_t time) = 0;
    virtual std::uint32_t OnBackLightButtonUp(std::uint32_t device, std::uint32_t time) = 0;
    virtual std::uint32_t OnBackLightButtonDown(std::uint32_t device, std::uint32_t time) = 0;
};
