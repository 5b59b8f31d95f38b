#pragma once

#include "DBConfigManager/QVDBRecords.h"
#include "EventBus/QVListener.h"
#include "Server/QVClientInformation.h"
#include "Threads/QVMutex.h"

#include "EDMPlugInInterface.h"

#include <QString>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class QDBusConnection;
class QObject;
class QVArbitrator;
class QVProxyLCD;
class QVSystemPrefUIController;

// The owner of Vistrel's on-LCD reserved-button menus. Until the menus are
// built it has none: each call does what it would do without a menu, and a
// reserved-button event, press or release, is answered at once as a
// cancelled menu. Lock order: arbitrator, then UI controller; the controller
// calls an arbitrator only with its own mutex released.
//
// It also owns the settings program's controller: Init publishes the
// "Lodestar" service and subscribes to the configuration store, whose
// device and applet events it queues as owned copies, in order, and hands
// to that controller on the main thread.
class QVUIController : public QVListener {
public:
    QVUIController();
    ~QVUIController() override;
    QVUIController(const QVUIController&) = delete;
    QVUIController& operator=(const QVUIController&) = delete;

    // The one controller of the program, made at the first call.
    static QVUIController& GetUIController();

    virtual void CreateEmbeddedUIControllerForArbitrator(QVArbitrator* arbitrator);
    // The menu's virtual LCD of the arbitrator; none without a menu.
    virtual QVProxyLCD* GetEmbeddedUIProxy(QVArbitrator* arbitrator);
    // 0x800 pressed, 0 released.
    virtual void ReservedButtonIsDown(QVArbitrator* arbitrator, int value);
    virtual void ForegroundModeEntered(QVArbitrator* arbitrator, int entered, int algorithm, int alerts);
    virtual void AnnounceManualModeClient(QVArbitrator* arbitrator, const QString& path);
    virtual void SettingsUpdatedByUserThroughUI(QVArbitrator* arbitrator, const LCDDeviceSettings& settings);
    virtual void GoDown(QVArbitrator* arbitrator);

    bool HasArbitrator(const QVArbitrator* arbitrator) const;

    // On the main thread, once the store, applet manager and device manager
    // are up: publishes the settings service on `bus`.
    void Init(const QDBusConnection& bus);
    void Init();
    // At shutdown, before the store goes: tells the settings program and
    // takes the service down. Init may run again afterwards.
    void DestroyUIController();
    QVSystemPrefUIController* SystemPrefController() const { return m_systemPref.get(); }

    // Store events, on the store's callers' threads.
    int CompletionRoutine(int32_t category, int32_t code, intptr_t value, void* data) override;

private:
    struct StoreEvent {
        int32_t code = 0;
        std::optional<QVClientInformation> client;
        LCDDBActiveDeviceSetting device {};
    };
    void deliverStoreEvents();

    mutable QVMutex m_mutex;
    std::vector<QVArbitrator*> m_arbitrators;

    std::unique_ptr<QVSystemPrefUIController> m_systemPref;
    // Lives on the main thread; store events are delivered through it.
    std::unique_ptr<QObject> m_mainThread;
    std::mutex m_eventMutex;
    std::deque<StoreEvent> m_events;
};
