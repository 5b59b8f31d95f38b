#pragma once

#include "WrenDevice.h"

// The Wren keyboard's first revision: 18 P-keys and six LCD keys, 9-byte
// input reports. The Egret speakers speak the same reports.
class WrenSorrelDevice : public WrenDevice {
public:
    WrenSorrelDevice(const DeviceService& service, EApplicationType host);
    ~WrenSorrelDevice() override;
};
