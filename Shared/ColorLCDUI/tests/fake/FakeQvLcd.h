#pragma once

// A stand-in client library for the widget library's tests: a libqvlcd.so
// exporting the 18 functions (one variant leaves out qvLcdEnumerate). It
// logs every call, answers as the test sets it up, keeps the callbacks it is
// given so that the test can fire them, and records the bitmaps it is sent.
// The test reaches its state through fakeQvLcd() in the loaded library.
#include "qvLcd.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct FakeQvLcdSent {
    int32_t device;
    uint32_t format;
    uint32_t priority;
    std::vector<uint8_t> record; // header and pixels as sent
};

struct FakeQvLcd {
    std::vector<std::string> calls;

    int32_t initResult = 0;
    int32_t connectResult = 0; // and the connection given on success
    int32_t nextConnection = 7;
    std::vector<qvLcdDeviceDesc> devices; // by index
    int32_t openResult = 0;
    int32_t nextDevice = 100;
    int32_t updateResult = 0;
    int32_t foregroundResult = 0;

    std::string friendlyName;
    uint32_t capabilities = 0;
    qvLcdConfigureContext configure{};
    qvLcdNotifyContext notify{};
    std::map<int32_t, qvLcdSoftbuttonsChangedContext> buttons; // by device
    std::vector<FakeQvLcdSent> sent;

    void Reset() { *this = FakeQvLcd(); }
    int Count(const std::string& call) const
    {
        int count = 0;
        for (const std::string& made : calls)
            count += made == call;
        return count;
    }
};

extern "C" FakeQvLcd* fakeQvLcd();
