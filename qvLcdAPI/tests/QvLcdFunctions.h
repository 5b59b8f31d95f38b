#pragma once

// The client library loaded as applets load it: dlopen of the built library
// and its functions bound by name, as the widget library's loader binds them.

#include "qvLcd.h"

#include <dlfcn.h>

namespace {

// The 18 functions, bound by name as the widget library's loader binds them.
struct QvLcdFunctions {
#define QVLCD_FUNCTION(name) decltype(&::name) name = nullptr;
    QVLCD_FUNCTION(qvLcdInit)
    QVLCD_FUNCTION(qvLcdDeInit)
    QVLCD_FUNCTION(qvLcdConnect)
    QVLCD_FUNCTION(qvLcdConnectEx)
    QVLCD_FUNCTION(qvLcdDisconnect)
    QVLCD_FUNCTION(qvLcdSetDeviceFamiliesToUse)
    QVLCD_FUNCTION(qvLcdEnumerate)
    QVLCD_FUNCTION(qvLcdOpen)
    QVLCD_FUNCTION(qvLcdOpenByType)
    QVLCD_FUNCTION(qvLcdClose)
    QVLCD_FUNCTION(qvLcdReadSoftButtons)
    QVLCD_FUNCTION(qvLcdUpdateBitmap)
    QVLCD_FUNCTION(qvLcdSetAsLCDForegroundApp)
    QVLCD_FUNCTION(qvLcdLockDisplay)
    QVLCD_FUNCTION(qvLcdUnLockDisplay)
    QVLCD_FUNCTION(qvLcdResumeAppPriority)
    QVLCD_FUNCTION(qvLcdElevateAppPriority)
    QVLCD_FUNCTION(qvLcdGetAppsList)
#undef QVLCD_FUNCTION
};

const QvLcdFunctions& lib()
{
    static const QvLcdFunctions functions = [] {
        QvLcdFunctions bound;
        void* library = ::dlopen(QVLCD_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        if (!library)
            return bound;
#define QVLCD_BIND(name) bound.name = reinterpret_cast<decltype(&::name)>(::dlsym(library, #name));
        QVLCD_BIND(qvLcdInit)
        QVLCD_BIND(qvLcdDeInit)
        QVLCD_BIND(qvLcdConnect)
        QVLCD_BIND(qvLcdConnectEx)
        QVLCD_BIND(qvLcdDisconnect)
        QVLCD_BIND(qvLcdSetDeviceFamiliesToUse)
        QVLCD_BIND(qvLcdEnumerate)
        QVLCD_BIND(qvLcdOpen)
        QVLCD_BIND(qvLcdOpenByType)
        QVLCD_BIND(qvLcdClose)
        QVLCD_BIND(qvLcdReadSoftButtons)
        QVLCD_BIND(qvLcdUpdateBitmap)
        QVLCD_BIND(qvLcdSetAsLCDForegroundApp)
        QVLCD_BIND(qvLcdLockDisplay)
        QVLCD_BIND(qvLcdUnLockDisplay)
        QVLCD_BIND(qvLcdResumeAppPriority)
        QVLCD_BIND(qvLcdElevateAppPriority)
        QVLCD_BIND(qvLcdGetAppsList)
#undef QVLCD_BIND
        return bound;
    }();
    return functions;
}

} // namespace
