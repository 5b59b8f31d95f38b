#pragma once

// The transports one build of a plug-in runs on: the system's (udev and
// hidraw) in the installed plug-in, the simulated ones in its test build. A
// plug-in links exactly one of edm_plugin_system_transports and
// edm_plugin_simulated_transports.

#include "DeviceInterfaces.h"
#include "HidTransport.h"

#include <memory>

// A monitor of the HID devices of the plug-in's models, not yet started.
std::unique_ptr<DeviceManager> MakeHidDeviceMonitor(const ModelTable& models);

// Makes the transport of each HID device the monitor reports.
HidTransportFactory& PlugInHidTransports();
