#pragma once

// Finds the stand-in client library's state once the shim has loaded it.
#include "FakeQvLcd.h"
#include "qvLcdLoader.h"

#include <QByteArray>

#include <dlfcn.h>

// The state of the stand-in library at that path, if it is loaded.
inline FakeQvLcd* LoadedFakeQvLcd(const char* path)
{
    void* handle = ::dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (!handle)
        return nullptr;
    auto* find = reinterpret_cast<FakeQvLcd* (*)()>(::dlsym(handle, "fakeQvLcd"));
    ::dlclose(handle);
    return find ? find() : nullptr;
}

// Has the shim load the stand-in library at that path and returns its state.
inline FakeQvLcd* LoadFakeQvLcd(const char* path)
{
    qputenv("SUITE_QVLCD_LIBRARY", QByteArray(path));
    return qvLcdInit() == 0 ? LoadedFakeQvLcd(path) : nullptr;
}
