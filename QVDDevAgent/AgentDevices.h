#pragma once

// The maker's devices the agent looks out for, by their USB ids: LCD
// devices, for which Vistrel and the applets run, and P-key devices, for
// which the profiler runs.

#include "DeviceInterfaces.h"

#include <cstdint>

bool isLCDEnabledDevice(uint16_t vendor, uint16_t product);
bool isPKeyDeviceAttached(uint16_t vendor, uint16_t product);
// The colour LCD keyboard, whose applets include the colour-only ones.
bool isColorLCDDevice(uint16_t vendor, uint16_t product);

// Every device of both kinds, for the device monitor.
ModelTable AgentModelTable();
