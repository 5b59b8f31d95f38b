#pragma once

#include "WrenDevice.h"

// The Heron keyboard: the Wren's first revision without the LCD and its
// keys. Its settings and LCD description are never handed out.
class HeronQuarryDevice : public WrenDevice {
public:
    HeronQuarryDevice(const DeviceService& service, EApplicationType host);
    ~HeronQuarryDevice() override;
};
