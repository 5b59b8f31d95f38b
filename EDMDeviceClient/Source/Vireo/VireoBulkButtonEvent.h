#pragma once

#include "VireoDevice.h"

#include <array>

// The soft buttons beside the colour LCD, as the keyboard's bulk-in pipe
// reports them: byte 0 of each 2-byte transfer holds one bit per key, in
// the order LCD keys 0, 4, 7, 3, 2, 1, 6, 5 from bit 0 up.
class VireoBulkButtonEvent final : public ButtonEvent {
public:
    static constexpr std::array<uint8_t, 8> kKeyOfBit = {0, 4, 7, 3, 2, 1, 6, 5};

    // An empty transfer changes nothing; byte 1 is not read.
    void OnNewData(const uint8_t* data, uint32_t length) override;

private:
    std::array<ButtonState, 8> m_lcdKeys = ButtonReporter::Keys<8>();
};
