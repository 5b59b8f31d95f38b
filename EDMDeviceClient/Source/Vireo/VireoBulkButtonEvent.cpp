/*
 * Turns byte 0 of a soft-button transfer into key changes, bit 2 for key 7.
 */
#include "VireoBulkButtonEvent.h"

void VireoBulkButtonEvent::OnNewData(const uint8_t* data, uint32_t length)
{
    if (!data || length == 0)
        return;
    for (uint8_t bit = 0; bit < kKeyOfBit.size(); ++bit)
        Update(kEDMButtonSoft, m_lcdKeys[kKeyOfBit[bit]], ((data[0] >> bit) & 1u) != 0);
}
