/*
 * Control of the simulated device plug-in, for tests. The plug-in exports
 * these functions besides its entry; a test reaches them with dlsym on the
 * loaded object (see EDMTestPlugInControl in the tests). Events are queued
 * to the plug-in's own monitoring thread and delivered there in order.
 */
#ifndef EDM_TEST_DEVICE_PLUGIN_CONTROL_H
#define EDM_TEST_DEVICE_PLUGIN_CONTROL_H

#include "EDMPlugInInterface.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    kEDMTestFlashGet = 0,
    kEDMTestFlashSet = 1,
    kEDMTestFlashErase = 2,
    kEDMTestFlashCommit = 3,
    kEDMTestFlashNext = 4,
    kEDMTestFlashOperations = 5
};

#define EDM_TEST_KEY_SLOTS 32

typedef struct EDMTestDeviceState {
    uint32_t deviceID;
    uint8_t announced;          /* the host was told of its arrival */
    uint8_t buttonsRegistered;
    uint8_t flashOnly;
    uint8_t synchronous;
    MACRO_LED leds;
    uint32_t ledWrites;
    Brightness keyBacklight;
    Brightness lcdBacklight;
    uint16_t pendingKeyMap[EDM_TEST_KEY_SLOTS]; /* stored, not yet sent */
    uint16_t activeKeyMap[EDM_TEST_KEY_SLOTS];  /* what the keys send */
    uint32_t keyMapFlushes;
    uint32_t lastScanValueOffered;              /* as handed to EDMSetPKeyMap */
    uint32_t framesWritten;
    uint32_t lastFrameBytes;
    uint8_t lastFrameFirstPixel;
    uint32_t noticesHeld;        /* frame-written notices waiting for release */
    uint32_t noticesSent;        /* frame-written notices handed to the host */
    float contrast;
    float brightness;
} EDMTestDeviceState;

typedef struct EDMTestCounters {
    uint32_t getDeviceType;
    int32_t lastApplicationType;
    uint32_t setupForClient;
    uint32_t getProtocol;
    uint32_t identifyYourSelf;
    uint32_t deinitialize;
    uint32_t handlersBuilt;
    int32_t liveInstances;
    uint32_t lastInstanceReferences; /* of the most recent instance, 0 once freed */
    uint8_t suspended;
    uint8_t monitoring;
} EDMTestCounters;

/* A device arrives with the given ids; its device id, or 0 when the pool of
 * five is full. Reported once the host has called EDMSetupForClient. */
uint32_t EDMTestAttach(uint16_t vendorID, uint16_t productID);
/* The device goes; 0, or -13 for an unknown id. */
int32_t EDMTestDetach(uint32_t deviceID);
/* One press or release of kind EButtonType; -13 unknown id, -10 not monitoring. */
int32_t EDMTestButton(uint32_t deviceID, int32_t kind, uint8_t keyIndex, uint8_t pressed);
/* A stick movement (kind 0, key index 255, stick word to the callback). */
int32_t EDMTestStick(uint32_t deviceID, uint8_t vertical, uint8_t horizontal);
/* Returns once everything queued so far has been delivered. */
void EDMTestWaitIdle(void);
/* When the plug-in last called a button callback, taken just before the
 * call: nanoseconds of CLOCK_MONOTONIC (std::chrono::steady_clock), 0 before
 * the first. For measuring how long the host takes from there. */
uint64_t EDMTestLastButtonFiredAt(void);
/* 0 and the device's state, or -13. */
int32_t EDMTestGetState(uint32_t deviceID, EDMTestDeviceState* out);
void EDMTestGetCounters(EDMTestCounters* out);
/* The next `count` flash operations of that kind fail with `result`. */
int32_t EDMTestFlashFault(uint32_t deviceID, int32_t operation, int32_t result, uint32_t count);
/* While busy every flash operation but the mode setters and commit gives -15. */
int32_t EDMTestSetFlashBusy(uint32_t deviceID, bool busy);
/* Copies one page of the device's flash (256 bytes) into out. */
int32_t EDMTestReadFlash(uint32_t deviceID, uint8_t page, uint8_t* out);

/* Flash calls as the log below names them: the five above, then these. */
enum {
    kEDMTestFlashSetReadPage = 5,
    kEDMTestFlashOnlyMode = 6,
    kEDMTestFlashSynchronousMode = 7
};

/* One flash call the device had: its kind, its page, sector or mode, its
 * result and the calling thread (Linux thread id). */
typedef struct EDMTestFlashCall {
    int32_t operation;
    int32_t argument;
    int32_t result;
    uint64_t thread;
} EDMTestFlashCall;

/* The whole flash is 256 pages of 256 bytes. */
#define EDM_TEST_FLASH_BYTES (256 * 256)

/* As EDMTestAttach, with the flash filled as by EDMTestLoadFlash before the
 * host hears of the device (a device that brings its flash along). */
uint32_t EDMTestAttachWithFlash(uint16_t vendorID, uint16_t productID, const uint8_t* flash, uint32_t size);
/* Fills the flash from its first byte with `size` bytes (at most
 * EDM_TEST_FLASH_BYTES); the rest reads as erased (0xFF). 0, -14 or -13. */
int32_t EDMTestLoadFlash(uint32_t deviceID, const uint8_t* data, uint32_t size);
/* Copies the whole flash into out (capacity at least EDM_TEST_FLASH_BYTES);
 * 0, -14 or -13. */
int32_t EDMTestDumpFlash(uint32_t deviceID, uint8_t* out, uint32_t capacity);
/* The nth flash operation of that kind from now on (1: the next) fails once
 * with `result`; the ones before it succeed. */
int32_t EDMTestFlashFaultAt(uint32_t deviceID, int32_t operation, int32_t result, uint32_t nth);
/* As a gameboard does: each page write and erase leaves the flash busy until
 * the device reports its busy bit falling, which the monitoring thread does
 * right after; in synchronous mode the call waits for it (at most 5 s). */
int32_t EDMTestBusyAfterWrite(uint32_t deviceID, bool on);
/* The nth flash call of that kind (operations 0 to 4) from now on, of that
 * device (0: of any), stops before it runs until EDMTestResumeFlash; it then
 * runs against whatever the device is by then (gone: -13). One pause at a
 * time. */
int32_t EDMTestPauseFlashAt(uint32_t deviceID, int32_t operation, uint32_t nth);
/* Returns once a paused call has stopped. */
void EDMTestWaitFlashPaused(void);
void EDMTestResumeFlash(void);
/* Copies the device's flash calls since the last take, oldest first (at most
 * `capacity`), and forgets them; how many there were, or -13. */
int32_t EDMTestTakeFlashCalls(uint32_t deviceID, EDMTestFlashCall* out, uint32_t capacity);

/* Copies the last frame written to the device, whole, into out (at most
 * `capacity` bytes); its length in bytes (0 before the first), or -13. */
int32_t EDMTestLastFrame(uint32_t deviceID, uint8_t* out, uint32_t capacity);
/* While held, the device's frame-written notices wait; releasing delivers
 * the waiting ones in order on the monitoring thread. */
int32_t EDMTestHoldFrameNotices(uint32_t deviceID, bool hold);
/* While on, a frame's written notice is given on the writing thread before
 * EDMSetBitmapEx returns, as a plug-in writing into memory shared with its
 * device gives it. */
int32_t EDMTestFrameNoticesAtOnce(uint32_t deviceID, bool atOnce);
/* The next frame write is refused with `result` (-12, say): nothing is
 * written and no notice follows. */
int32_t EDMTestFailNextWrite(uint32_t deviceID, int32_t result);
/* The notice of the next frame written reports `state` (-10, say) in place
 * of 0. */
int32_t EDMTestNextNoticeState(uint32_t deviceID, int32_t state);

#ifdef __cplusplus
}
#endif

#endif
