#pragma once

#include "DBConfigManager/IAppletSessionRecord.h"
#include "DBConfigManager/QVDBRecords.h"
#include "EventBus/QVListener.h"
#include "EventBus/QVNotifier.h"

#include <cstdint>

class QVLCDDevice;

// What the applet manager and the device manager ask of an applet session.
// A session is a notifier (it reports to the applet manager) and a listener
// (it hears the manager's broadcasts). Events that carry a session carry it
// as an `IAppletSessionRecord*`, converted before it becomes the void*.
//
// Lock order: a manager may call a session while holding the manager's lock;
// a session never calls a manager while holding its own.
class IAppletSession : public IAppletSessionRecord, public QVNotifier, public QVListener {
public:
    ~IAppletSession() override = default;

    // Takes the values of a record the store changed.
    virtual void UpdateInformation(const QVClientInformation& information) = 0;
    // Asks the applet to configure itself.
    virtual void DoClientConfigurationInServerClientThread() = 0;
    // Applies a device permission the user changed.
    virtual void DoClientDevPermitChangedInServerClientThread(const LCDDBDevicePermission& permission) = 0;
    // A device of that family arrived.
    virtual void DoDeviceArrivalInServerClientThread(uint32_t family, int32_t deviceId) = 0;
    // Whether the session holds an open virtual LCD on that device.
    virtual bool AreYouAlreadyRunningOnThisDevice(const QVLCDDevice* device) = 0;
    // Unsubscribes and stops the session's thread; the manager lets go of
    // the session next.
    virtual void PrepareForTakeDownInServerClientThread() = 0;
    // The manager's last call on a session it took down. A session that
    // belongs to the manager is deleted; one that its connection owns lets
    // go of itself and goes with its connection.
    virtual void ReleasedByAppletManager() { delete this; }
};
