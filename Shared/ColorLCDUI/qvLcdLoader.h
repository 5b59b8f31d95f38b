#pragma once

// The loader shim: the widget library's stand-in for the client library
// qvLcd. It defines the 18 functions of qvLcd.h under their own names;
// qvLcdInit loads libqvlcd.so and every function then forwards to the
// library's function of the same name. While the library is not loaded, or
// lacks that function, a call answers -1 and touches no argument.
//
// The library is loaded by absolute path: lib/<suite>/libqvlcd.so beside the
// program's bin/ folder, or the file SUITE_QVLCD_LIBRARY names. It is loaded
// only when it and its folder belong to the user or to root and nobody else
// may write to them, and it stays loaded until the process ends.
#include "qvLcd.h"

#include <QString>

// Capability bits of the connect record and device kinds of the open
// records, as the widget library names them.
enum : uint32_t { QVLCD_CAPABILITY_MONOCHROME = 1, QVLCD_CAPABILITY_COLOR = 2 };
enum : int32_t { QVLCD_DEVICE_MONOCHROME = 1, QVLCD_DEVICE_COLOR = 2 };

namespace qvlcd {

// Where qvLcdInit looks for the library.
QString LibraryPath();

} // namespace qvlcd
