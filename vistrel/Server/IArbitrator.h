#pragma once

#include "EventBus/QVNotifier.h"
#include "Server/QVProxyLCD.h"
#include "Threads/QVThreadToRunIn.h"

#include "EDMPlugInInterface.h"

class QVListener;
class QVLCDDevice;

// What an LCD device and its virtual LCDs ask of the device's arbitrator.
// The arbitrator is a thread of its own (the device's notices run there as
// work items) and the notifier its virtual LCDs listen to. It never calls
// the device with its own mutex held.
class IArbitrator : public QVThreadToRunIn, public QVNotifier {
public:
    using QVThreadToRunIn::QVThreadToRunIn;

    // ---- from the device ----
    // A virtual LCD on the device for `owner`, who becomes a holder of it;
    // none when the owner already has one open there. One that is closing
    // is never handed out again.
    virtual QVProxyLCD* CreateProxyLCDForListener(QVLCDDevice* device, QVListener* owner) = 0;
    // The virtual LCD shown now, held for the caller.
    virtual QVProxyLCDRef GetActiveProxy() = 0;
    // A soft button other than the reserved one, pressed or released.
    virtual void SoftButtonIsDown(int value, bool pressed) = 0;
    // The reserved button: 0x800 pressed, 0 released.
    virtual void ReservedButtonIsDown(int value) = 0;
    // The device finished a write: the next step may send.
    virtual void StartBitmapProcessingCycleAgain() = 0;
    // Device access resumes: the shown picture is sent again.
    virtual void ResetLastBitmapSentState() = 0;
    virtual void SettingsUpdatedByUserThroughUI(const LCDDeviceSettings& settings, bool atArrival) = 0;
    // The device went: every virtual LCD learns it lost its device.
    virtual void SetupProxysToGoDown() = 0;

    // ---- from the virtual LCDs, on their owners' threads ----
    // Places the virtual LCD by priority; the priority it now has (the bound
    // of its group), -1 for a withdrawal (priority -1) or no virtual LCD.
    virtual int ChangeProxyPriority(QVProxyLCD* proxy, int priority) = 0;
    virtual bool PrivateLock(QVProxyLCD* proxy) = 0;
    virtual bool PrivateUnLock(QVProxyLCD* proxy) = 0;
    virtual bool SetAsForegroundApp(int flag, QVProxyLCD* proxy) = 0;
    virtual bool HandleProxyLeavingForeground(QVProxyLCD* proxy) = 0;
    // The virtual LCD holds a new bitmap at an unchanged priority.
    virtual void NewBitmapArrived(QVProxyLCD* proxy) {}
    // A virtual LCD took a synchronous bitmap and is placed by its priority,
    // or began to close: a step has to look at it even when it is not shown.
    // Any thread, holding neither our lock nor the virtual LCD's.
    virtual void ProxyAwaitsStep(QVProxyLCD* proxy) {}
};
