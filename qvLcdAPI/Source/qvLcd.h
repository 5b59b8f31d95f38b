/* qvLcd: the applets' road to Vistrel, the LCD display manager.
 *
 * A flat C interface of 18 functions. Connect to Vistrel, enumerate and open
 * its LCDs, send bitmaps, read soft buttons, lock an LCD or ask for the
 * foreground, and receive configure, soft-button and notification callbacks.
 *
 * Handles are int32_t entries of the library's own table: never 0 or -1,
 * never reused within a process, valid from the call that returns them until
 * qvLcdClose (devices) or qvLcdDisconnect (a connection and all its devices).
 * A handle that is 0, -1, closed, never issued or of the wrong kind gives 87.
 *
 * Memory: the library copies everything it keeps from the records given to
 * it (names, contexts); the caller owns its records and bitmaps and may free
 * them when the call returns. Strings are UTF-8; a null string is empty.
 *
 * Threads: every function may be called from any thread; the requests of one
 * connection are served one at a time, each waiting at most 15 seconds for
 * Vistrel. Callbacks run on the thread that called qvLcdConnect or
 * qvLcdConnectEx, from its Qt event loop, or on a thread inside a request of
 * the same connection for packets that arrived ahead of its reply. While an
 * applet makes requests one after another (frames), a packet Vistrel sends
 * between them is taken by the next request, or within 40 ms of the last
 * one. A callback must not make a request on its own connection.
 */
#ifndef QVLCD_H
#define QVLCD_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define QVLCD_EXPORT __attribute__((visibility("default")))
#else
#define QVLCD_EXPORT
#endif

/* Results besides 0 (success) and -1 (failure, connection refused or gone). */
enum {
    QVLCD_ERROR_INVALID = 87,          /* bad handle, format or value; Vistrel knows no such LCD */
    QVLCD_ERROR_NOT_IMPLEMENTED = 120,
    QVLCD_ERROR_REFUSED = 167,         /* Vistrel refused the lock or the foreground */
    QVLCD_ERROR_CANNOT_OPEN = 183,
    QVLCD_ERROR_NO_MORE_DEVICES = 259, /* qvLcdEnumerate past the last LCD */
    QVLCD_ERROR_DEVICE_GONE = 1167,
    QVLCD_ERROR_UNEXPECTED = 1359,
    QVLCD_ERROR_BAD_VERSION = 1832
    /* ETIMEDOUT (110): Vistrel did not answer within 15 seconds. 5: status 0x901. */
};

/* Notification codes. */
enum {
    QVLCD_NOTIFY_DEVICE_ARRIVED = 1, /* p1 device type (1 mono, 2 colour), p2 index for qvLcdOpen */
    QVLCD_NOTIFY_DEVICE_REMOVED = 2, /* p1 device type */
    QVLCD_NOTIFY_CLOSED = 3          /* the connection to Vistrel closed; p1..p4 0 */
};

/* Callbacks; their return value is ignored. The configure and notification
 * callbacks get the connection number Vistrel assigned, not the handle. */
typedef int (*qvLcdOnConfigureCallback)(int32_t connection, void* context);
typedef int (*qvLcdOnSoftButtonsCallback)(int32_t device, uint32_t buttons, void* context);
typedef int (*qvLcdOnNotifyCallback)(int32_t connection, void* context, uint32_t code, uint32_t p1,
                                     uint32_t p2, uint32_t p3, uint32_t p4);

typedef struct {
    qvLcdOnConfigureCallback callback; /* may be null */
    void* context;
} qvLcdConfigureContext;

typedef struct {
    qvLcdOnSoftButtonsCallback callback; /* may be null */
    void* context;
} qvLcdSoftbuttonsChangedContext;

typedef struct {
    qvLcdOnNotifyCallback callback; /* may be null */
    void* context;
} qvLcdNotifyContext;

typedef struct {
    const char* friendlyName;          /* the name Vistrel lists */
    uint8_t persistent;
    uint8_t autoStart;                 /* 1: Vistrel may start the applet itself */
    qvLcdConfigureContext onConfigure; /* a callback here tells Vistrel the applet is configurable */
    uint32_t capabilities;             /* 1 monochrome, 2 colour, 3 both */
    int32_t connection;                /* out: the connection handle, or -1 */
    uint32_t reserved;
    qvLcdNotifyContext onNotify;       /* kept by qvLcdConnectEx only */
    const char* iconName;              /* file in the program's data folder, or null */
} qvLcdConnectContext;

typedef struct {
    int32_t connection;
    int32_t index; /* as qvLcdEnumerate counts, 0 first */
    qvLcdSoftbuttonsChangedContext onSoftbuttonsChanged;
    int32_t device; /* out: the device handle, or -1 */
} qvLcdOpenContext;

typedef struct {
    int32_t connection;
    int32_t deviceType; /* 1 monochrome 160 x 43, 2 colour 320 x 240 */
    qvLcdSoftbuttonsChangedContext onSoftbuttonsChanged;
    int32_t device; /* out: the device handle, or -1 */
} qvLcdOpenByTypeContext;

typedef struct {
    uint32_t width; /* set it to -1 before qvLcdEnumerate: left so past the last LCD */
    uint32_t height;
    uint32_t bpp;   /* 1 monochrome, 32 colour */
    uint32_t numSoftButtons;
} qvLcdDeviceDesc;

/* A bitmap record: this word, then the pixels. Format 1: 160 x 43, one byte
 * per pixel (6880 bytes); format 3: 320 x 240, red, green, blue, alpha per
 * pixel (307200 bytes); rows from the top. */
typedef struct {
    uint32_t format;
} qvLcdBitmapHeader;

QVLCD_EXPORT int qvLcdInit(void);
QVLCD_EXPORT int qvLcdDeInit(void);
QVLCD_EXPORT int qvLcdConnect(qvLcdConnectContext* context);
QVLCD_EXPORT int qvLcdConnectEx(qvLcdConnectContext* context);
QVLCD_EXPORT int qvLcdDisconnect(int32_t connection);
QVLCD_EXPORT int qvLcdSetDeviceFamiliesToUse(int32_t connection, uint32_t families);
QVLCD_EXPORT int qvLcdEnumerate(int32_t connection, int index, qvLcdDeviceDesc* description);
QVLCD_EXPORT int qvLcdOpen(qvLcdOpenContext* context);
QVLCD_EXPORT int qvLcdOpenByType(qvLcdOpenByTypeContext* context);
QVLCD_EXPORT int qvLcdClose(int32_t device);
QVLCD_EXPORT int qvLcdReadSoftButtons(int32_t device, uint32_t* buttons);
/* Sends the whole record (6884 or 307204 bytes) without copying it. */
QVLCD_EXPORT int qvLcdUpdateBitmap(int32_t device, const qvLcdBitmapHeader* bitmap, uint32_t priority);
QVLCD_EXPORT int qvLcdSetAsLCDForegroundApp(int32_t device, uint32_t foreground);
QVLCD_EXPORT int qvLcdLockDisplay(int32_t device);
QVLCD_EXPORT int qvLcdUnLockDisplay(int32_t device);
QVLCD_EXPORT int qvLcdResumeAppPriority(void);
QVLCD_EXPORT int qvLcdElevateAppPriority(void);
QVLCD_EXPORT int qvLcdGetAppsList(void);

#ifdef __cplusplus
}
#endif

#endif /* QVLCD_H */
