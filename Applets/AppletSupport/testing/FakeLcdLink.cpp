// The fake client library itself; see FakeLcdLinkState.h.
#include "FakeLcdLinkState.h"

#include <string>

namespace {

// The one state of the library, made on first use. The client functions below and the test,
// through fakeLcdLink(), work on this same object, with no locking.
FakeLcdLinkState& state()
{
    static FakeLcdLinkState link;
    return link;
}

// Finds a live connection only. Ended ones stay in the list for the test to inspect, but their
// handles are refused from then on. The pointer is good until the next connection is added, which
// may move the entries.
FakeLcdConnection* connectionOf(int32_t handle)
{
    for (FakeLcdConnection& connection : state().connections) {
        if (connection.handle == handle && connection.connected)
            return &connection;
    }
    return nullptr;
}

// The same rule for devices: once closed, a handle is no longer found, and opening the LCD again
// gives a new one.
FakeLcdDevice* deviceOf(int32_t handle)
{
    for (FakeLcdDevice& device : state().devices) {
        if (device.handle == handle && device.open)
            return &device;
    }
    return nullptr;
}

// The types Vistrel lists, in enumeration order.
std::vector<int32_t> listedTypes()
{
    std::vector<int32_t> types;
    // The order fixes the enumeration index: monochrome is 0 whenever it is listed, and color is 1
    // beside it or 0 alone. FakeLcd::Arrive() reports the same index, so change both together.
    if (state().monoPresent)
        types.push_back(kFakeLcdMono);
    if (state().colorPresent)
        types.push_back(kFakeLcdColor);
    return types;
}

// Both connect calls end here and differ only in whether the notification callback is kept. After
// a plain qvLcdConnect the entry's notify member stays at its default, even if the context carries
// a callback.
int connect(qvLcdConnectContext* context, bool withNotifications)
{
    FakeLcdLinkState& link = state();
    if (!context)
        return QVLCD_ERROR_INVALID;
    if (link.vistrelGone) {
        context->connection = -1;
        return -1;
    }
    FakeLcdConnection connection;
    // Connections and devices draw on one counter, so a device handle is never equal to a
    // connection handle within the same state.
    connection.handle = link.nextHandle++;
    // A null name is stored as empty text, since a std::string must not be built from a null
    // pointer.
    connection.friendlyName = context->friendlyName ? context->friendlyName : "";
    connection.iconName = context->iconName ? context->iconName : "";
    connection.persistent = context->persistent;
    connection.autoStart = context->autoStart;
    connection.capabilities = context->capabilities;
    connection.configure = context->onConfigure;
    if (withNotifications)
        connection.notify = context->onNotify;
    connection.connected = true;
    link.connections.push_back(connection);
    context->connection = connection.handle;
    return 0;
}

// The common end of both open calls. The handle is set to -1 first, so each failure below leaves
// it at that. Opening the same type twice is allowed and gives two devices with separate handles.
int open(int32_t connection, int32_t type, qvLcdSoftbuttonsChangedContext buttons, int32_t* device)
{
    FakeLcdLinkState& link = state();
    *device = -1;
    if (link.vistrelGone)
        return -1;
    if (!connectionOf(connection))
        return QVLCD_ERROR_INVALID;
    FakeLcdDevice opened;
    opened.handle = link.nextHandle++;
    opened.connection = connection;
    opened.type = type;
    opened.buttons = buttons;
    opened.open = true;
    link.devices.push_back(opened);
    *device = opened.handle;
    return 0;
}

} // namespace

// extern "C" keeps the names unmangled, so that dlsym can find them as they are written, and the
// visibility attribute exports them even if the library is built with hidden symbols.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

FAKE_EXPORT FakeLcdLinkState* fakeLcdLink() { return &state(); }

FAKE_EXPORT int qvLcdInit(void) { return 0; }
FAKE_EXPORT int qvLcdDeInit(void) { return 0; }
FAKE_EXPORT int qvLcdConnect(qvLcdConnectContext* context) { return connect(context, false); }
FAKE_EXPORT int qvLcdConnectEx(qvLcdConnectContext* context) { return connect(context, true); }

FAKE_EXPORT int qvLcdDisconnect(int32_t handle)
{
    FakeLcdConnection* connection = connectionOf(handle);
    if (!connection)
        return QVLCD_ERROR_INVALID;
    // The entry is only marked, and its devices are closed with it, so a later update to one of
    // them fails. A second disconnect of the same handle is an error.
    connection->connected = false;
    for (FakeLcdDevice& device : state().devices) {
        if (device.connection == handle)
            device.open = false;
    }
    return 0;
}

FAKE_EXPORT int qvLcdSetDeviceFamiliesToUse(int32_t, uint32_t) { return 0; }

FAKE_EXPORT int qvLcdEnumerate(int32_t connection, int index, qvLcdDeviceDesc* description)
{
    // Vistrel's end is checked first, so that it gives -1 and not the error for an unknown handle,
    // which the connection would by then also earn.
    if (state().vistrelGone)
        return -1;
    if (!connectionOf(connection) || !description)
        return QVLCD_ERROR_INVALID;
    const std::vector<int32_t> types = listedTypes();
    // A caller can count up from 0 until this error; with both LCDs listed, 0 and 1 succeed and 2
    // ends the count.
    if (index < 0 || static_cast<size_t>(index) >= types.size())
        return QVLCD_ERROR_NO_MORE_DEVICES;
    if (types[static_cast<size_t>(index)] == kFakeLcdMono)
        *description = {160, 43, 1, 4};
    else
        *description = {320, 240, 32, 7};
    return 0;
}

FAKE_EXPORT int qvLcdOpen(qvLcdOpenContext* context)
{
    // The index is looked up in the list as it is now, not as it was when the caller enumerated.
    // If monochrome arrives in between, index 0 changes from color to monochrome.
    const std::vector<int32_t> types = listedTypes();
    if (context->index < 0 || static_cast<size_t>(context->index) >= types.size()) {
        context->device = -1;
        return QVLCD_ERROR_INVALID;
    }
    return open(context->connection, types[static_cast<size_t>(context->index)], context->onSoftbuttonsChanged,
                &context->device);
}

FAKE_EXPORT int qvLcdOpenByType(qvLcdOpenByTypeContext* context)
{
    // An LCD that is not listed cannot be opened, even by a connection that is otherwise in order.
    const bool listed = (context->deviceType == kFakeLcdMono && state().monoPresent)
        || (context->deviceType == kFakeLcdColor && state().colorPresent);
    if (!listed) {
        context->device = -1;
        return QVLCD_ERROR_INVALID;
    }
    return open(context->connection, context->deviceType, context->onSoftbuttonsChanged, &context->device);
}

FAKE_EXPORT int qvLcdClose(int32_t handle)
{
    FakeLcdDevice* device = deviceOf(handle);
    if (!device)
        return QVLCD_ERROR_INVALID;
    device->open = false;
    return 0;
}

FAKE_EXPORT int qvLcdReadSoftButtons(int32_t handle, uint32_t* buttons)
{
    // An open device reports no buttons here; a test's presses reach the applet only through the
    // callback given at opening.
    if (!deviceOf(handle) || !buttons)
        return QVLCD_ERROR_INVALID;
    *buttons = 0;
    return 0;
}

FAKE_EXPORT int qvLcdUpdateBitmap(int32_t handle, const qvLcdBitmapHeader* bitmap, uint32_t priority)
{
    if (state().vistrelGone)
        return -1;
    const FakeLcdDevice* device = deviceOf(handle);
    if (!device || !bitmap)
        return QVLCD_ERROR_INVALID;
    // The size follows from the format alone: 6880 bytes for format 1, 307200 for format 3, and 0,
    // which is refused, for others. Format 1 goes only to a monochrome device, and format 3 only
    // to one that is not.
    const size_t bytes = bitmap->format == 1 ? 160 * 43 : bitmap->format == 3 ? 320 * 240 * 4 : 0;
    if (bytes == 0 || (bitmap->format == 1) != (device->type == kFakeLcdMono))
        return QVLCD_ERROR_INVALID;
    // The pixels are read from directly behind the header, so the caller must have that many bytes
    // there. They are copied, which leaves the caller free to reuse its buffer for the next frame.
    const auto* pixels = reinterpret_cast<const uint8_t*>(bitmap + 1);
    state().bitmaps.push_back({handle, bitmap->format, priority, std::vector<uint8_t>(pixels, pixels + bytes)});
    return 0;
}

// Logs a request as text for the test to compare: foreground 1 on device 3 becomes "foreground 3
// 1", and a lock becomes "lock 3". A request on a closed or unknown device is refused and not
// logged.
static int request(const char* what, int32_t handle, const std::string& extra = {})
{
    if (!deviceOf(handle))
        return QVLCD_ERROR_INVALID;
    state().requests.push_back(std::string(what) + " " + std::to_string(handle) + extra);
    return 0;
}

FAKE_EXPORT int qvLcdSetAsLCDForegroundApp(int32_t handle, uint32_t foreground)
{
    // Only 0 and 1 are accepted, and this is checked before the handle.
    if (foreground > 1)
        return QVLCD_ERROR_INVALID;
    return request("foreground", handle, " " + std::to_string(foreground));
}
FAKE_EXPORT int qvLcdLockDisplay(int32_t handle) { return request("lock", handle); }
FAKE_EXPORT int qvLcdUnLockDisplay(int32_t handle) { return request("unlock", handle); }
// These three report that they are not implemented and leave no entry in the request log.
FAKE_EXPORT int qvLcdResumeAppPriority(void) { return QVLCD_ERROR_NOT_IMPLEMENTED; }
FAKE_EXPORT int qvLcdElevateAppPriority(void) { return QVLCD_ERROR_NOT_IMPLEMENTED; }
FAKE_EXPORT int qvLcdGetAppsList(void) { return QVLCD_ERROR_NOT_IMPLEMENTED; }
