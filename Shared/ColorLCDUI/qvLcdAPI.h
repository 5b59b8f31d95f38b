/* The client library qvLcd as LCD programs call it: its records, callbacks
 * and 18 functions. The library (libqvlcd.so) exports the functions with C
 * linkage; programs reach them through the loader shim (qvLcdLoader.h),
 * never by linking.
 *
 * Ownership: every record and string is the caller's. The library copies
 * what it keeps (names, callbacks and their contexts) during the call and
 * writes only the fields marked "out". Bitmap records stay the caller's; the
 * library copies their bytes before it returns.
 *
 * Handles: connection and device handles are small numbers; 0 and -1 name
 * none. Callbacks come on the thread that connected, from its event loop. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Configure request from Vistrel: the connection and the context given. */
typedef int (*qvLcdOnConfigureCallback)(int32_t connection, void* context);
/* A device's soft buttons changed: the device, its new button mask. The
 * result is ignored. */
typedef int (*qvLcdOnSoftButtonsCallback)(int32_t device, uint32_t buttons, void* context);
/* A notification: 1 device arrived (value1 kind: 1 monochrome, 2 colour;
 * value2 its index), 2 device removed (value1 kind), 3 connection closed
 * (also when the socket to Vistrel closes). */
typedef int (*qvLcdOnNotificationCallback)(int32_t connection, void* context, uint32_t code,
                                           uint32_t value1, uint32_t value2, uint32_t value3,
                                           uint32_t value4);

typedef struct {
    qvLcdOnConfigureCallback configCallback; /* none: no configure requests */
    void* configContext;
} qvLcdConfigureContext;

typedef struct {
    qvLcdOnSoftButtonsCallback softbuttonsChangedCallback;
    void* softbuttonsChangedContext;
} qvLcdSoftbuttonsChangedContext;

typedef struct {
    qvLcdOnNotificationCallback notificationCallback;
    void* notifyContext;
} qvLcdNotificationContext;

/* Capability bits: 1 monochrome (0 counts as monochrome), 2 colour. */
enum { QVLCD_CAPABILITY_MONOCHROME = 1, QVLCD_CAPABILITY_COLOR = 2 };

typedef struct {
    const char* appFriendlyName; /* UTF-8 */
    uint8_t isPersistent;
    uint8_t isAutostartable;
    qvLcdConfigureContext onConfigure;
    uint32_t dwAppletCapabilitiesSupported;
    int32_t connection; /* out: the new connection, -1 on failure */
    uint32_t dwReserved1;
    qvLcdNotificationContext onNotify;
    const char* iconName; /* UTF-8 file name of the program's icon, or none */
} qvLcdConnectContext;

/* Device kinds: 1 the 160 x 43 monochrome LCD, 2 the 320 x 240 colour LCD. */
enum { QVLCD_DEVICE_MONOCHROME = 1, QVLCD_DEVICE_COLOR = 2 };

typedef struct {
    int32_t connection;
    int32_t index;
    qvLcdOnSoftButtonsCallback softbuttonsChangedCallback;
    void* softbuttonsChangedContext;
    int32_t device; /* out: the open device, -1 on failure */
} qvLcdOpenContext;

typedef struct {
    int32_t connection;
    int32_t deviceType;
    qvLcdOnSoftButtonsCallback softbuttonsChangedCallback;
    void* softbuttonsChangedContext;
    int32_t device; /* out */
} qvLcdOpenByTypeContext;

typedef struct {
    uint32_t width;
    uint32_t height;
    uint32_t bitsPerPixel; /* 1 monochrome, 32 colour */
    uint32_t reserved;
} qvLcdDeviceDesc;

/* A bitmap record: this header, then 6880 grey bytes (format 1, 160 x 43) or
 * 307200 RGBA bytes (format 3, 320 x 240), rows from the top. */
typedef struct {
    uint32_t format;
} qvLcdBitmapHeader;

/* Results: 0 success; 87 bad handle or argument; 259 no device at that
 * index; 1167 the device is gone; 5, 183, 1359 and others as the protocol's
 * replies map; 120 not implemented. */
enum { QVLCD_OK = 0, QVLCD_DEVICE_GONE = 1167 };

int32_t qvLcdInit(void);
int32_t qvLcdDeInit(void);
int32_t qvLcdConnect(qvLcdConnectContext* context);
int32_t qvLcdConnectEx(qvLcdConnectContext* context);
int32_t qvLcdDisconnect(int32_t connection);
int32_t qvLcdSetDeviceFamiliesToUse(int32_t connection, uint32_t families);
int32_t qvLcdEnumerate(int32_t connection, int32_t index, qvLcdDeviceDesc* description);
int32_t qvLcdOpen(qvLcdOpenContext* context);
int32_t qvLcdOpenByType(qvLcdOpenByTypeContext* context);
int32_t qvLcdClose(int32_t device);
int32_t qvLcdReadSoftButtons(int32_t device, uint32_t* buttons);
int32_t qvLcdUpdateBitmap(int32_t device, const qvLcdBitmapHeader* bitmap, uint32_t priority);
int32_t qvLcdSetAsLCDForegroundApp(int32_t device, int32_t foreground);
int32_t qvLcdLockDisplay(int32_t device);
int32_t qvLcdUnLockDisplay(int32_t device);
int32_t qvLcdResumeAppPriority(void);
int32_t qvLcdElevateAppPriority(uint32_t value);
int32_t qvLcdGetAppsList(uint32_t first, uint32_t second);

#ifdef __cplusplus
}
#endif
