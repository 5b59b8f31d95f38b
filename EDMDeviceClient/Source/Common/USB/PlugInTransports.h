#pragma once

// The transports one build of a plug-in runs on: the system's (udev,
// hidraw and libusb) in the installed plug-in, the simulated ones in its test build. A
// plug-in links exactly one of edm_plugin_system_transports and
// edm_plugin_simulated_transports.

#include "DeviceInterfaces.h"
#include "HidTransport.h"
#include "UsbTransport.h"

#include <memory>

// A monitor of the HID devices of the plug-in's models, not yet started.
std::unique_ptr<DeviceManager> MakeHidDeviceMonitor(const ModelTable& models);

// Makes the transport of each HID device the monitor reports.
HidTransportFactory& PlugInHidTransports();

// A monitor of whole USB devices of the plug-in's models, for the devices
// spoken to through their bulk pipes; not yet started.
std::unique_ptr<DeviceManager> MakeBulkDeviceManager(const ModelTable& models);

// Makes the transport of each USB device that monitor reports.
UsbTransportFactory& PlugInUsbTransports();
