/*
 * The contract between the hosts (profiler, display manager, device agent)
 * and the device plug-ins. Plain C, fixed-width records, nothing C++ crosses
 * the boundary.
 *
 * A plug-in is a shared object (".so") in the plug-in folder "LCDDevices".
 * It exports exactly two symbols:
 *   - MyFactory            the factory (EDMPlugInFactory below);
 *   - EDMPlugInABIVersion  a const uint32_t equal to EDM_PLUGIN_ABI_VERSION.
 * The host asks the factory for kEDMPlugInTypeID; the instance it gets back
 * is a pointer whose first word points at the general table, so the instance
 * is also an EDMUnknownHeader-style interface. The host then calls
 * QueryInterface once per table it wants, Release once, GetDeviceType with its
 * EApplicationType, EDMSetupForClient, any other entry, and EDMDeinitialize
 * last.
 *
 * Tables are static, read-only data of the plug-in. Entries are plain
 * functions that take the device id, never an instance. Every entry marked
 * "optional" may be NULL; the host then answers a fixed result. Callbacks run
 * on the plug-in's own threads; the host hands their work on itself. A plug-in
 * must not hold its own locks while it calls a callback, because callbacks
 * call entries of the same plug-in again.
 *
 * Buffers: every pointer an entry is handed belongs to the caller and is valid
 * only during the call; a plug-in that keeps data copies it. Pointers a
 * plug-in returns (device-type key, LCD records) belong to the plug-in.
 */
#ifndef EDM_PLUGIN_INTERFACE_H
#define EDM_PLUGIN_INTERFACE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#define EDM_STATIC_ASSERT(condition, message) static_assert(condition, message)
#else
#define EDM_STATIC_ASSERT(condition, message) _Static_assert(condition, message)
#endif

#define EDM_PLUGIN_ABI_VERSION 1u
#define EDM_PLUGIN_FACTORY_SYMBOL "MyFactory"
#define EDM_PLUGIN_ABI_VERSION_SYMBOL "EDMPlugInABIVersion"

/* ---- Identifiers ------------------------------------------------------- */

/* A UUID as its 16 bytes in text order (D736950A-... gives 0xD7, 0x36, ...). */
typedef struct EDMUUIDBytes {
    uint8_t byte[16];
} EDMUUIDBytes;
EDM_STATIC_ASSERT(sizeof(EDMUUIDBytes) == 16, "EDMUUIDBytes is 16 bytes");

#if defined(__GNUC__)
#define EDM_UNUSED __attribute__((unused))
#else
#define EDM_UNUSED
#endif

#define EDM_UUID_FAMILY(last)                                                  \
    {{0xD7, 0x36, 0x95, 0x0A, 0x4D, 0x6E, 0x12, 0x26,                          \
      0x80, 0x3A, 0x00, 0x50, 0xE4, 0xC0, 0x00, (last)}}

/* Plug-in type; also the general interface id. */
static const EDMUUIDBytes EDM_UNUSED kEDMPlugInTypeID = EDM_UUID_FAMILY(0x67);
static const EDMUUIDBytes EDM_UNUSED kEDMGeneralInterfaceID = EDM_UUID_FAMILY(0x67);
static const EDMUUIDBytes EDM_UNUSED kEDMVistrelInterfaceID = EDM_UUID_FAMILY(0x68);
static const EDMUUIDBytes EDM_UNUSED kEDMKeyboardInterfaceID = EDM_UUID_FAMILY(0x69);
static const EDMUUIDBytes EDM_UNUSED kEDMFlashInterfaceID = EDM_UUID_FAMILY(0x70);
static const EDMUUIDBytes EDM_UNUSED kEDMIUnknownID = {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                             0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
/* A plug-in's factory id: 68753A44-4D6F-1226-9C60-0050E4C000xx. */
#define EDM_FACTORY_ID(last)                                                   \
    {{0x68, 0x75, 0x3A, 0x44, 0x4D, 0x6F, 0x12, 0x26,                          \
      0x9C, 0x60, 0x00, 0x50, 0xE4, 0xC0, 0x00, (last)}}

/* ---- Scalar kinds -------------------------------------------------------- */

typedef int32_t EDMResult;

#define EDM_OK ((EDMResult)0)
#define EDM_NOT_OPEN ((EDMResult)-10)       /* device not open, or input/output failed */
#define EDM_READ_FAILED ((EDMResult)-11)    /* reading a report failed */
#define EDM_WRITE_FAILED ((EDMResult)-12)   /* writing refused, or not supported */
#define EDM_UNKNOWN_DEVICE ((EDMResult)-13) /* the id names no device of this plug-in */
#define EDM_BAD_ARGUMENT ((EDMResult)-14)   /* NULL or short buffer, unsuitable value */
#define EDM_FLASH_BUSY ((EDMResult)-15)
#define EDM_NO_TABLE ((EDMResult)-16)       /* host: no plug-in or no table for the device */
#define EDM_EMPTY_SLOT ((EDMResult)-17)     /* host: the needed entry is NULL */
#define EDM_NO_PROTOCOL_SLOT ((EDMResult)-1) /* host: EDMGetProtocol entry NULL */
#define EDM_NO_DEVICE_TYPE ((EDMResult)254) /* host: a plug-in gave no device-type key */
#define EDM_E_NOINTERFACE ((int32_t)0x80000004u)

typedef int32_t EApplicationType; /* who asks GetDeviceType */
enum { kEDMApplicationProfiler = 0, kEDMApplicationVistrel = 1 };

typedef int32_t EInterfaceType;
enum {
    kEDMGeneralInterface = 1,
    kEDMVistrelInterface = 2,
    kEDMKeyboardInterface = 3,
    kEDMFlashInterface = 4
};

typedef int32_t EButtonType;
enum {
    kEDMButtonStick = 0,      /* gameboard stick; key index 255 */
    kEDMButtonSoft = 1,       /* LCD soft button or special key */
    kEDMButtonPKey = 2,       /* index 0 is P1 */
    kEDMButtonMKey = 3        /* index 0, 1, 2 = M1, M2, M3; 3 = MR */
};

typedef int32_t ErState;      /* 0 or the frame write's result code */
typedef int32_t ELarkSector;  /* flash sector; the plug-ins use its low 8 bits */
typedef int32_t EGameButton;  /* 0-based P-key number */

enum { kEDMFamilyKeyboard = 1, kEDMFamilyGameboard = 2 };
enum { kEDMBrightnessLevel = 0, kEDMBrightnessColour = 1 };

/* ---- Records crossing the boundary (little-endian) --------------------- */

/* Arrival (state 1) or removal (any other state) of one device. */
typedef struct Device {
    uint32_t deviceID;
    uint8_t state;
    uint8_t padding[3];
} Device;
EDM_STATIC_ASSERT(sizeof(Device) == 8, "Device is 8 bytes");

/* One press (pressed 1) or release (any other value). */
typedef struct ButtonDetail {
    EButtonType kind;
    uint8_t keyIndex;
    uint8_t pressed;
    uint8_t padding[2];
} ButtonDetail;
EDM_STATIC_ASSERT(sizeof(ButtonDetail) == 8, "ButtonDetail is 8 bytes");
EDM_STATIC_ASSERT(offsetof(ButtonDetail, keyIndex) == 4, "ButtonDetail key index at 4");

typedef struct DeviceDescriptor {
    uint16_t vendorID;
    uint16_t productID;
    uint16_t primaryUsage;
    uint16_t usagePage;
    uint32_t maxInputReportSize;
    uint32_t maxOutputReportSize;
    uint32_t maxFeatureReportSize;
} DeviceDescriptor;
EDM_STATIC_ASSERT(sizeof(DeviceDescriptor) == 20, "DeviceDescriptor is 20 bytes");

/* One byte per LED; nonzero = lit. */
typedef struct MACRO_LED {
    uint8_t m1;
    uint8_t m2;
    uint8_t m3;
    uint8_t mr;
} MACRO_LED;
EDM_STATIC_ASSERT(sizeof(MACRO_LED) == 4, "MACRO_LED is 4 bytes");

/* Kind 1: red, green, blue; kind 0: a level in value[0]. */
typedef struct Brightness {
    int32_t kind;
    uint8_t value[3];
    uint8_t padding;
} Brightness;
EDM_STATIC_ASSERT(sizeof(Brightness) == 8, "Brightness is 8 bytes");

#define EDM_FLASH_PAGE_SIZE 256
typedef struct LarkFlashPage {
    uint8_t page;
    uint8_t data[EDM_FLASH_PAGE_SIZE];
} LarkFlashPage;
EDM_STATIC_ASSERT(sizeof(LarkFlashPage) == 257, "LarkFlashPage is 257 bytes");

typedef struct LCDDeviceSettings {
    uint32_t type;               /* device family */
    char name[256];              /* zero-terminated */
    char secondText[256];        /* the manual-mode applet's path */
    float brightness;
    float brightnessRange;
    float contrast;
    float contrastRange;
    uint32_t invertColours;
    uint32_t quickSwitch;
    uint32_t alerts;
    uint32_t switchingAlgorithm;
    uint32_t switchDelay;
    int32_t reserved[5];         /* neither taken over nor read by plug-ins */
} LCDDeviceSettings;
EDM_STATIC_ASSERT(sizeof(LCDDeviceSettings) == 572, "LCDDeviceSettings is 572 bytes");

typedef struct LCDDetails {
    uint32_t type;               /* device family */
    char name[256];
    uint32_t width;
    uint32_t height;
    uint32_t bitsPerPixel;
    uint32_t softButtonCount;    /* 4 on every device */
    int32_t lcdType;             /* 0 monochrome 160 x 43, 1 colour 320 x 240 */
} LCDDetails;
EDM_STATIC_ASSERT(sizeof(LCDDetails) == 280, "LCDDetails is 280 bytes");

/* ---- Callbacks (all on plug-in threads) -------------------------------- */

typedef void (*EDMDeviceCallback)(Device device, void* context);
/* stickWord is nonzero only for kind-0 (stick) events: byte 0 vertical,
 * byte 1 horizontal (0..255, centre 128), byte 2 = 1, byte 3 = 0. The context
 * is always the one given to EDMRegisterForButtons. */
typedef void (*EDMButtonCallback)(uint32_t deviceID, ButtonDetail detail, uint32_t stickWord,
                                  void* context);
typedef void (*EDMFrameWrittenCallback)(uint32_t deviceID, ErState state, void* context);

/* ---- Interface tables --------------------------------------------------- */

/* Words 0 to 3 of every table; the same three functions serve every table of
 * one plug-in. QueryInterface: for an offered table id, one more reference and
 * *out = the table's address; for kEDMIUnknownID, a reference and *out = the
 * instance; otherwise *out = NULL and EDM_E_NOINTERFACE. AddRef and Release
 * return the new count; at 0 Release frees the instance. */
#define EDM_UNKNOWN_HEADER                                                     \
    void* reserved;                                                            \
    int32_t (*QueryInterface)(void* instance, EDMUUIDBytes interfaceID, void** out); \
    uint32_t (*AddRef)(void* instance);                                        \
    uint32_t (*Release)(void* instance)

typedef struct EDMUnknownTable {
    EDM_UNKNOWN_HEADER;
} EDMUnknownTable;

/* kEDMGeneralInterfaceID: every plug-in. */
typedef struct EDMGeneralTable {
    EDM_UNKNOWN_HEADER;
    /* The device-type key, two decimal digits ("10", "20", ...), static in the
     * plug-in. Called before any other entry. Optional (NULL: plug-in unused). */
    const char* (*GetDeviceType)(EApplicationType host);
    /* Suspend: close every device and keep new arrivals closed. Optional. */
    EDMResult (*EDMGetProtocol)(void);
    /* Resume: reopen every device and its input handling. Optional. */
    EDMResult (*EDMIdentifyYourSelf)(void);
    /* Store the arrival/removal callback and start monitoring once; devices
     * already attached are reported too. Optional. */
    EDMResult (*EDMSetupForClient)(EDMDeviceCallback callback, void* context);
    /* The device's descriptor; all zero for an unknown id. Required. */
    DeviceDescriptor (*EDMGetDeviceDescriptor)(uint32_t deviceID);
    /* Store the device's button callback; -13 for an unknown id. Optional. */
    EDMResult (*EDMRegisterForButtons)(uint32_t deviceID, EDMButtonCallback callback,
                                       void* context);
    /* Stop monitoring (threads joined), close and forget every device; no
     * callback runs after it returns. Optional. */
    EDMResult (*EDMDeinitialize)(void);
} EDMGeneralTable;

/* kEDMVistrelInterfaceID: plug-ins of devices with an LCD. */
typedef struct EDMVistrelTable {
    EDM_UNKNOWN_HEADER;
    /* The device's settings, owned by the plug-in, valid while the device
     * lives; NULL for an unknown id. Optional. */
    LCDDeviceSettings* (*EDMGetDeviceSetting)(uint32_t deviceID);
    /* Take over a settings record (copied): brightness, then contrast. Optional. */
    EDMResult (*EDMUpdateUserSttings)(uint32_t deviceID, LCDDeviceSettings settings);
    /* The LCD description, owned by the plug-in; NULL for an unknown id. Optional. */
    LCDDetails* (*EDMGetLCDDetails)(uint32_t deviceID);
    /* Queue one frame (a 4-byte format word, then the pixels). byteCount is
     * the caller's buffer size in bytes; the plug-in copies what it needs and
     * answers -14 for NULL or a buffer shorter than its LCD's frame. Optional. */
    EDMResult (*EDMSetBitmapEx)(uint32_t deviceID, const uint8_t* frame, uint32_t byteCount);
    EDMResult (*EDMSetContrast)(uint32_t deviceID, float contrast);     /* Optional. */
    EDMResult (*EDMSetBrightness)(uint32_t deviceID, float brightness); /* Optional. */
    /* Store the callback called after each frame is written. Optional. */
    EDMResult (*EDMRegisterBitmapEx)(uint32_t deviceID, EDMFrameWrittenCallback callback,
                                     void* context);
    /* Drop the frames still queued for the device. Optional. */
    EDMResult (*EDMFlushIOPending)(uint32_t deviceID);
} EDMVistrelTable;

/* kEDMKeyboardInterfaceID: keyboards and the gameboard. */
typedef struct EDMKeyboardTable {
    EDM_UNKNOWN_HEADER;
    /* M1, M2, M3, MR read back from the device; zeros for an unknown id. */
    MACRO_LED (*EDMGetMacroLED)(uint32_t deviceID);
    /* Light each LED whose byte is nonzero, darken the others, in one report. */
    EDMResult (*EDMSetMacroLED)(uint32_t deviceID, MACRO_LED leds);
    Brightness (*EDMGetKbdBackLight)(uint32_t deviceID);
    /* -14 when the kind does not suit the device. */
    EDMResult (*EDMSetKbdBackLight)(uint32_t deviceID, Brightness brightness);
    Brightness (*EDMGetLCDBackLight)(uint32_t deviceID);
    EDMResult (*EDMSetLCDBackLight)(uint32_t deviceID, Brightness brightness);
    /* kEDMFamilyKeyboard or kEDMFamilyGameboard, whatever the id. */
    int32_t (*EDMGetFamily)(uint32_t deviceID);
    /* Store the scan value (below 512) one P-key sends; nothing is sent yet. */
    EDMResult (*EDMSetPKeyMap)(uint32_t deviceID, EGameButton key, uint32_t scanValue);
    /* Send the stored key table to the device. */
    EDMResult (*EDMFlushPKeyMap)(uint32_t deviceID);
} EDMKeyboardTable;

/* kEDMFlashInterfaceID: devices with flash memory. Every entry optional;
 * pages are caller-owned records read or filled during the call. */
typedef struct EDMFlashTable {
    EDM_UNKNOWN_HEADER;
    /* While on, the device's key events are not reported. */
    EDMResult (*EDMSetFlashOnlyMode)(uint32_t deviceID, bool on);
    /* Wait for the flash after every flash command. */
    EDMResult (*EDMSetSynchronousMode)(uint32_t deviceID, bool on);
    /* Read the page named in page->page into page->data. */
    EDMResult (*EDMGetPage)(uint32_t deviceID, LarkFlashPage* page);
    /* Write one page; -15 while the flash is busy. */
    EDMResult (*EDMSetPage)(uint32_t deviceID, LarkFlashPage* page);
    EDMResult (*EDMEraseSector)(uint32_t deviceID, ELarkSector sector);
    /* Read the page after the chosen read page, then advance. */
    EDMResult (*EDMGetNextPage)(uint32_t deviceID, LarkFlashPage* page);
    EDMResult (*EDMCommitSector)(uint32_t deviceID, ELarkSector sector);
    /* Choose the page the next EDMGetNextPage reads. */
    EDMResult (*EDMSetCurrentReadPage)(uint32_t deviceID, uint8_t page);
} EDMFlashTable;

#define EDM_TABLE_WORDS(entries) ((4 + (entries)) * sizeof(void*))
EDM_STATIC_ASSERT(sizeof(EDMUnknownTable) == EDM_TABLE_WORDS(0), "header is 4 words");
EDM_STATIC_ASSERT(sizeof(EDMGeneralTable) == EDM_TABLE_WORDS(7), "general table has 7 entries");
EDM_STATIC_ASSERT(sizeof(EDMVistrelTable) == EDM_TABLE_WORDS(8), "LCD table has 8 entries");
EDM_STATIC_ASSERT(sizeof(EDMKeyboardTable) == EDM_TABLE_WORDS(9), "keyboard table has 9 entries");
EDM_STATIC_ASSERT(sizeof(EDMFlashTable) == EDM_TABLE_WORDS(8), "flash table has 8 entries");
EDM_STATIC_ASSERT(offsetof(EDMGeneralTable, GetDeviceType) == 4 * sizeof(void*), "word 4");
EDM_STATIC_ASSERT(offsetof(EDMVistrelTable, EDMGetDeviceSetting) == 4 * sizeof(void*), "word 4");
EDM_STATIC_ASSERT(offsetof(EDMVistrelTable, EDMFlushIOPending) == 11 * sizeof(void*), "word 11");
EDM_STATIC_ASSERT(offsetof(EDMKeyboardTable, EDMFlushPKeyMap) == 12 * sizeof(void*), "word 12");
EDM_STATIC_ASSERT(offsetof(EDMFlashTable, EDMSetCurrentReadPage) == 11 * sizeof(void*), "word 11");

/* ---- Entry of a plug-in ------------------------------------------------- */

/* Exported as MyFactory. For kEDMPlugInTypeID: a new instance with one
 * reference (freed by its last Release); for any other type: NULL, nothing
 * allocated. allocator is always NULL. */
typedef void* (*EDMPlugInFactory)(void* allocator, EDMUUIDBytes typeID);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* EDM_PLUGIN_INTERFACE_H */
