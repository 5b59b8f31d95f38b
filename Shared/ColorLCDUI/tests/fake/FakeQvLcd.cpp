/*
 * Each qvLcd function appends its own name to one shared log and answers from that same state
 * object, so a test sets the results first, lets the library make its calls, then reads the log
 * and records. Connecting keeps the client's details, opening a device files its button callback
 * under a fresh number, and closing removes that entry.
 */
#include "FakeQvLcd.h"

#include <cstring>

namespace {

// The object is built on first use, so it exists for whichever export is called first.
FakeQvLcd& state()
{
    static FakeQvLcd fake;
    return fake;
}

int32_t log(const char* call, int32_t result = 0)
{
    state().calls.emplace_back(call);
    return result;
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) FakeQvLcd* fakeQvLcd() { return &state(); }

#define FAKE_EXPORT __attribute__((visibility("default")))

FAKE_EXPORT int qvLcdInit(void) { return log("qvLcdInit", state().initResult); }
FAKE_EXPORT int qvLcdDeInit(void) { return log("qvLcdDeInit"); }

// A failed connect leaves the name, capabilities and callbacks of an earlier connection as they
// were. A plain qvLcdConnect also leaves the stored configure and notify callbacks alone, because
// only the Ex form passes true.
static int32_t connect(const char* call, qvLcdConnectContext* context, bool callbacks)
{
    FakeQvLcd& fake = state();
    log(call);
    if (fake.connectResult != 0) {
        context->connection = -1;
        return fake.connectResult;
    }
    // A null name is stored as empty, since a std::string cannot be assigned from a null pointer.
    fake.friendlyName = context->friendlyName ? context->friendlyName : "";
    fake.capabilities = context->capabilities;
    if (callbacks) {
        fake.configure = context->onConfigure;
        fake.notify = context->onNotify;
    }
    context->connection = fake.nextConnection;
    return 0;
}

FAKE_EXPORT int qvLcdConnect(qvLcdConnectContext* context) { return connect("qvLcdConnect", context, false); }
FAKE_EXPORT int qvLcdConnectEx(qvLcdConnectContext* context) { return connect("qvLcdConnectEx", context, true); }
FAKE_EXPORT int qvLcdDisconnect(int32_t) { return log("qvLcdDisconnect"); }
FAKE_EXPORT int qvLcdSetDeviceFamiliesToUse(int32_t, uint32_t) { return log("qvLcdSetDeviceFamiliesToUse"); }

#ifndef FAKE_QVLCD_WITHOUT_ENUMERATE
FAKE_EXPORT int qvLcdEnumerate(int32_t, int index, qvLcdDeviceDesc* description)
{
    log("qvLcdEnumerate");
    const std::vector<qvLcdDeviceDesc>& devices = state().devices;
    // With two devices, indexes 0 and 1 succeed, while 2 or -1 gets 259 and leaves the description
    // untouched. The sign is tested before the cast, which would turn -1 into a huge number.
    if (index < 0 || static_cast<size_t>(index) >= devices.size())
        return 259;
    *description = devices[static_cast<size_t>(index)];
    return 0;
}
#endif

FAKE_EXPORT int qvLcdOpen(qvLcdOpenContext* context)
{
    FakeQvLcd& fake = state();
    log("qvLcdOpen");
    if (fake.openResult != 0) {
        context->device = -1;
        return fake.openResult;
    }
    // Numbers run 100, 101 and so on, and closing a device does not give its number back.
    context->device = fake.nextDevice++;
    fake.buttons[context->device] = context->onSoftbuttonsChanged;
    return 0;
}

FAKE_EXPORT int qvLcdOpenByType(qvLcdOpenByTypeContext* context)
{
    FakeQvLcd& fake = state();
    log("qvLcdOpenByType");
    if (fake.openResult != 0) {
        context->device = -1;
        return fake.openResult;
    }
    context->device = fake.nextDevice++;
    fake.buttons[context->device] = context->onSoftbuttonsChanged;
    return 0;
}

FAKE_EXPORT int qvLcdClose(int32_t device)
{
    state().buttons.erase(device);
    return log("qvLcdClose");
}

FAKE_EXPORT int qvLcdReadSoftButtons(int32_t, uint32_t* buttons)
{
    *buttons = 0;
    return log("qvLcdReadSoftButtons");
}

FAKE_EXPORT int qvLcdUpdateBitmap(int32_t device, const qvLcdBitmapHeader* bitmap, uint32_t priority)
{
    FakeQvLcd& fake = state();
    log("qvLcdUpdateBitmap");
    // Both sizes are 4 bytes ahead of the pixels plus the pixels: 4 + 160 * 43 = 6884, and 4 + 320
    // * 240 * 4 = 307204. Other formats are logged but not recorded.
    const size_t bytes = bitmap->format == 1 ? 6884 : bitmap->format == 3 ? 307204 : 0;
    if (bytes == 0)
        return 87;
    const auto* start = reinterpret_cast<const uint8_t*>(bitmap);
    // The bytes are copied, so the caller may reuse its buffer. The record is kept before
    // updateResult is returned, so an update answered with an error shows up in sent too.
    fake.sent.push_back({device, bitmap->format, priority, std::vector<uint8_t>(start, start + bytes)});
    return fake.updateResult;
}

FAKE_EXPORT int qvLcdSetAsLCDForegroundApp(int32_t, uint32_t)
{
    return log("qvLcdSetAsLCDForegroundApp", state().foregroundResult);
}
FAKE_EXPORT int qvLcdLockDisplay(int32_t) { return log("qvLcdLockDisplay"); }
FAKE_EXPORT int qvLcdUnLockDisplay(int32_t) { return log("qvLcdUnLockDisplay"); }
FAKE_EXPORT int qvLcdResumeAppPriority(void) { return log("qvLcdResumeAppPriority", 120); }
FAKE_EXPORT int qvLcdElevateAppPriority(void) { return log("qvLcdElevateAppPriority", 120); }
FAKE_EXPORT int qvLcdGetAppsList(void) { return log("qvLcdGetAppsList", 120); }

} // extern "C"
