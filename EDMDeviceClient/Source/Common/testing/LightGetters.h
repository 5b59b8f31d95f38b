#pragma once

// What the profiler reads back of the lights of the devices on the device
// base the gameboard and the flash keyboard share.

#include "EDMZentrikAPI/ZentrikInterface.h"
#include "HostedPlugInTest.h"

namespace plugintest {

// The device answers `ledReport` (M2 and MR lit) and the colour report
// `colourReportId` with 9, 8, 7: the macro LEDs, the key backlight and the
// LCD backlight read back; once its reads fail, and for `unknownDevice`,
// the LEDs are dark and the backlight black.
inline void ExpectLightGettersReadBack(SimulatedHid& hid, uint32_t device, uint32_t unknownDevice,
                                       const Bytes& ledReport, uint8_t colourReportId)
{
    const auto& keyboard = *static_cast<const EDMKeyboardTable*>(
        EDMZentrikRegistry().GetInterface(CDeviceID(device), kEDMKeyboardInterface));
    hid.SetFeatureAnswer(ledReport.at(0), ledReport);
    hid.SetFeatureAnswer(colourReportId, {colourReportId, 9, 8, 7});
    EXPECT_EQ(BytesOf(EDMGetMacroLED(device)), (Bytes {0, 1, 0, 1})) << "M2 and MR lit";
    EXPECT_EQ(BytesOf(EDMGetKbdBackLight(device)), (Bytes {1, 0, 0, 0, 9, 8, 7, 0}));
    EXPECT_EQ(BytesOf(keyboard.EDMGetLCDBackLight(device)), (Bytes {1, 0, 0, 0, 9, 8, 7, 0}));

    hid.Fail(SimulatedHid::Call::GetFeature);
    EXPECT_EQ(BytesOf(EDMGetMacroLED(device)), Bytes(4, 0));
    EXPECT_EQ(BytesOf(EDMGetKbdBackLight(device)), (Bytes {1, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(BytesOf(EDMGetKbdBackLight(unknownDevice)), (Bytes {1, 0, 0, 0, 0, 0, 0, 0}));
}

} // namespace plugintest
