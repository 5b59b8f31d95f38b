/*
 * Loads the client library at run time and passes the exported calls on to it through one table of
 * function addresses. qvLcdInit fills the table by looking up each name, and every exported
 * function picks its slot and calls through forward. Until a load succeeds the slots are null, so
 * calls made before qvLcdInit answer -1. Nothing here empties the table or unloads the library,
 * not even qvLcdDeInit.
 */
#include "qvLcdLoader.h"

#include "platform/Places.h"
#include "platform/TrustedLibrary.h"

#include <QFileInfo>

#include <array>
#include <atomic>

#include <dlfcn.h>

namespace {

// A name's position here is its slot number: qvLcdInit stores the address of name n in entry n.
// The order must therefore match Slot exactly; swapping two names would send calls to the wrong
// function with the wrong arguments.
constexpr std::array<const char*, 18> kQvLcdAPINames = {
    "qvLcdInit",           "qvLcdDeInit",          "qvLcdConnect",
    "qvLcdConnectEx",      "qvLcdDisconnect",      "qvLcdSetDeviceFamiliesToUse",
    "qvLcdEnumerate",      "qvLcdOpen",            "qvLcdOpenByType",
    "qvLcdClose",          "qvLcdReadSoftButtons", "qvLcdUpdateBitmap",
    "qvLcdSetAsLCDForegroundApp", "qvLcdLockDisplay", "qvLcdUnLockDisplay",
    "qvLcdResumeAppPriority", "qvLcdElevateAppPriority", "qvLcdGetAppsList",
};

enum Slot : size_t {
    kInit, kDeInit, kConnect, kConnectEx, kDisconnect, kSetDeviceFamiliesToUse, kEnumerate, kOpen,
    kOpenByType, kClose, kReadSoftButtons, kUpdateBitmap, kSetAsLCDForegroundApp, kLockDisplay,
    kUnLockDisplay, kResumeAppPriority, kElevateAppPriority, kGetAppsList,
};

// Written by qvLcdInit, read by every call; atomic so that a program that
// reads from another thread sees whole addresses.
std::array<std::atomic<void*>, kQvLcdAPINames.size()> sAppletAPIFtbl{};

// Builds the function type from the arguments as passed, since dlsym yields an untyped address.
// The compiler cannot check that type against the library, so each wrapper's parameter types
// decide how the call is made.
template <Slot slot, typename... Arguments>
int32_t forward(Arguments... arguments)
{
    using Function = int32_t (*)(Arguments...);
    void* address = sAppletAPIFtbl[slot].load(std::memory_order_acquire);
    return address ? reinterpret_cast<Function>(address)(arguments...) : -1;
}

} // namespace

namespace qvlcd {

QString LibraryPath()
{
    const QByteArray moved = qgetenv("SUITE_QVLCD_LIBRARY");
    if (!moved.isEmpty())
        return QString::fromLocal8Bit(moved);
    // Starts from the executable's folder rather than the working directory, so the result does
    // not depend on where the program was started.
    return QFileInfo(platform::Places::executableFolder() + QStringLiteral("/../lib/" SUITE_NAME "/libqvlcd.so"))
        .absoluteFilePath();
}

} // namespace qvlcd

extern "C" {

int qvLcdInit(void)
{
    void* library = platform::loadTrustedLibrary(qvlcd::LibraryPath());
    if (!library)
        return -1;
    // A name the library lacks gives a null address here, which turns that one function into -1
    // without failing the load.
    for (size_t slot = 0; slot < kQvLcdAPINames.size(); ++slot)
        sAppletAPIFtbl[slot].store(::dlsym(library, kQvLcdAPINames[slot]), std::memory_order_release);
    return forward<kInit>();
}

int qvLcdDeInit(void) { return forward<kDeInit>(); }
int qvLcdConnect(qvLcdConnectContext* context) { return forward<kConnect>(context); }
int qvLcdConnectEx(qvLcdConnectContext* context) { return forward<kConnectEx>(context); }
int qvLcdDisconnect(int32_t connection) { return forward<kDisconnect>(connection); }
int qvLcdSetDeviceFamiliesToUse(int32_t connection, uint32_t families)
{
    return forward<kSetDeviceFamiliesToUse>(connection, families);
}
int qvLcdEnumerate(int32_t connection, int index, qvLcdDeviceDesc* description)
{
    return forward<kEnumerate>(connection, index, description);
}
int qvLcdOpen(qvLcdOpenContext* context) { return forward<kOpen>(context); }
int qvLcdOpenByType(qvLcdOpenByTypeContext* context) { return forward<kOpenByType>(context); }
int qvLcdClose(int32_t device) { return forward<kClose>(device); }
int qvLcdReadSoftButtons(int32_t device, uint32_t* buttons) { return forward<kReadSoftButtons>(device, buttons); }
int qvLcdUpdateBitmap(int32_t device, const qvLcdBitmapHeader* bitmap, uint32_t priority)
{
    return forward<kUpdateBitmap>(device, bitmap, priority);
}
int qvLcdSetAsLCDForegroundApp(int32_t device, uint32_t foreground)
{
    return forward<kSetAsLCDForegroundApp>(device, foreground);
}
int qvLcdLockDisplay(int32_t device) { return forward<kLockDisplay>(device); }
int qvLcdUnLockDisplay(int32_t device) { return forward<kUnLockDisplay>(device); }
int qvLcdResumeAppPriority(void) { return forward<kResumeAppPriority>(); }
int qvLcdElevateAppPriority(void) { return forward<kElevateAppPriority>(); }
int qvLcdGetAppsList(void) { return forward<kGetAppsList>(); }

} // extern "C"
