// The store's device records: family defaults, the devices attached now and
// every device ever seen, with what happens when one arrives or goes.

#include "DBConfigManager/QVDBConfigManager.h"
#include "DBConfigManager/QVDBFileValues.h"
#include "EventBus/QVEventCodes.h"
#include "Server/QVUtilities.h"
#include "platform/LocalNotificationCenter.h"

#include <algorithm>

namespace {

namespace Store = QVEvent::ConfigurationStore;

// The keys every device entry and family default share.
void readSettings(const QVariantMap& entry, DBLCDSettings& settings)
{
    // The key's spelling has to stay the same here and in writeSettings. Changing one side alone
    // would make stored families unreadable.
    settings.deviceFamily = static_cast<uint32_t>(FileInteger(entry, "DeviceFamilId"));
    // Brightness, contrast and their ranges are floats in memory but whole numbers in the file, so
    // a fraction does not survive a save and a load.
    settings.brightness = static_cast<float>(FileInteger(entry, "Brightness"));
    settings.brightnessRange = static_cast<float>(FileInteger(entry, "BrightnessRange"));
    settings.contrast = static_cast<float>(FileInteger(entry, "Contrast"));
    settings.contrastRange = static_cast<float>(FileInteger(entry, "ContrastRange"));
    settings.alerts = static_cast<uint32_t>(FileInteger(entry, "Alerts"));
    settings.algorithm = static_cast<uint32_t>(FileInteger(entry, "Algorithm"));
    settings.delay = static_cast<uint32_t>(FileInteger(entry, "Delay"));
    settings.quickSwitch = static_cast<uint32_t>(FileInteger(entry, "QuickSwitch"));
    settings.invertLCDColor = static_cast<uint32_t>(FileInteger(entry, "InvertLCDColor"));
}

// The unsigned fields are widened to qint64 so that a value above 2147483647, such as 3000000000,
// is written as a positive number. Names are left to the callers, because family defaults and
// devices store them under different keys.
QVariantMap writeSettings(const DBLCDSettings& settings)
{
    return {
        {QStringLiteral("DeviceFamilId"), qint64(settings.deviceFamily)},
        {QStringLiteral("Brightness"), FileWholeNumber(settings.brightness)},
        {QStringLiteral("BrightnessRange"), FileWholeNumber(settings.brightnessRange)},
        {QStringLiteral("Contrast"), FileWholeNumber(settings.contrast)},
        {QStringLiteral("ContrastRange"), FileWholeNumber(settings.contrastRange)},
        {QStringLiteral("Alerts"), qint64(settings.alerts)},
        {QStringLiteral("Algorithm"), qint64(settings.algorithm)},
        {QStringLiteral("Delay"), qint64(settings.delay)},
        {QStringLiteral("QuickSwitch"), qint64(settings.quickSwitch)},
        {QStringLiteral("InvertLCDColor"), qint64(settings.invertLCDColor)},
    };
}

// Builds both the file's device entries and the list GetCopyOfActiveDevices returns, so a key
// changed here changes both. The arrival number is left out, as it belongs to the current session.
QVariantMap deviceEntry(const LCDDBActiveDeviceSetting& device)
{
    QVariantMap entry = writeSettings(device.settings);
    entry.insert(QStringLiteral("FamilyName"), RecordText(device.settings.name));
    entry.insert(QStringLiteral("DeviceId"), qint64(device.deviceId));
    entry.insert(QStringLiteral("ManualModeApplet"), RecordText(device.settings.manualModeApplet));
    return entry;
}

} // namespace

void QVDBConfigManager::LoadDefaultDeviceFamilySettings(const QVariantMap& root)
{
    StLock lock(m_mutex);
    m_familyDefaults.clear();
    for (const QVariant& item : root.value(kFamilyDefaults).toList()) {
        DBLCDSettings settings {};
        // Only the ten shared keys are read, so a loaded default has an empty name and no manual
        // mode applet. HandleDeviceArrival relies on the device's own report to put the name back.
        readSettings(item.toMap(), settings);
        m_familyDefaults.push_back(settings);
    }
}

QVariantList QVDBConfigManager::SaveDefaultDeviceFamilySettings() const
{
    StLock lock(m_mutex);
    QVariantList defaults;
    for (const DBLCDSettings& settings : m_familyDefaults) {
        QVariantMap entry = writeSettings(settings);
        entry.insert(QStringLiteral("name"), RecordText(settings.name));
        defaults.append(entry);
    }
    return defaults;
}

// Fills two lists from the same entries. m_seenDevices goes on changing as devices come and go,
// while m_devicesKnownAtStart stays as loaded and tells IsThisDeviceIsOLd what the file already
// held.
void QVDBConfigManager::LoadAllIndividualDeviceSettings(const QVariantMap& root)
{
    StLock lock(m_mutex);
    m_seenDevices.clear();
    m_devicesKnownAtStart.clear();
    for (const QVariant& item : root.value(kDevices).toList()) {
        // An item that is not a dictionary is skipped, so it does not turn into a device record
        // without any values.
        if (item.typeId() != QMetaType::QVariantMap)
            continue;
        const QVariantMap entry = item.toMap();
        // The empty braces leave connected at 0: a device from the file counts as detached until
        // HandleDeviceArrival marks it.
        LCDDBDeviceSeenInDataBaseSetting seen {};
        readSettings(entry, seen.device.settings);
        seen.device.deviceId = FileInteger(entry, "DeviceId");
        SetRecordText(seen.device.settings.name, FileString(entry, "FamilyName"));
        SetRecordText(seen.device.settings.manualModeApplet, FileString(entry, "ManualModeApplet"));
        m_seenDevices.push_back(seen);
        m_devicesKnownAtStart.push_back(seen);
    }
}

// Detached devices are written from the seen list and attached ones from the active list, so each
// device appears once. Changes reach only the active record while a device is attached: if its
// brightness goes from 50 to 70, the seen record still says 50 and the file must get 70.
QVariantList QVDBConfigManager::SaveIndividualDeviceSettings() const
{
    StLock lock(m_mutex);
    QVariantList devices;
    for (const LCDDBDeviceSeenInDataBaseSetting& seen : m_seenDevices)
        if (seen.connected == 0)
            devices.append(deviceEntry(seen.device));
    for (const LCDDBActiveDeviceSetting& device : m_activeDevices)
        devices.append(deviceEntry(device));
    return devices;
}

// Works in one of two directions. A known family overwrites all the device's settings, its name
// and ranges included; an unknown family takes the device's settings as its first default. The
// caller holds the mutex and must have kept the reported values beforehand.
void QVDBConfigManager::UpdateDefaultDeviceFamilySettingsOnNewDevice(LCDDBActiveDeviceSetting* device)
{
    const auto family = std::find_if(m_familyDefaults.begin(), m_familyDefaults.end(), [&](const auto& defaults) {
        return defaults.deviceFamily == device->settings.deviceFamily;
    });
    if (family != m_familyDefaults.end())
        device->settings = *family;
    else
        m_familyDefaults.push_back(device->settings);
}

// The reverse of what happens on arrival: here the device's settings replace the family default,
// so later devices of the family start from them. It requests no save itself.
void QVDBConfigManager::UpdateDefaultDeviceFamilySettingsOnUserChange(const LCDDBActiveDeviceSetting* device)
{
    StLock lock(m_mutex);
    const auto family = std::find_if(m_familyDefaults.begin(), m_familyDefaults.end(), [&](const auto& defaults) {
        return defaults.deviceFamily == device->settings.deviceFamily;
    });
    if (family != m_familyDefaults.end())
        *family = device->settings;
    else
        m_familyDefaults.push_back(device->settings);
}

// A device is recognised by id and family together, as either alone could fit another device. The
// pointer leads into m_seenDevices, so it is valid only while the mutex is held and nothing is
// added to that list. Null means the device was never seen.
LCDDBDeviceSeenInDataBaseSetting* QVDBConfigManager::GetActiveDeviceSettings(const LCDDBActiveDeviceSetting& device)
{
    for (LCDDBDeviceSeenInDataBaseSetting& seen : m_seenDevices)
        if (seen.device.deviceId == device.deviceId
            && seen.device.settings.deviceFamily == device.settings.deviceFamily)
            return &seen;
    return nullptr;
}

// Compares with the list as it was loaded, not with m_seenDevices, so a device first attached in
// this session does not count as old even when it is plugged in again.
bool QVDBConfigManager::IsThisDeviceIsOLd(const LCDDBActiveDeviceSetting& device) const
{
    return std::any_of(m_devicesKnownAtStart.begin(), m_devicesKnownAtStart.end(), [&](const auto& known) {
        return known.device.deviceId == device.deviceId
            && known.device.settings.deviceFamily == device.settings.deviceFamily;
    });
}

// Gives each applet that has no permission entry for this device one that allows it. An existing
// entry is left alone, so an earlier refusal survives a new arrival. The result tells whether
// anything was added and decides whether listeners are told.
bool QVDBConfigManager::addPermissionsForArrival(const LCDDBActiveDeviceSetting& device)
{
    bool appended = false;
    for (LCDDBClientDevicePermission& entry : m_clientPermissions) {
        const bool held = std::any_of(entry.permissions.begin(), entry.permissions.end(), [&](const auto& permission) {
            // Families are compared as bits, not for equality: an entry for family 3 covers a
            // device of family 1 with the same id, since 3 & 1 is 1.
            return (permission.deviceFamily & device.settings.deviceFamily) != 0
                && permission.deviceId == device.deviceId;
        });
        if (!held) {
            entry.permissions.push_back(
                {device.settings.deviceFamily, device.deviceId, LCDDBDevicePermission::kAllowed, {}});
            appended = true;
        }
    }
    return appended;
}

// Settles the settings of a new device in layers: the family default first, then the stored record
// of this very device, then the facts only the device can report. The caller's record is
// overwritten with the outcome. What to announce is decided under the mutex and carried out after
// its release.
int QVDBConfigManager::HandleDeviceArrival(LCDDBActiveDeviceSetting* device)
{
    bool firstColorDevice = false;
    bool permissionsAdded = false;
    bool alerts = false;
    bool openPreferences = false;
    {
        StLock lock(m_mutex);
        // Checked only until a colour device has been met. The flag is saved with the general
        // settings, so the colour applets are not launched again in later sessions. It must run
        // before the family default replaces the reported name.
        if (!m_everColorDevice) {
            m_everColorDevice = IsColorDevice(RecordText(device->settings.name)) ? 1 : 0;
            firstColorDevice = m_everColorDevice != 0;
        }
        // Taken before the next calls overwrite the record; the ranges, name, arrival number and
        // inability to invert are restored from it below.
        const LCDDBActiveDeviceSetting reported = *device;
        UpdateDefaultDeviceFamilySettingsOnNewDevice(device);
        LCDDBDeviceSeenInDataBaseSetting* known = GetActiveDeviceSettings(*device);
        if (known) {
            *device = known->device;
            // Copying the stored record also replaced the arrival number. A device that was in the
            // file at start gets -1; one first seen in this session and attached again keeps its
            // reported number, say 2.
            device->arrivalNumber = IsThisDeviceIsOLd(*device) ? -1 : reported.arrivalNumber;
            // From here on SaveIndividualDeviceSettings takes the device from the active list, to
            // which it is added below.
            known->connected = 1;
        }
        // The device's own ranges and name win over stored ones, and so does
        // its saying it cannot invert its colours.
        device->settings.brightnessRange = reported.settings.brightnessRange;
        device->settings.contrastRange = reported.settings.contrastRange;
        if (reported.settings.invertLCDColor == DBLCDSettings::kCannotInvert)
            device->settings.invertLCDColor = DBLCDSettings::kCannotInvert;
        permissionsAdded = addPermissionsForArrival(*device);
        std::copy(std::begin(reported.settings.name), std::end(reported.settings.name), device->settings.name);
        // Added only once every adjustment is made, so the active list and the events carry the
        // same settings.
        m_activeDevices.push_back(*device);
        if (!known)
            m_seenDevices.push_back({1, *device});
        // Both flags are copied under the mutex because they are used after it is released.
        alerts = m_deviceConnectionAlerts != 0;
        openPreferences = m_deviceConnectionPreference != 0;
    }
    if (alerts)
        postDeviceAlert(1, RecordText(device->settings.name));
    if (openPreferences)
        platform::LocalNotificationCenter::defaultCenter().post(QStringLiteral("OpenSystemPreference"));
    if (permissionsAdded)
        NotifyAllAndKeep(Store::kCategory, Store::kClientPermissionsRead, 0, nullptr);
    // The cast gives null when there is no device manager or when it does not listen, and the step
    // is then skipped. The value 1 marks settings chosen on arrival; changes made later are sent
    // with 0.
    if (auto* deviceManager = dynamic_cast<QVListener*>(m_deviceManager))
        NotifyAndKeepListener(deviceManager, Store::kCategory, Store::kDeviceSettings, 1, device);
    NotifyAllAndKeep(Store::kCategory, Store::kDeviceArrivalRecorded, 0, device);
    // Left to the end, so that the device manager and the listeners know about the device before
    // any applet starts.
    if (firstColorDevice)
        LaunchColorApplets();
    return kResultSuccess;
}

// Moves the device's final settings back into its seen record. A device the store does not know
// changes nothing in the lists, but the removal is still announced.
int QVDBConfigManager::HandleDeviceRemoval(LCDDBActiveDeviceSetting* device)
{
    bool alerts = false;
    {
        StLock lock(m_mutex);
        const auto seen = std::find_if(m_seenDevices.begin(), m_seenDevices.end(), [&](const auto& entry) {
            return entry.connected != 0 && entry.device.deviceId == device->deviceId;
        });
        if (seen != m_seenDevices.end()) {
            // Both assignments are needed: once the active record is erased, the seen record is
            // the one that gets saved and the one a later arrival starts from.
            seen->connected = 0;
            seen->device.settings = device->settings;
        }
        const auto active = std::find_if(m_activeDevices.begin(), m_activeDevices.end(),
                                         [&](const auto& entry) { return entry.deviceId == device->deviceId; });
        if (active != m_activeDevices.end())
            m_activeDevices.erase(active);
        alerts = m_deviceConnectionAlerts != 0;
    }
    NotifyAllAndKeep(Store::kCategory, Store::kDeviceRemovalRecorded, 0, device);
    if (alerts)
        postDeviceAlert(0, RecordText(device->settings.name));
    return kResultSuccess;
}

// Applies a change to the attached device with the same id and corrects the caller's record too,
// so that listeners hear what was really applied. If the device is not attached, nothing changes
// and the record stays as passed.
void QVDBConfigManager::UpdateActiveDeviceSettings(LCDDBActiveDeviceSetting& device)
{
    StLock lock(m_mutex);
    const auto active = std::find_if(m_activeDevices.begin(), m_activeDevices.end(),
                                     [&](const auto& entry) { return entry.deviceId == device.deviceId; });
    if (active == m_activeDevices.end())
        return;
    // A device that cannot invert its colours says so whatever a change asks.
    if (active->settings.invertLCDColor == DBLCDSettings::kCannotInvert)
        device.settings.invertLCDColor = DBLCDSettings::kCannotInvert;
    active->settings = device.settings;
}

int QVDBConfigManager::LCDSettingsChangedByLCDSoftButtons(int deviceId, const DBLCDSettings* settings)
{
    // A local copy, so a correction made while applying the change reaches the listeners without
    // altering the caller's settings. The pointer must not be null.
    LCDDBActiveDeviceSetting changed {deviceId, 0, *settings};
    UpdateActiveDeviceSettings(changed);
    SaveSoon();
    NotifyAllAndKeep(Store::kCategory, Store::kSettingsChangedWithSoftButtons, 0, &changed);
    return kResultSuccess;
}

// Changes the attached device only; the default of its family is handled separately by
// UpdateDefaultDeviceFamilySettingsOnUserChange.
int QVDBConfigManager::LCDSettingsChangedByUser(const LCDDBActiveDeviceSetting* device)
{
    LCDDBActiveDeviceSetting change {};
    {
        StLock lock(m_mutex);
        m_lastUserChange = *device;
        UpdateActiveDeviceSettings(m_lastUserChange);
        change = m_lastUserChange;
        SaveSoon();
    }
    // Listeners get their own copy of the last user change, which another
    // thread may replace meanwhile.
    NotifyAllAndKeep(Store::kCategory, Store::kDeviceSettings, 0, &change);
    return kResultSuccess;
}

// Reports success even when no attached device has the id, and then leaves settings untouched, so
// the caller should fill it beforehand. Ids are compared as unsigned: a stored -1 matches
// 4294967295.
int QVDBConfigManager::GetCopyOfLCDSettings(uint32_t deviceId, DBLCDSettings* settings)
{
    StLock lock(m_mutex);
    for (const LCDDBActiveDeviceSetting& device : m_activeDevices)
        if (static_cast<uint32_t>(device.deviceId) == deviceId)
            *settings = device.settings;
    return kResultSuccess;
}

// Returns 1 when the family has a default and 0 when it has none, in which case settings is not
// written. The 0 is not one of the class's result codes.
int QVDBConfigManager::GetDefaultDeviceFamilySettings(uint32_t family, DBLCDSettings* settings)
{
    StLock lock(m_mutex);
    for (const DBLCDSettings& defaults : m_familyDefaults) {
        if (defaults.deviceFamily == family) {
            *settings = defaults;
            return 1;
        }
    }
    return 0;
}

int QVDBConfigManager::GetCopyOfAllActiveDeviceSettings(std::vector<LCDDBActiveDeviceSetting>& devices)
{
    StLock lock(m_mutex);
    devices = m_activeDevices;
    return kResultSuccess;
}

QVariantList QVDBConfigManager::GetCopyOfActiveDevices()
{
    StLock lock(m_mutex);
    QVariantList devices;
    for (const LCDDBActiveDeviceSetting& device : m_activeDevices)
        devices.append(deviceEntry(device));
    return devices;
}

// Replaces the active list as a whole, so the list passed in must name every attached device. One
// left out would still be marked connected in m_seenDevices and would therefore be missing from
// the saved file.
int QVDBConfigManager::UpdateAllActiveDeviceSettings(const std::vector<LCDDBActiveDeviceSetting>& devices)
{
    std::vector<LCDDBActiveDeviceSetting> applied;
    {
        StLock lock(m_mutex);
        m_activeDevices = devices;
        // Events are sent from this copy without the mutex, so handlers may change the active list
        // meanwhile. Each device gets its own event; an empty list sends none but is still saved.
        applied = m_activeDevices;
        SaveSoon();
    }
    for (LCDDBActiveDeviceSetting& device : applied)
        NotifyAllAndKeep(Store::kCategory, Store::kDeviceSettings, 0, &device);
    return kResultSuccess;
}
