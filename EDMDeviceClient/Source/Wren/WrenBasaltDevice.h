#pragma once

#include "WrenDevice.h"

// The Wren keyboard's second revision: six P-keys and six LCD keys, 5-byte
// input reports, a 6-byte P-key map.
class WrenBasaltDevice : public WrenDevice {
public:
    WrenBasaltDevice(const DeviceService& service, EApplicationType host);
    ~WrenBasaltDevice() override;
};
