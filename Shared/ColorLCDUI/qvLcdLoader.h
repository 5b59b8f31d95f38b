#pragma once

// The loader shim: the widget library's stand-in for the client library
// qvLcd. It defines the 18 functions of qvLcdAPI.h under their own names;
// qvLcdInit loads libqvlcd.so and every function then forwards to the
// library's function of the same name. While the library is not loaded, or
// lacks that function, a call answers -1 and touches no argument.
//
// The library is loaded by absolute path: lib/<suite>/libqvlcd.so beside the
// program's bin/ folder, or the file SUITE_QVLCD_LIBRARY names. It is loaded
// only when it and its folder belong to the user or to root and nobody else
// may write to them, and it stays loaded until the process ends.
#include "qvLcdAPI.h"

#include <QString>

namespace qvlcd {

// Where qvLcdInit looks for the library.
QString LibraryPath();

} // namespace qvlcd
