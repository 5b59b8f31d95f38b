#pragma once

#include "DeviceInterfaces.h"

#include <memory>

// The monitor of the agent's devices, not yet started: udev's in the
// program, the simulated devices' in its test build. It reports whole USB
// devices, so each device arrives once however many interfaces it has.
std::unique_ptr<DeviceManager> MakeAgentDeviceMonitor(const ModelTable& models);
