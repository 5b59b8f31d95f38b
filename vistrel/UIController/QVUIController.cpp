/*
 * Routes an arbitrator's button, foreground, client and settings calls to the menu built for its
 * device, and passes configuration store events to the settings controller. Menu calls look the
 * entry up by device id and hold a shared pointer to it while they run. Store events take another
 * path: CompletionRoutine copies them into a queue under a mutex of its own and posts a delivery,
 * which deliverStoreEvents handles on the main thread. Init has to run before events are accepted,
 * and DestroyUIController undoes it.
 */
#include "UIController/QVUIController.h"

#include "DBConfigManager/QVDBConfigManager.h"
#include "EventBus/QVEventCodes.h"
#include "Server/QVArbitrator.h"
#include "Server/QVProxyLCD.h"
#include "Server/QVResults.h"
#include "UIController/Menu/LCDReservedBtn.h"
#include "UIController/Menu/VirtualLCDReservedBtn.h"
#include "UIController/SystemPref/QVSystemPrefUIController.h"

#include <QDBusConnection>
#include <QObject>

#include <algorithm>
#include <cstring>

namespace Store = QVEvent::ConfigurationStore;

QVUIController::QVUIController() = default;

QVUIController::~QVUIController()
{
    StopListening();
}

QVUIController& QVUIController::GetUIController()
{
    // Concurrent first calls wait for one construction; the object then lasts until static
    // destruction at program exit.
    static QVUIController controller;
    return controller;
}

// ---- the menu of one device ----

QVEmbeddeUIController::~QVEmbeddeUIController()
{
    StopListening();
    // The menu lets go of its pages and its sheet, and so of its hold on
    // the virtual LCD.
    m_reservedButton.reset();
    // Init added the virtual LCD as a listener, so it leaves the list before the reference to it
    // is given up. The pointer is null when Init built no menu.
    RemoveAllListeners();
    if (m_virtualLCD)
        m_virtualLCD->DeleteReference(this);
}

int QVEmbeddeUIController::Init(QVArbitrator* arbitrator, bool withMenu)
{
    if (!arbitrator)
        return 0;
    StLock lock(m_lock);
    m_arbitrator = arbitrator;
    // Kept even without a menu, because the controller finds its entries by this id.
    m_deviceId = arbitrator->GetDeviceUniqueIdYouAreArbitrating();
    if (!withMenu)
        return 1;
    // Any device type other than kColor gets the 160x43 pair. Menu and virtual LCD have to be of
    // the same size.
    if (arbitrator->GetDeviceType() == QVLCDKind::kColor) {
        m_reservedButton = std::make_unique<CLCDReservedBtn320x240>(arbitrator);
        m_virtualLCD = new CVirtualLCDReservedBtn320x240(arbitrator, nullptr);
    } else {
        m_reservedButton = std::make_unique<CLCDReservedBtn160x43>(arbitrator);
        m_virtualLCD = new CVirtualLCDReservedBtn160x43(arbitrator, nullptr);
    }
    m_reservedButton->InitYourself(m_virtualLCD);
    AddListener(m_virtualLCD);
    // Pairs with DeleteReference(this) in the destructor; the raw pointer is used until then.
    m_virtualLCD->AddReference(this);
    return 1;
}

QVArbitrator* QVEmbeddeUIController::GetArbitrator() const
{
    StLock lock(m_lock);
    return m_arbitrator;
}

QVProxyLCD* QVEmbeddeUIController::GetEmbeddeUIProxy() const
{
    StLock lock(m_lock);
    return m_virtualLCD;
}

CLCDReservedBtn* QVEmbeddeUIController::GetReservedButton() const
{
    StLock lock(m_lock);
    // Ownership stays here, so the caller must hold the shared pointer to this object for as long
    // as it uses the menu.
    return m_reservedButton.get();
}

// ---- the controller ----

void QVUIController::CreateEmbeddedUIControllerForArbitrator(QVArbitrator* arbitrator)
{
    if (!arbitrator)
        return;
    // Built outside the lock: the menu's pages reach the arbitrator.
    auto embedded = std::make_shared<QVEmbeddeUIController>();
    // The flag is read once, so changing it later does not affect this entry. An entry without a
    // menu is listed too, which lets ReservedButtonIsDown recognise the arbitrator and answer it.
    embedded->Init(arbitrator, m_menusEnabled);
    StLock lock(m_mutex);
    m_embedded.push_back(std::move(embedded));
}

std::shared_ptr<QVEmbeddeUIController> QVUIController::GetEmbeddeUIController(const QVArbitrator* arbitrator) const
{
    if (!arbitrator)
        return nullptr;
    // Fetched before locking, so that the arbitrator is not called while m_mutex is held.
    const uint32_t id = arbitrator->GetDeviceUniqueIdYouAreArbitrating();
    StLock lock(m_mutex);
    for (const std::shared_ptr<QVEmbeddeUIController>& embedded : m_embedded)
        if (embedded && embedded->GetDeviceUniqueId() == id)
            return embedded;
    return nullptr;
}

QVProxyLCD* QVUIController::GetEmbeddedUIProxy(QVArbitrator* arbitrator)
{
    const std::shared_ptr<QVEmbeddeUIController> embedded = GetEmbeddeUIController(arbitrator);
    return embedded ? embedded->GetEmbeddeUIProxy() : nullptr;
}

void QVUIController::ReservedButtonIsDown(QVArbitrator* arbitrator, int value)
{
    // This copy keeps the menu alive through the call even if GoDown erases the entry on another
    // thread. A null arbitrator yields no entry, so the pointer used below is not null.
    const std::shared_ptr<QVEmbeddeUIController> embedded = GetEmbeddeUIController(arbitrator);
    if (!embedded)
        return;
    if (CLCDReservedBtn* menu = embedded->GetReservedButton())
        menu->ButtonIsDown(value);
    else
        // Without a menu the user cancelled it at once.
        arbitrator->SwitchToClientChosenUsingReservedBtn(0, QString(), QString());
}

void QVUIController::ForegroundModeEntered(QVArbitrator* arbitrator, int entered, int algorithm, int alerts)
{
    // The menu takes `entered` as a signed char, so it has to lie within -128 to 127 to arrive
    // unchanged.
    if (const std::shared_ptr<QVEmbeddeUIController> embedded = GetEmbeddeUIController(arbitrator))
        if (CLCDReservedBtn* menu = embedded->GetReservedButton())
            menu->ForegroundModeEntered(static_cast<signed char>(entered), algorithm, alerts);
}

void QVUIController::AnnounceManualModeClient(QVArbitrator* arbitrator, const QString& path)
{
    if (const std::shared_ptr<QVEmbeddeUIController> embedded = GetEmbeddeUIController(arbitrator))
        if (CLCDReservedBtn* menu = embedded->GetReservedButton())
            menu->AnnounceManualModeClient(path);
}

void QVUIController::SettingsUpdatedByUserThroughUI(QVArbitrator* arbitrator, const LCDDeviceSettings& settings)
{
    const std::shared_ptr<QVEmbeddeUIController> embedded = GetEmbeddeUIController(arbitrator);
    CLCDReservedBtn* menu = embedded ? embedded->GetReservedButton() : nullptr;
    if (!menu)
        return;
    DBLCDSettings record {};
    // The record is copied byte for byte, so the fields of both types must match in order and
    // type; the assertion checks only the total size.
    static_assert(sizeof record == sizeof settings);
    std::memcpy(&record, &settings, sizeof record);
    menu->SettingsUpdatedByUserThroughUI(record);
}

void QVUIController::GoDown(QVArbitrator* arbitrator)
{
    std::shared_ptr<QVEmbeddeUIController> gone;
    if (!arbitrator)
        return;
    const uint32_t id = arbitrator->GetDeviceUniqueIdYouAreArbitrating();
    {
        StLock lock(m_mutex);
        const auto found = std::find_if(m_embedded.begin(), m_embedded.end(), [&](const auto& embedded) {
            return embedded && embedded->GetDeviceUniqueId() == id;
        });
        if (found == m_embedded.end())
            return;
        // Moved out first, so that erase destroys only an empty pointer.
        gone = std::move(*found);
        m_embedded.erase(found);
    }
    // Destroyed here, outside the lock, unless a call into it still runs.
}

bool QVUIController::HasArbitrator(const QVArbitrator* arbitrator) const
{
    return GetEmbeddeUIController(arbitrator) != nullptr;
}

void QVUIController::Init()
{
    Init(QDBusConnection::sessionBus());
}

void QVUIController::Init(const QDBusConnection& bus)
{
    // m_systemPref doubles as the started flag: further calls do nothing until DestroyUIController
    // resets it.
    if (m_systemPref)
        return;
    // Receiver and settings controller exist before the store subscription, so the first event
    // already finds both.
    m_mainThread = std::make_unique<QObject>();
    m_systemPref = std::make_unique<QVSystemPrefUIController>();
    m_systemPref->Init(bus);
    if (QVDBConfigManager* store = QVDBConfigManager::GetDataBase())
        store->AddListener(this);
}

void QVUIController::DestroyUIController()
{
    // A store call still on its way finds m_mainThread null once the locked block below has run,
    // and is ignored.
    if (QVDBConfigManager* store = QVDBConfigManager::GetDataBase())
        store->RemoveListener(this);
    if (m_systemPref)
        m_systemPref->GoDown();
    std::unique_ptr<QObject> mainThread;
    {
        // Events still queued are dropped with their receiver.
        std::lock_guard lock(m_eventMutex);
        // Moved out under the lock but destroyed when the function ends, so the QObject's
        // destructor does not run with m_eventMutex held.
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
    // The code decides what `data` points to: client information for the first two, a device
    // setting for the next three. Other codes are not queued.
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
    // Null before Init and after DestroyUIController. Check, push and post share one lock, so the
    // receiver cannot be taken away between them.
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
        // The lock covers only taking the event out, so store threads can go on queuing while it
        // is handled.
        std::lock_guard lock(m_eventMutex);
        if (m_events.empty())
            return;
        event = std::move(m_events.front());
        m_events.pop_front();
    }
    if (!m_systemPref)
        return;
    // `client` is filled only for the two client codes; without it the event carries `device`. The
    // pointer leads into the local event and is valid only until this function returns.
    void* data = event.client ? static_cast<void*>(&*event.client) : static_cast<void*>(&event.device);
    m_systemPref->CompletionRoutine(Store::kCategory, event.code, 0, data);
}
