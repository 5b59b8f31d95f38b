#pragma once

#include "DBConfigManager/QVDBRecords.h"
#include "EventBus/QVListener.h"
#include "EventBus/QVNotifier.h"
#include "Server/QVClientInformation.h"
#include "Threads/QVMutex.h"

#include "EDMPlugInInterface.h"

#include <QString>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class CLCDReservedBtn;
class QDBusConnection;
class QObject;
class QVArbitrator;
class QVProxyLCD;
class QVSystemPrefUIController;

// The on-LCD menu of one arbitrator's device: the reserved-button menu and
// the virtual LCD it draws on.
class QVEmbeddeUIController : public QVListener, public QVNotifier {
public:
    QVEmbeddeUIController() = default;
    ~QVEmbeddeUIController() override;

    int CompletionRoutine(int32_t, int32_t, intptr_t, void*) override { return 1; }
    // Builds the menu of the arbitrator's kind of LCD, or only keeps the
    // arbitrator when `withMenu` is false.
    int Init(QVArbitrator* arbitrator, bool withMenu = true);

    QVArbitrator* GetArbitrator() const;
    QVProxyLCD* GetEmbeddeUIProxy() const;
    CLCDReservedBtn* GetReservedButton() const;
    uint32_t GetDeviceUniqueId() const { return m_deviceId; }

private:
    std::unique_ptr<CLCDReservedBtn> m_reservedButton;
    QVProxyLCD* m_virtualLCD = nullptr;
    QVArbitrator* m_arbitrator = nullptr;
    uint32_t m_deviceId = 0;
    mutable QVMutex m_lock;
};

// The owner of Vistrel's on-LCD reserved-button menus, one per arbitrator,
// found by the unique id of the device the arbitrator drives. Its lock
// guards only the list: every call into a menu runs without it, and a menu
// lives until the last call into it has returned, so that no lock order
// between the arbitrators and the controller can deadlock. Calls for an
// arbitrator the controller does not know are dropped.
//
// The menus are built once SetMenusEnabled(true) was called; until then an
// arbitrator gets no menu, and its reserved-button event, press or release,
// is answered at once as a cancelled menu.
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
    // For arbitrators made from now on.
    void SetMenusEnabled(bool enabled) { m_menusEnabled = enabled; }
    // The menu of the arbitrator's device; none without one.
    std::shared_ptr<QVEmbeddeUIController> GetEmbeddeUIController(const QVArbitrator* arbitrator) const;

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
    std::vector<std::shared_ptr<QVEmbeddeUIController>> m_embedded;
    std::atomic<bool> m_menusEnabled {false};

    std::unique_ptr<QVSystemPrefUIController> m_systemPref;
    // Lives on the main thread; store events are delivered through it.
    std::unique_ptr<QObject> m_mainThread;
    std::mutex m_eventMutex;
    std::deque<StoreEvent> m_events;
};
