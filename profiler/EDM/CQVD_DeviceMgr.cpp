/*
 * Carries device events from plug-in threads to the main thread, and device operations the other
 * way, to the plug-in wrapper. The On... callbacks build a QVD_EVENT, which Enqueue appends under
 * m_QueueLock before it posts a drain; ProcessSink then takes the events in order and sends them.
 * m_Queue, m_delivering and m_shiftChangesPosted together tell whether the main thread still has
 * work outstanding, and OnGameKeyDown lets the early-press handler act only when it has none.
 * Names, families and key counts are looked up in the product table by product id.
 */
#include "EDM/CQVD_DeviceMgr.h"

#include "EDM/ProductTable.h"
#include "EDM/ZKEDMWrapper.h"
#include "Model/Interface/CQVD_NotificationDispatcher.h"
#include "Model/Interface/ModelResults.h"
#include "Utilities/LocalizedString.h"
#include "Utilities/TickCount.h"
#include "platform/Assert.h"
#include "platform/MainThreadExecutor.h"

#include <mutex>

CQVD_DeviceMgr::CQVD_DeviceMgr(const QString& pluginFolder)
{
    // From here on plug-in threads may call back.
    m_pEDMWrapper = std::make_unique<ZKEDMWrapper>(this, pluginFolder);
    m_bSessionEnabled = true;
}

CQVD_DeviceMgr::~CQVD_DeviceMgr()
{
    // Stops the plug-ins' threads first: nothing is queued after this.
    m_pEDMWrapper.reset();
    std::lock_guard lock(m_QueueLock);
    m_Queue.clear();
}

// ---- event side ----

std::uint32_t CQVD_DeviceMgr::PushQueue(const QVD_EVENT& event)
{
    return Enqueue(event, false);
}

std::uint32_t CQVD_DeviceMgr::Enqueue(const QVD_EVENT& event, bool startedEarly)
{
    {
        // OnGameKeyDown arrives here with the lock already held, so m_QueueLock must be one its
        // owner can enter again.
        std::lock_guard lock(m_QueueLock);
        m_Queue.push_back(QueuedEvent{event, startedEarly});
    }
    m_SinkEvent.SetEvent();
    // A plug-in thread never waits for the main thread; each call drains the
    // whole queue, so later calls often find it empty.
    platform::MainThreadExecutor::post([] {
        // The posted work holds no pointer to the manager and may run after it is gone, so it asks
        // for the instance only when its turn comes.
        if (QVD_Singleton<IQVD_DeviceMgr>::HasInstance())
            QVD_Singleton<IQVD_DeviceMgr>::GetInstance()->ProcessSink();
    });
    return 0;
}

// Takes an event without counting it in m_delivering and without handing on startedEarly, so
// MainThreadCaughtUp does not see the event once it has left the queue.
bool CQVD_DeviceMgr::PopQueueFront(QVD_EVENT& out)
{
    std::lock_guard lock(m_QueueLock);
    if (m_Queue.empty())
        return false;
    out = m_Queue.front().event;
    m_Queue.pop_front();
    return true;
}

bool CQVD_DeviceMgr::TakeForDelivery(QueuedEvent& out)
{
    std::lock_guard lock(m_QueueLock);
    if (m_Queue.empty())
        return false;
    out = m_Queue.front();
    m_Queue.pop_front();
    // Counted under the same hold of the lock as the removal. Otherwise a plug-in thread could
    // find the queue empty and the count at 0 while this event was still on its way to the
    // observers.
    ++m_delivering;
    return true;
}

void CQVD_DeviceMgr::DeliveryDone()
{
    std::lock_guard lock(m_QueueLock);
    --m_delivering;
}

bool CQVD_DeviceMgr::MainThreadCaughtUp() const
{
    // The caller holds m_QueueLock, which guards the first two terms. With an empty queue and
    // nothing being delivered, one SetMKeyState still outstanding (count 1) is enough to make this
    // false.
    return m_Queue.empty() && m_delivering == 0 && m_shiftChangesPosted->load() == 0;
}

void CQVD_DeviceMgr::SetEarlyPressHandler(EarlyPressHandler handler)
{
    std::lock_guard lock(m_QueueLock);
    // The handler runs under this same lock, so replacing it waits for a call in progress on
    // another thread; after that the old handler is not entered again.
    m_earlyPressHandler = std::move(handler);
}

std::uint32_t CQVD_DeviceMgr::ProcessSink()
{
    QueuedEvent queued{};
    // An observer that runs the event loop can start a second ProcessSink inside SendNotification.
    // The inner call takes the later events into its own local copy, and m_delivering is then 2
    // until it finishes one.
    while (TakeForDelivery(queued)) {
        QVD_EVENT& event = queued.event;
        // Arrival and removal are sent even with the session off, so observers keep an up-to-date
        // picture of the devices. The other events are dropped here when it is off.
        if (event.type == NOTIFY_NEW_DEVICE || event.type == NOTIFY_DEVICE_DISCONNECT) {
            SendNotification(event.type, &event);
        } else if (event.type >= NOTIFY_KEYBOARD_UP && event.type <= NOTIFY_BACKLIGHT_BUTTON_DOWN) {
            if (IsSessionEnabled()) {
                // Saved because of nested drains: if an early press (true) is being sent and an
                // inner call sends a normal event (false), the outer press must read true again
                // for its remaining observers.
                const bool outer = m_deliveringEarlyPress;
                m_deliveringEarlyPress = queued.startedEarly;
                SendNotification(event.type, &event);
                m_deliveringEarlyPress = outer;
            }
        } else {
            QVD_UNHANDLED_SWITCH();
        }
        // Reached for dropped and unknown events too. One missed call would leave m_delivering
        // above 0, and no later press could start early.
        DeliveryDone();
    }
    return 0;
}

std::uint32_t CQVD_DeviceMgr::Queue(std::uint32_t type, std::uint32_t device, std::uint32_t time,
                                    std::uint32_t data)
{
    return PushQueue(QVD_EVENT{type, device, time, data});
}

std::uint32_t CQVD_DeviceMgr::OnNewDevice(std::uint32_t device)
{
    // The callback brings no time, so the tick count is read here. The support check runs on the
    // plug-in's thread, possibly before m_pEDMWrapper is set, and therefore must not go through
    // that pointer.
    return Queue(NOTIFY_NEW_DEVICE, device, TickCount(), IsProfilesToGoSupported(device) ? 1 : 0);
}

std::uint32_t CQVD_DeviceMgr::OnDeviceDisconnect(std::uint32_t device)
{
    return Queue(NOTIFY_DEVICE_DISCONNECT, device, TickCount(), 0);
}

std::uint32_t CQVD_DeviceMgr::OnKeyboardDown(std::uint32_t device, int key, std::uint32_t time)
{
    return Queue(NOTIFY_KEYBOARD_DOWN, device, time, static_cast<std::uint32_t>(key));
}

std::uint32_t CQVD_DeviceMgr::OnKeyboardUp(std::uint32_t device, int key, std::uint32_t time)
{
    return Queue(NOTIFY_KEYBOARD_UP, device, time, static_cast<std::uint32_t>(key));
}

std::uint32_t CQVD_DeviceMgr::OnMacroRecordDown(std::uint32_t device, std::uint32_t time)
{
    return Queue(NOTIFY_MACRO_RECORD_DOWN, device, time, 0);
}

std::uint32_t CQVD_DeviceMgr::OnMacroRecordUp(std::uint32_t device, std::uint32_t time)
{
    return Queue(NOTIFY_MACRO_RECORD_UP, device, time, 0);
}

std::uint32_t CQVD_DeviceMgr::OnGameKeyDown(std::uint32_t device, std::uint16_t key, std::uint32_t time)
{
    const QVD_EVENT event{NOTIFY_GAMEKEY_DOWN, device, time, key};
    {
        // With no handler set, the press takes the ordinary path and the family lookup is skipped.
        // The lock is released before that lookup.
        std::lock_guard lock(m_QueueLock);
        if (!m_earlyPressHandler)
            return PushQueue(event);
    }
    // Asked before the lock is taken: the plug-in answers under locks of its
    // own, which must never wait for ours.
    const ASSIGNMENT_FAMILY family = GetAssignmentFamily(device);
    // Checked, started and queued under one hold of the lock, so the main
    // thread cannot take up an event between the check and the queueing.
    std::lock_guard lock(m_QueueLock);
    // The handler is tested again because it may have been cleared while the lock was free, and
    // calling an empty std::function throws. It stands last in the chain, so it runs only when
    // every other condition holds: with one event still queued, early is false and the handler is
    // not asked.
    const bool early = m_earlyPressHandler && m_bSessionEnabled && MainThreadCaughtUp()
        && m_earlyPressHandler(device, family, key);
    return Enqueue(event, early);
}

std::uint32_t CQVD_DeviceMgr::OnGameKeyUp(std::uint32_t device, std::uint16_t key, std::uint32_t time)
{
    // Releases are not started early. One that is still queued also holds back the next press:
    // after down and up, a second down finds the queue non-empty and waits its turn.
    return Queue(NOTIFY_GAMEKEY_UP, device, time, key);
}

std::uint32_t CQVD_DeviceMgr::OnGameKeyShiftDown(std::uint32_t device, std::uint16_t index,
                                                 std::uint32_t time)
{
    return Queue(NOTIFY_GAMEKEY_SHIFT_DOWN, device, time, index);
}

std::uint32_t CQVD_DeviceMgr::OnGameKeyShiftUp(std::uint32_t device, std::uint16_t index,
                                               std::uint32_t time)
{
    return Queue(NOTIFY_GAMEKEY_SHIFT_UP, device, time, index);
}

std::uint32_t CQVD_DeviceMgr::OnLCDButtonDown(std::uint32_t device, std::uint32_t button,
                                              std::uint32_t time)
{
    return Queue(NOTIFY_LCD_BUTTON_DOWN, device, time, button);
}

std::uint32_t CQVD_DeviceMgr::OnLCDButtonUp(std::uint32_t device, std::uint32_t button,
                                            std::uint32_t time)
{
    return Queue(NOTIFY_LCD_BUTTON_UP, device, time, button);
}

std::uint32_t CQVD_DeviceMgr::OnGameModeChange(std::uint32_t device, std::uint32_t mode,
                                               std::uint32_t time)
{
    return Queue(NOTIFY_GAME_MODE_CHANGE, device, time, mode);
}

std::uint32_t CQVD_DeviceMgr::OnMaskingEnabledChange(std::uint32_t device, bool enabled,
                                                     std::uint32_t time)
{
    return Queue(NOTIFY_MASKING_ENABLED_CHANGE, device, time, enabled ? 1 : 0);
}

std::uint32_t CQVD_DeviceMgr::OnBackLightButtonUp(std::uint32_t device, std::uint32_t time)
{
    return Queue(NOTIFY_BACKLIGHT_BUTTON_UP, device, time, 0);
}

std::uint32_t CQVD_DeviceMgr::OnBackLightButtonDown(std::uint32_t device, std::uint32_t time)
{
    return Queue(NOTIFY_BACKLIGHT_BUTTON_DOWN, device, time, 0);
}

std::uint32_t CQVD_DeviceMgr::EnableSession(bool on)
{
    // The flag is read when an event is delivered, not when it is queued. Key events already
    // waiting are dropped if the session is still off when ProcessSink reaches them.
    m_bSessionEnabled = on;
    return 0;
}

bool CQVD_DeviceMgr::IsSessionEnabled()
{
    std::lock_guard lock(m_QueueLock);
    return m_bSessionEnabled;
}

std::uint32_t CQVD_DeviceMgr::CloseAllDevices()
{
    std::lock_guard lock(m_QueueLock);
    // Drops only what is still waiting and does not call the wrapper. Events already taken stay
    // counted in m_delivering until DeliveryDone, and drains posted earlier find the queue empty
    // and return.
    m_Queue.clear();
    return 0;
}

std::uint32_t CQVD_DeviceMgr::ReEnumerateDevices()
{
    std::lock_guard lock(m_QueueLock);
    // Has the same effect as CloseAllDevices: the waiting events go, and no enumeration is started
    // here.
    m_Queue.clear();
    return 0;
}

// ---- device operations ----

std::uint32_t CQVD_DeviceMgr::AddBus(IQVD_DeviceMgrBus*)
{
    return QVD_E_NOTIMPL;
}

std::uint32_t CQVD_DeviceMgr::RemoveBus(IQVD_DeviceMgrBus*)
{
    return QVD_E_NOTIMPL;
}

std::uint32_t CQVD_DeviceMgr::EnumDevices(std::uint32_t* ids, std::uint32_t* count)
{
    return m_pEDMWrapper->EnumHALDevices(ids, count);
}

std::uint32_t CQVD_DeviceMgr::EnumDevicesForFamily(std::uint32_t* ids, std::uint32_t* count,
                                                   ASSIGNMENT_FAMILY family)
{
    return m_pEDMWrapper->EnumHALDevicesForFamily(ids, count, family);
}

std::vector<std::uint32_t> CQVD_DeviceMgr::DevicesOfFamily(ASSIGNMENT_FAMILY family)
{
    std::vector<std::uint32_t> devices(ZKEDMWrapper::kEnumerationCapacity);
    // Goes in as the room in the buffer and is read back as the number of ids filled in; resize
    // then cuts off the unused tail.
    std::uint32_t count = ZKEDMWrapper::kEnumerationCapacity;
    m_pEDMWrapper->EnumHALDevicesForFamily(devices.data(), &count, family);
    devices.resize(count);
    return devices;
}

std::uint32_t CQVD_DeviceMgr::GetMacroLEDs(std::uint32_t device, THISTLE_CMD_LED* leds)
{
    return m_pEDMWrapper->GetMacroLEDs(device, leds);
}

std::uint32_t CQVD_DeviceMgr::EnableLED(std::uint32_t device, eLEDID led, bool on)
{
    // The 0 returned here does not show that the LED changed: the wrapper was not asked.
    if (!IsSessionEnabled())
        return 0;
    return m_pEDMWrapper->EnableLED(device, led, on);
}

std::uint32_t CQVD_DeviceMgr::EnableLEDByFamily(ASSIGNMENT_FAMILY family, eLEDID led, bool on)
{
    // Calls the wrapper directly, so the session flag is not consulted, and the results for single
    // devices are not passed on.
    for (std::uint32_t device : DevicesOfFamily(family))
        m_pEDMWrapper->EnableLED(device, led, on);
    return 0;
}

std::uint32_t CQVD_DeviceMgr::SetPKeyMap(std::uint32_t device, GAMEKEY_CODE key, int scanValue)
{
    if (!IsSessionEnabled())
        return 0;
    // The cast keeps the low 16 bits: 0x10029 is passed on as 0x0029.
    return m_pEDMWrapper->SetPKeyMap(device, key, static_cast<std::uint16_t>(scanValue));
}

std::uint32_t CQVD_DeviceMgr::FlushPKeyMappingTable(std::uint32_t device)
{
    if (!IsSessionEnabled())
        return 0;
    return m_pEDMWrapper->FlushPKeyMappingTable(device);
}

std::uint32_t CQVD_DeviceMgr::GetVendorID(std::uint32_t device, std::uint16_t* vendor)
{
    // Asked from a plug-in's thread for a device announced while the wrapper
    // is being made, before m_pEDMWrapper holds it.
    return ZKEDMWrapper::GetVendorID(device, vendor);
}

std::uint32_t CQVD_DeviceMgr::GetProductID(std::uint32_t device, std::uint16_t* product)
{
    // Static for the same reason as in GetVendorID: OnNewDevice gets here through
    // IsProfilesToGoSupported.
    return ZKEDMWrapper::GetProductID(device, product);
}

std::uint32_t CQVD_DeviceMgr::GetDevicePKeyCount(std::uint16_t vendor, std::uint16_t product)
{
    // The table is keyed by product id alone, so another vendor's device with the same number must
    // be turned away first.
    if (vendor != MakerVendorID())
        return 0;
    const auto facts = FindProduct(product);
    return facts ? facts->devicePKeyCount : 0;
}

std::uint32_t CQVD_DeviceMgr::GetMaxPKeysAvailable()
{
    std::uint32_t ids[ZKEDMWrapper::kEnumerationCapacity];
    std::uint32_t count = ZKEDMWrapper::kEnumerationCapacity;
    EnumDevices(ids, &count);
    std::uint32_t most = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        // Both ids start at 0 for each device, so nothing carries over from the one before. With
        // no devices the result is 0; counts of 6 and 18 give 18.
        std::uint16_t product = 0;
        std::uint16_t vendor = 0;
        GetProductID(ids[i], &product);
        GetVendorID(ids[i], &vendor);
        most = std::max(most, GetDevicePKeyCount(vendor, product));
    }
    return most;
}

ASSIGNMENT_FAMILY CQVD_DeviceMgr::GetAssignmentFamilyByPID(std::uint16_t product)
{
    const auto facts = FindProduct(product);
    // A product missing from the table has no family; callers must be ready for QVDAF_NULL.
    if (!facts) {
        QVD_UNHANDLED_SWITCH();
        return QVDAF_NULL;
    }
    return facts->family;
}

ASSIGNMENT_FAMILY CQVD_DeviceMgr::GetAssignmentFamily(std::uint32_t device)
{
    std::uint16_t product = 0;
    GetProductID(device, &product);
    return GetAssignmentFamilyByPID(product);
}

IQVD_String CQVD_DeviceMgr::GetDeviceFriendlyName(std::uint32_t device)
{
    std::uint16_t product = 0;
    GetProductID(device, &product);
    IQVD_String name;
    const auto facts = FindProduct(product);
    // A friendlyNameID of 0 marks a product without a localized name; the string is then returned
    // as constructed.
    if (facts && facts->friendlyNameID != 0)
        LoadLocalizedString(facts->friendlyNameID, name);
    return name;
}

IQVD_String CQVD_DeviceMgr::GetDeviceProductName(std::uint32_t device)
{
    std::uint16_t product = 0;
    GetProductID(device, &product);
    const auto facts = FindProduct(product);
    return IQVD_String(facts ? QString::fromLatin1(facts->modelName) : QString());
}

std::uint32_t CQVD_DeviceMgr::GetPKeyCount(std::uint32_t device)
{
    std::uint16_t product = 0;
    GetProductID(device, &product);
    const auto facts = FindProduct(product);
    // Reads a different field from GetDevicePKeyCount and makes no vendor check.
    return facts ? facts->pKeyCount : 0;
}

std::uint32_t CQVD_DeviceMgr::SetBackLightColor(std::uint32_t device, std::uint8_t red,
                                                std::uint8_t green, std::uint8_t blue)
{
    return m_pEDMWrapper->SetBackLightColor(device, red, green, blue);
}

std::uint32_t CQVD_DeviceMgr::SetBackLightColorByFamily(ASSIGNMENT_FAMILY family, std::uint8_t red,
                                                        std::uint8_t green, std::uint8_t blue)
{
    for (std::uint32_t device : DevicesOfFamily(family))
        m_pEDMWrapper->SetBackLightColor(device, red, green, blue);
    return 0;
}

std::uint32_t CQVD_DeviceMgr::SetMKeyStateByFamily(ASSIGNMENT_FAMILY family, GAMEKEY_SHIFTSTATE state)
{
    // Each device adds its own count to m_shiftChangesPosted, so with two devices early presses
    // wait until both changes have been delivered.
    for (std::uint32_t device : DevicesOfFamily(family))
        SetMKeyState(device, state);
    return 0;
}

std::uint32_t CQVD_DeviceMgr::SetMKeyState(std::uint32_t device, GAMEKEY_SHIFTSTATE state)
{
    // Until the posted change is delivered, presses wait for the main thread
    // (it changes the shift state they are read in). Posted work runs in
    // order, so the count goes down after both notifications.
    ++*m_shiftChangesPosted;
    QVD_EVENT event{NOTIFY_GAMEKEY_SHIFT_DOWN, device, 0, static_cast<std::uint32_t>(state)};
    PostNotification(NOTIFY_GAMEKEY_SHIFT_DOWN, &event, sizeof event);
    // The same local is altered right after the first post, so this relies on PostNotification
    // having taken its own copy of the bytes.
    event.type = NOTIFY_GAMEKEY_SHIFT_UP;
    PostNotification(NOTIFY_GAMEKEY_SHIFT_UP, &event, sizeof event);
    platform::MainThreadExecutor::post([posted = m_shiftChangesPosted] { --*posted; });
    return 0;
}

bool CQVD_DeviceMgr::IsProfilesToGoSupported(std::uint32_t device)
{
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;
    GetVendorID(device, &vendor);
    GetProductID(device, &product);
    const auto facts = FindProduct(product);
    return vendor == MakerVendorID() && facts && facts->profilesToGo;
}

bool CQVD_DeviceMgr::SetMouseAssign(bool on)
{
    // Only records the choice for GetMouseAssignStatus; the return value is the new setting, not
    // the previous one.
    m_bMouseAssign = on;
    return on;
}

std::uint32_t CQVD_DeviceMgr::CloseDevice()
{
    return m_pEDMWrapper->CloseDevice();
}

std::uint32_t CQVD_DeviceMgr::OpenDevice()
{
    return m_pEDMWrapper->OpenDevice();
}
