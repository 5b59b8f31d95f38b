// The library's exported functions: each checks its handles and records,
// then hands the work to the connection or device behind the handle.

#include "qvLcd.h"

#include "CClientConnection.h"
#include "HandleTable.h"

#include "AppletProtocol/AppletProtocol.h"

namespace {

constexpr int kInvalid = QVLCD_ERROR_INVALID;

// The table counts up from 1, 0 is its sign of being full, and -1 is what a failed connect or open
// leaves in the context.
bool isNeverValid(int32_t handle)
{
    return handle == 0 || handle == -1;
}

int connect(qvLcdConnectContext* context, bool keepNotify)
{
    if (!context)
        return kInvalid;
    // Written before anything can fail, so a failed call leaves -1 and not a number from an
    // earlier use of the record.
    context->connection = -1;
    auto connection = std::make_shared<CClientConnection>();
    if (const int result = connection->Connect(*context, keepNotify); result != 0)
        return result;
    const int32_t handle = HandleTable::AddConnection(connection);
    // Without a handle the caller could never disconnect, so the connection just made is ended
    // here.
    if (handle == 0) {
        connection->Disconnect();
        return QVLCD_ERROR_UNEXPECTED;
    }
    context->connection = handle;
    return 0;
}

// Serves both open records, which share the fields used here; openWord carries what differs, an
// index or a flagged device type.
template <typename OpenContext>
int open(OpenContext* context, uint32_t openWord)
{
    if (!context)
        return kInvalid;
    context->device = -1;
    // Answers -1 where the other functions answer 87 for these two values; a handle that was never
    // issued still gets 87 below.
    if (isNeverValid(context->connection))
        return -1;
    std::shared_ptr<CClientConnection> connection = HandleTable::Connection(context->connection);
    if (!connection)
        return kInvalid;
    auto device = std::make_shared<CDevice>();
    device->connection = connection;
    device->onSoftbuttonsChanged = context->onSoftbuttonsChanged;
    // Open fills in deviceId before the device enters the table, so no other thread can look up a
    // device that still lacks its id.
    if (const int result = connection->Open(openWord, device->deviceId); result != 0)
        return result;
    const int32_t handle = HandleTable::AddDevice(device);
    if (handle == 0)
        return QVLCD_ERROR_UNEXPECTED;
    context->device = handle;
    return 0;
}

// Runs `work` on the device behind `handle`, or answers 87.
template <typename Work>
int withDevice(int32_t handle, Work work)
{
    if (isNeverValid(handle))
        return kInvalid;
    // This local reference keeps the device, and through it the connection, alive until work
    // returns, even if another thread closes the handle meanwhile. The table's mutex is not held
    // while work runs.
    std::shared_ptr<CDevice> device = HandleTable::Device(handle);
    if (!device)
        return kInvalid;
    return work(*device->connection, device->deviceId);
}

} // namespace

extern "C" {

// There is nothing to set up: the handle table is created on first use.
int qvLcdInit(void)
{
    return 0;
}

int qvLcdDeInit(void)
{
    return 0;
}

int qvLcdConnect(qvLcdConnectContext* context)
{
    return connect(context, false);
}

int qvLcdConnectEx(qvLcdConnectContext* context)
{
    return connect(context, true);
}

int qvLcdDisconnect(int32_t connection)
{
    if (isNeverValid(connection))
        return kInvalid;
    // Taking comes first: from here on new calls with this handle or its devices' handles get 87,
    // and of two threads disconnecting at once only one reaches Disconnect.
    std::shared_ptr<CClientConnection> taken = HandleTable::TakeConnection(connection);
    if (!taken)
        return kInvalid;
    return taken->Disconnect();
}

int qvLcdSetDeviceFamiliesToUse(int32_t connection, uint32_t families)
{
    if (isNeverValid(connection))
        return kInvalid;
    std::shared_ptr<CClientConnection> found = HandleTable::Connection(connection);
    return found ? found->SetDeviceFamiliesToUse(families) : kInvalid;
}

int qvLcdEnumerate(int32_t connection, int index, qvLcdDeviceDesc* description)
{
    if (isNeverValid(connection) || !description)
        return kInvalid;
    std::shared_ptr<CClientConnection> found = HandleTable::Connection(connection);
    // A negative index turns into a huge one, -1 into 4294967295.
    return found ? found->Enumerate(static_cast<uint32_t>(index), *description) : kInvalid;
}

int qvLcdOpen(qvLcdOpenContext* context)
{
    // The argument is evaluated before open can test for null, so context has to be tested here as
    // well.
    return open(context, context ? static_cast<uint32_t>(context->index) : 0);
}

int qvLcdOpenByType(qvLcdOpenByTypeContext* context)
{
    const uint32_t type = context ? static_cast<uint32_t>(context->deviceType) : 0;
    // The flag tells a type from an index in the same word: type 1 goes out as 0x80000001, while
    // index 0 in qvLcdOpen goes out as 0.
    return open(context, type | AppletProtocol::kOpenByTypeFlag);
}

int qvLcdClose(int32_t device)
{
    if (isNeverValid(device))
        return kInvalid;
    // The handle is gone from the table before Close runs and stays gone whatever Close answers,
    // so a second close gets 87.
    std::shared_ptr<CDevice> taken = HandleTable::TakeDevice(device);
    if (!taken)
        return kInvalid;
    return taken->connection->Close(taken->deviceId);
}

int qvLcdReadSoftButtons(int32_t device, uint32_t* buttons)
{
    // Tested up front because the lambda below dereferences it.
    if (!buttons)
        return kInvalid;
    return withDevice(device, [&](CClientConnection& c, int32_t id) { return c.ReadSoftButtons(id, *buttons); });
}

int qvLcdUpdateBitmap(int32_t device, const qvLcdBitmapHeader* bitmap, uint32_t priority)
{
    // The record carries no length, so the format alone tells how many bytes follow the pointer:
    // 6884 in all for format 1, 307204 for format 3. Format 2 gets 87 and nothing is sent.
    if (!bitmap || (bitmap->format != AppletProtocol::kMonochromeFormat && bitmap->format != AppletProtocol::kColourFormat))
        return kInvalid;
    return withDevice(device, [&](CClientConnection& c, int32_t id) { return c.UpdateBitmap(id, *bitmap, priority); });
}

int qvLcdSetAsLCDForegroundApp(int32_t device, uint32_t foreground)
{
    // Only 0 and 1 pass; 2 gets 87 before the handle is even looked at.
    if (foreground >= 2)
        return kInvalid;
    return withDevice(device,
                      [&](CClientConnection& c, int32_t id) { return c.SetAsLCDForegroundApp(id, foreground); });
}

int qvLcdLockDisplay(int32_t device)
{
    return withDevice(device, [](CClientConnection& c, int32_t id) { return c.LockDisplay(id); });
}

int qvLcdUnLockDisplay(int32_t device)
{
    return withDevice(device, [](CClientConnection& c, int32_t id) { return c.UnlockDisplay(id); });
}

// Takes no handle and sends nothing, so the answer is the same with or without a connection, as
// for the two functions after it.
int qvLcdResumeAppPriority(void)
{
    return QVLCD_ERROR_NOT_IMPLEMENTED;
}

int qvLcdElevateAppPriority(void)
{
    return QVLCD_ERROR_NOT_IMPLEMENTED;
}

int qvLcdGetAppsList(void)
{
    return QVLCD_ERROR_NOT_IMPLEMENTED;
}

} // extern "C"
