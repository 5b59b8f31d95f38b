#pragma once

#include "EDMPlugInInterface.h"

// Takes over what a settings update carries: the type word, both texts (up
// to their terminating zero, cut to fit), the four floats and the five
// settings words; the five trailing words keep their values.
void TakeOverSettings(LCDDeviceSettings& kept, const LCDDeviceSettings& given);
