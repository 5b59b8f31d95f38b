/*
 * Keeps the list of attached LCDs in step with the plug-in layer and answers sessions from it. A
 * plug-in callback leads to DeviceArrived or DeviceRemoved, which change the list under m_mutex
 * and tell listeners after releasing it; settings the configuration store sends back enter through
 * CompletionRoutine and go on to the device they name. Init belongs before
 * RegisterToEDMNotifications, so that the store is already listening when the devices present are
 * announced. GoDown bars new arrivals, waits for those under way, destroys the devices and then
 * unhooks the store.
 */
#include "Server/QVDeviceManager.h"

#include "DBConfigManager/QVDBConfigManager.h"
#include "EDMVistrelLayerAPI/VistrelInterface.h"
#include "EventBus/QVEventCodes.h"
#include "Server/IAppletSession.h"
#include "Server/QVArbitrator.h"
#include "Server/QVResults.h"

#include <algorithm>
#include <cstring>

namespace {

namespace Devices = QVEvent::DeviceManager;
namespace Store = QVEvent::ConfigurationStore;

constexpr uint32_t kMonochromeFamilies = 0x01 | 0x02 | 0x04 | 0x08 | 0x10;
constexpr uint32_t kColorFamily = 0x20;

// ArrivalRecordOf and CompletionRoutine copy the bytes of one struct into the other. Equal size
// keeps those copies in bounds, but the order and types of the fields have to be kept alike by
// hand.
static_assert(sizeof(DBLCDSettings) == sizeof(LCDDeviceSettings));

} // namespace

std::atomic<QVDeviceManager*> QVDeviceManager::s_instance {nullptr};

// The first call builds the manager; later calls return that one and ignore both arguments. The
// mutex keeps two simultaneous first calls from building two managers.
QVDeviceManager* QVDeviceManager::StartDeviceManager(QVThreadToRunIn* thread,
                                                     QVLCDDevice::ArbitratorMaker makeArbitrator)
{
    static QVMutex startMutex;
    StLock lock(startMutex);
    if (!s_instance.load())
        s_instance.store(new QVDeviceManager(
            thread, makeArbitrator ? std::move(makeArbitrator) : QVArbitrator::Maker()));
    return s_instance.load();
}

QVDeviceManager* QVDeviceManager::GetDeviceManager()
{
    return s_instance.load();
}

void QVDeviceManager::DestroyDeviceManager()
{
    // The pointer is cleared before the destructor runs, so a plug-in callback that comes during
    // teardown no longer matches the live instance. With no manager this deletes null, which does
    // nothing.
    delete s_instance.exchange(nullptr);
}

QVDeviceManager::QVDeviceManager(QVThreadToRunIn* thread, QVLCDDevice::ArbitratorMaker makeArbitrator)
    : m_thread(thread), m_makeArbitrator(std::move(makeArbitrator))
{
}

QVDeviceManager::~QVDeviceManager()
{
    StopListening();
    // GoDown may have run already, through HandlePowerChange; a second run finds no devices and a
    // null store.
    GoDown();
}

void QVDeviceManager::Init()
{
    QVDBConfigManager* store = QVDBConfigManager::GetDataBase();
    if (!store)
        return;
    StLock lock(m_mutex);
    m_store = store;
    AddNotifierListeningTo(store);
    AddListener(store);
}

void QVDeviceManager::RegisterToEDMNotifications()
{
    StLock lock(m_mutex);
    // `this` comes back as the context that DeviceCallback compares with the live instance.
    EDMSetupForVistrel(&QVDeviceManager::DeviceCallback, this);
}

void QVDeviceManager::DeviceCallback(Device device, void* context)
{
    auto* manager = static_cast<QVDeviceManager*>(context);
    // Only the live manager is called: a late callback after its destruction is dropped.
    if (!manager || manager != s_instance.load())
        return;
    // Only the low byte of the state decides: 0x101 counts as an arrival, 0x100 as a removal, and
    // 0x02 is ignored.
    if ((device.state & 0xff) == 1)
        manager->DeviceArrived(device.deviceID);
    else if ((device.state & 0xff) == 0)
        manager->DeviceRemoved(device.deviceID);
}

// Copies what listeners are told of a device, so that the record stays good after the device is
// deleted. Call it while the device is certain to exist.
LCDDBActiveDeviceSetting QVDeviceManager::ArrivalRecordOf(const QVLCDDevice& device)
{
    LCDDBActiveDeviceSetting record {};
    record.deviceId = static_cast<int32_t>(device.GetId());
    record.arrivalNumber = device.GetDeviceArrivalNumberInSystem();
    LCDDeviceSettings settings {};
    device.GetSetting(&settings);
    std::memcpy(&record.settings, &settings, sizeof settings);
    return record;
}

void QVDeviceManager::DeviceArrived(uint32_t deviceId)
{
    LCDDBActiveDeviceSetting record {};
    {
        StLock lock(m_mutex);
        // The flag is never reset, so a manager that has gone down lists no further device.
        if (m_goingDown)
            return;
        const LCDDetails* details = EDMGetLCDDetails(deviceId);
        if (!details || (details->lcdType != QVLCDKind::kMonochrome && details->lcdType != QVLCDKind::kColor))
            return;
        auto* device = new QVLCDDevice(deviceId, details->lcdType, m_makeArbitrator);
        m_devices.push_back(device);
        // Numbers start at 0 and are not reused: a device that is removed and comes back gets a
        // new one.
        device->SetDeviceArrivalNumberInSystem(m_arrivalCounter++);
        record = ArrivalRecordOf(*device);
        // Counted under the same lock that lists the device, so GoDown cannot find the device
        // listed while its announcement is still uncounted.
        ++m_arrivalsInProgress;
    }
    // The store answers at once with the settings it chose (96/1796). No
    // button is read for a new device: a made-up code 0 here would be taken
    // as a press of the reserved button and open the LCD's menu unasked.
    NotifyAllAndKeep(Devices::kCategory, Devices::kDeviceAdded, 0, &record);
    // Listeners look the new device up and use it while they are told, so
    // GoDown waits for the announcement before it destroys the devices.
    StLock lock(m_mutex);
    // With two arrivals under way the first to finish takes the count from 2 to 1 and wakes
    // nobody; the last one wakes GoDown.
    if (--m_arrivalsInProgress == 0)
        m_arrivalEnded.notify_all();
}

// Returns 1 for a device that was listed and 0 for an unknown id. The record is taken before the
// device is destroyed, and by the time listeners hear of the removal a lookup of the id finds
// nothing.
int QVDeviceManager::DeviceRemoved(uint32_t deviceId)
{
    LCDDBActiveDeviceSetting record {};
    std::vector<QVLCDDevice*> removed;
    {
        StLock lock(m_mutex);
        QVLCDDevice* device = FindDevice(deviceId);
        if (!device)
            return 0;
        record = ArrivalRecordOf(*device);
        std::erase(m_devices, device);
        removed.push_back(device);
    }
    TakeDown(removed);
    NotifyAllAndKeep(Devices::kCategory, Devices::kDeviceRemoved, 0, &record);
    return 1;
}

// Call without the mutex and with devices already taken off m_devices, since each is deleted here.
// Emptying the vector leaves the caller no stale pointers.
void QVDeviceManager::TakeDown(std::vector<QVLCDDevice*>& devices)
{
    for (QVLCDDevice* device : devices) {
        device->GoDown();
        delete device;
    }
    devices.clear();
}

QVLCDDevice* QVDeviceManager::FindDevice(uint32_t deviceId) const
{
    for (QVLCDDevice* device : m_devices)
        if (device->GetId() == deviceId)
            return device;
    return nullptr;
}

// Only unlinks: the device is not taken down, deleted or announced, and a later GoDown no longer
// reaches it, so its lifetime is then up to whoever holds the pointer.
int QVDeviceManager::RemoveDeviceFromList(uint32_t deviceId)
{
    StLock lock(m_mutex);
    QVLCDDevice* device = FindDevice(deviceId);
    if (!device)
        return 0;
    std::erase(m_devices, device);
    return 1;
}

int QVDeviceManager::GetTotalDeviceCount() const
{
    StLock lock(m_mutex);
    return static_cast<int>(m_devices.size());
}

// An index holds only until the next arrival or removal, since erasing a device moves the later
// ones down by one.
int QVDeviceManager::GetDeviceIdOfDeviceAtIndex(int index) const
{
    StLock lock(m_mutex);
    if (index < 0 || index >= static_cast<int>(m_devices.size()))
        return -1;
    return static_cast<int>(m_devices[static_cast<size_t>(index)]->GetId());
}

std::optional<QVDeviceManager::DeviceFacts> QVDeviceManager::GetDeviceFacts(uint32_t deviceId) const
{
    StLock lock(m_mutex);
    const QVLCDDevice* device = FindDevice(deviceId);
    if (!device)
        return std::nullopt;
    DeviceFacts facts;
    facts.lcdType = device->GetType();
    device->GetDescription(&facts.description);
    return facts;
}

bool QVDeviceManager::HasDevice(uint32_t deviceId) const
{
    StLock lock(m_mutex);
    return FindDevice(deviceId) != nullptr;
}

QVLCDDevice* QVDeviceManager::GetDeviceForId(uint32_t deviceId) const
{
    StLock lock(m_mutex);
    return FindDevice(deviceId);
}

int QVDeviceManager::GetArrivalNumberOfDevice(uint32_t deviceId) const
{
    StLock lock(m_mutex);
    const QVLCDDevice* device = FindDevice(deviceId);
    return device ? device->GetDeviceArrivalNumberInSystem() : -1;
}

uint32_t QVDeviceManager::GetDevicesFamilyId(uint32_t deviceId) const
{
    StLock lock(m_mutex);
    const QVLCDDevice* device = FindDevice(deviceId);
    return device ? device->GetFamilyId() : 0;
}

int QVDeviceManager::GetDevicesType(uint32_t deviceId) const
{
    StLock lock(m_mutex);
    const QVLCDDevice* device = FindDevice(deviceId);
    return device ? device->GetType() : 0;
}

// Returns 1 for an unlisted id too, and `details` then keeps what the caller put there.
int QVDeviceManager::GetDeviceDescription(uint32_t deviceId, LCDDetails* details) const
{
    StLock lock(m_mutex);
    if (const QVLCDDevice* device = FindDevice(deviceId); device && details)
        device->GetDescription(details);
    return 1;
}

// Answers -1 for an index outside the list, 1 when the session already runs on that device, and 0
// otherwise; `details` is filled only with 0.
int QVDeviceManager::IsAppletRunningOnDevice(IAppletSession* session, int index, LCDDetails* details) const
{
    StLock lock(m_mutex);
    if (index < 0 || index >= static_cast<int>(m_devices.size()))
        return -1;
    const QVLCDDevice* device = m_devices[static_cast<size_t>(index)];
    if (session && session->AreYouAlreadyRunningOnThisDevice(device))
        return 1;
    if (details)
        device->GetDescription(details);
    return 0;
}

int QVDeviceManager::ThisDeviceTypeAlreadyActive(IAppletSession* session, int kind) const
{
    if (!session)
        return 0;
    StLock lock(m_mutex);
    for (const QVLCDDevice* device : m_devices) {
        LCDDetails details {};
        device->GetDescription(&details);
        const bool monochrome = details.bitsPerPixel == 1;
        // Kind 1 asks for one-bit displays, any other number for the rest. The session is asked
        // with the mutex held, so its answer must not wait on a thread that needs the manager.
        if ((kind == 1 ? monochrome : !monochrome) && session->AreYouAlreadyRunningOnThisDevice(device))
            return 1;
    }
    return 0;
}

// Finds the first device that the session is not yet running on, that it is permitted to use and
// whose family is in the mask. With three devices, the first in use and the second refused, it
// returns 2. `index` only bounds the call: with three devices 4 gives -1, while 3 still searches.
int QVDeviceManager::GetDeviceDescription(IAppletSession* session, int index, LCDDetails* details,
                                          uint32_t familyMask, const LCDDBClientDevicePermission& permission,
                                          int* flag)
{
    StLock lock(m_mutex);
    // Only an index past the count is refused; the search starts at the first device.
    if (index > static_cast<int>(m_devices.size()))
        return -1;
    for (size_t position = 0; position < m_devices.size(); ++position) {
        const QVLCDDevice* device = m_devices[position];
        if (session && session->AreYouAlreadyRunningOnThisDevice(device))
            continue;
        if (!IsClientAllowedToUseDevice(*device, permission) || (device->GetFamilyId() & familyMask) == 0)
            continue;
        if (details)
            device->GetDescription(details);
        if (flag)
            *flag = 0;
        return static_cast<int>(position);
    }
    return -1;
}

int QVDeviceManager::GetIndexOfFirstDeviceOfType(IAppletSession* session, LCDDetails* details,
                                                 uint32_t familyMask, const LCDDBClientDevicePermission& permission,
                                                 int* flag, int kind) const
{
    // Read before the mutex is taken, so the session is not called under it. Without a session the
    // word is 0, which matches no device, and the result is -1. Unlike the search above, this one
    // does not skip devices the session already runs on.
    const uint32_t wanted = session ? session->GetCopyOfClientInformation().GetActualDeviceCapabilities() : 0;
    StLock lock(m_mutex);
    for (size_t position = 0; position < m_devices.size(); ++position) {
        const QVLCDDevice* device = m_devices[position];
        const bool fitsKind = kind == 1 ? device->GetType() == QVLCDKind::kMonochrome
                                        : device->GetType() != QVLCDKind::kMonochrome;
        if (!fitsKind || (static_cast<uint32_t>(device->GetDeviceCapabelities()) & wanted) == 0)
            continue;
        if (!IsClientAllowedToUseDevice(*device, permission) || (device->GetFamilyId() & familyMask) == 0)
            continue;
        if (details)
            device->GetDescription(details);
        if (flag)
            *flag = 0;
        return static_cast<int>(position);
    }
    return -1;
}

bool QVDeviceManager::IsClientAllowedToUseDevice(const QVLCDDevice& device,
                                                 const LCDDBClientDevicePermission& permission)
{
    return IsClientAllowedToUseDevice(device.GetFamilyId(), device.GetId(), permission);
}

bool QVDeviceManager::IsClientAllowedToUseDevice(uint32_t family, uint32_t deviceId,
                                                 const LCDDBClientDevicePermission& permission)
{
    // The list only refuses: an empty one permits every device, and one refusing entry with the
    // same family and id outweighs any other entry for that device.
    return std::none_of(permission.permissions.begin(), permission.permissions.end(),
                        [&](const LCDDBDevicePermission& entry) {
                            return entry.deviceFamily == family && static_cast<uint32_t>(entry.deviceId) == deviceId
                                && entry.permission == LCDDBDevicePermission::kRefused;
                        });
}

QVProxyLCD* QVDeviceManager::CreateVirtualLCDForDevice(int index, QVListener* listener)
{
    StLock lock(m_mutex);
    if (index < 0 || index >= static_cast<int>(m_devices.size()))
        return nullptr;
    return m_devices[static_cast<size_t>(index)]->CreateProxyLCDForDevice(listener);
}

QVProxyLCD* QVDeviceManager::CreateVirtualLCDForDeviceWithUnqiueId(uint32_t deviceId, QVListener* listener,
                                                                   int* position)
{
    StLock lock(m_mutex);
    for (size_t i = 0; i < m_devices.size(); ++i) {
        if (m_devices[i]->GetId() != deviceId)
            continue;
        // Written as soon as the id is found, whatever the creation then returns; for an unlisted
        // id it is left alone.
        if (position)
            *position = static_cast<int>(i);
        return m_devices[i]->CreateProxyLCDForDevice(listener);
    }
    return nullptr;
}

QVProxyLCD* QVDeviceManager::CreateProxyLCDForDevice(const QVLCDDevice* device, QVListener* listener)
{
    if (!device)
        return nullptr;
    StLock lock(m_mutex);
    // The given device may be gone: only a listed device of its id is used.
    QVLCDDevice* listed = FindDevice(device->GetId());
    return listed ? listed->CreateProxyLCDForDevice(listener) : nullptr;
}

// Needs room for eight words and clears them first. Family 0x20 gives 320 by 240 at 32 bits with 7
// buttons; 0x21 has a monochrome bit as well, which is tested first, and gives 160 by 43. For any
// other family only the first word is set and the result is false.
bool QVDeviceManager::GetDeviceDescriptionForFamily(uint32_t family, uint32_t description[8])
{
    std::fill(description, description + 8, 0u);
    description[0] = family;
    if (family & kMonochromeFamilies) {
        description[2] = 160;
        description[3] = 43;
        description[4] = 1;
        description[5] = 4;
        return true;
    }
    if (family & kColorFamily) {
        description[2] = 320;
        description[3] = 240;
        description[4] = 32;
        description[5] = 7;
        return true;
    }
    return false;
}

bool QVDeviceManager::isValidFamily(uint32_t family)
{
    // One known bit is enough: 0x81 passes because of 0x01, while 0x80 fails.
    return (family & kSupportedFamilies) != 0;
}

void QVDeviceManager::HandleSessionChange(bool switchedAway)
{
    StLock lock(m_mutex);
    // The order mirrors itself: devices are blanked and bypassed while the plug-in layer is still
    // open, and it is open again before the bypass ends, because ending it makes the arbitrators
    // resend their frames.
    if (switchedAway) {
        for (QVLCDDevice* device : m_devices)
            device->BypassDeviceAccess(true);
        EDMDeviceClose();
    } else {
        EDMDeviceOpen();
        for (QVLCDDevice* device : m_devices)
            device->BypassDeviceAccess(false);
    }
}

void QVDeviceManager::HandleSessionSleep(bool sleeping)
{
    StLock lock(m_mutex);
    for (QVLCDDevice* device : m_devices)
        device->BypassDeviceAccess(sleeping);
}

void QVDeviceManager::HandlePowerChange(bool poweringOff)
{
    if (poweringOff)
        GoDown();
}

void QVDeviceManager::GoDown()
{
    std::vector<QVLCDDevice*> devices;
    QVNotifier* store = nullptr;
    {
        std::unique_lock lock(m_mutex);
        // No arrival starts from here on; those under way finish first.
        m_goingDown = true;
        // The wait releases the mutex, which finishing arrivals need to lower the count. Call
        // GoDown without holding the mutex and not from a listener being told of an arrival, or
        // the count cannot reach zero.
        m_arrivalEnded.wait(lock, [this] { return m_arrivalsInProgress == 0; });
        // Taking the whole list lets the devices be destroyed outside the mutex, while lookups
        // already find none. No removal is announced for them.
        devices.swap(m_devices);
        store = std::exchange(m_store, nullptr);
    }
    TakeDown(devices);
    if (store) {
        RemoveNotifierListeningTo(store);
        // The store is kept as a QVNotifier, so its listener side has to be found by a cast across
        // the two bases.
        RemoveListener(dynamic_cast<QVListener*>(store));
    }
}

int QVDeviceManager::CompletionRoutine(int32_t category, int32_t code, intptr_t value, void* data)
{
    if (category != Store::kCategory || code != Store::kDeviceSettings || !data)
        return 1;
    const auto* record = static_cast<const LCDDBActiveDeviceSetting*>(data);
    LCDDeviceSettings settings {};
    std::memcpy(&settings, &record->settings, sizeof settings);
    StLock lock(m_mutex);
    // The mutex stays held during the update so that the device cannot be deleted under it. A
    // nonzero `value` marks settings chosen at arrival rather than changed later.
    for (QVLCDDevice* device : m_devices)
        if (static_cast<int32_t>(device->GetId()) == record->deviceId)
            device->SettingsUpdatedByUser(settings, static_cast<int>(value));
    return 1;
}
