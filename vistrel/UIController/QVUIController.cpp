#include "UIController/QVUIController.h"

#include "DBConfigManager/QVDBConfigManager.h"
#include "EventBus/QVEventCodes.h"
#include "Server/QVArbitrator.h"
#include "UIController/SystemPref/QVSystemPrefUIController.h"

#include <QDBusConnection>
#include <QObject>

#include <algorithm>

namespace Store = QVEvent::ConfigurationStore;

QVUIController::QVUIController() = default;

QVUIController::~QVUIController()
{
    StopListening();
}

QVUIController& QVUIController::GetUIController()
{
    static QVUIController controller;
    return controller;
}

void QVUIController::CreateEmbeddedUIControllerForArbitrator(QVArbitrator* arbitrator)
{
    StLock lock(m_mutex);
    if (arbitrator && !HasArbitrator(arbitrator))
        m_arbitrators.push_back(arbitrator);
}

QVProxyLCD* QVUIController::GetEmbeddedUIProxy(QVArbitrator*)
{
    return nullptr;
}

void QVUIController::ReservedButtonIsDown(QVArbitrator* arbitrator, int)
{
    if (!HasArbitrator(arbitrator))
        return;
    // Without a menu the user cancelled it at once.
    arbitrator->SwitchToClientChosenUsingReservedBtn(0, QString(), QString());
}

void QVUIController::ForegroundModeEntered(QVArbitrator*, int, int, int) {}

void QVUIController::AnnounceManualModeClient(QVArbitrator*, const QString&) {}

void QVUIController::SettingsUpdatedByUserThroughUI(QVArbitrator*, const LCDDeviceSettings&) {}

void QVUIController::GoDown(QVArbitrator* arbitrator)
{
    StLock lock(m_mutex);
    m_arbitrators.erase(std::remove(m_arbitrators.begin(), m_arbitrators.end(), arbitrator), m_arbitrators.end());
}

bool QVUIController::HasArbitrator(const QVArbitrator* arbitrator) const
{
    StLock lock(m_mutex);
    return std::find(m_arbitrators.begin(), m_arbitrators.end(), arbitrator) != m_arbitrators.end();
}

void QVUIController::Init()
{
    Init(QDBusConnection::sessionBus());
}

void QVUIController::Init(const QDBusConnection& bus)
{
    if (m_systemPref)
        return;
    m_mainThread = std::make_unique<QObject>();
    m_systemPref = std::make_unique<QVSystemPrefUIController>();
    m_systemPref->Init(bus);
    if (QVDBConfigManager* store = QVDBConfigManager::GetDataBase())
        store->AddListener(this);
}

void QVUIController::DestroyUIController()
{
    if (QVDBConfigManager* store = QVDBConfigManager::GetDataBase())
        store->RemoveListener(this);
    if (m_systemPref)
        m_systemPref->GoDown();
    std::unique_ptr<QObject> mainThread;
    {
        // Events still queued are dropped with their receiver.
        std::lock_guard lock(m_eventMutex);
        mainThread = std::move(m_mainThread);
        m_events.clear();
    }
    m_systemPref.reset();
}

int QVUIController::CompletionRoutine(int32_t category, int32_t code, intptr_t, void* data)
{
    if (category != Store::kCategory || !data)
        return 1;
    StoreEvent event;
    event.code = code;
    switch (code) {
    case Store::kClientRecorded:
    case Store::kClientConnectionClosed:
        event.client.emplace(*static_cast<const QVClientInformation*>(data));
        break;
    case Store::kSettingsChangedWithSoftButtons:
    case Store::kDeviceArrivalRecorded:
    case Store::kDeviceRemovalRecorded:
        event.device = *static_cast<const LCDDBActiveDeviceSetting*>(data);
        break;
    default:
        return 1;
    }
    std::lock_guard lock(m_eventMutex);
    if (!m_mainThread)
        return 1;
    m_events.push_back(std::move(event));
    // One delivery per event; each takes the oldest, so the order holds.
    QMetaObject::invokeMethod(m_mainThread.get(), [this] { deliverStoreEvents(); }, Qt::QueuedConnection);
    return 1;
}

void QVUIController::deliverStoreEvents()
{
    StoreEvent event;
    {
        std::lock_guard lock(m_eventMutex);
        if (m_events.empty())
            return;
        event = std::move(m_events.front());
        m_events.pop_front();
    }
    if (!m_systemPref)
        return;
    void* data = event.client ? static_cast<void*>(&*event.client) : static_cast<void*>(&event.device);
    m_systemPref->CompletionRoutine(Store::kCategory, event.code, 0, data);
}
