#include "UIController/SystemPref/QVSystemPrefUIController.h"

#include "DBConfigManager/QVAppletLauncher.h"
#include "DBConfigManager/QVDBConfigManager.h"
#include "EventBus/QVEventCodes.h"
#include "Server/QVDeviceManager.h"
#include "Server/QVResults.h"
#include "UIController/SystemPref/QVPUIProxy.h"
#include "platform/Places.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace Store = QVEvent::ConfigurationStore;

namespace {

const QString kDeviceId = QStringLiteral("DeviceId");
const QString kArrival = QStringLiteral("DeviceArrivalNumberInSystem");
const QString kFamilyName = QStringLiteral("FamilyName");
const QString kFamilyId = QStringLiteral("FamilyId");
const QString kBrightness = QStringLiteral("Brightness");
const QString kBrightnessRange = QStringLiteral("BrightnessRange");
const QString kContrast = QStringLiteral("Contrast");
const QString kContrastRange = QStringLiteral("ContrastRange");
const QString kAlerts = QStringLiteral("Alerts");
const QString kAlgorithm = QStringLiteral("Algorithm");
const QString kDelay = QStringLiteral("Delay");
const QString kQuickSwitch = QStringLiteral("QuickSwitch");
const QString kInvert = QStringLiteral("InvertLCDColor");
const QString kManualModeApplet = QStringLiteral("ManualModeApplet");
const QString kRunningOnList = QStringLiteral("RunningOnList");
const QString kDeviceState = QStringLiteral("deviceState");
const QString kFriendlyName = QStringLiteral("StrFriendlyName");
const QString kPath = QStringLiteral("StrPath");

QVDBConfigManager* store()
{
    return QVDBConfigManager::GetDataBase();
}

int truncated(float value)
{
    if (!std::isfinite(value))
        return 0;
    const double clamped =
        std::clamp<double>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    return static_cast<int>(clamped);
}

// The settings keys both the device and the defaults dictionaries carry.
void insertSettings(QVariantMap& dictionary, const DBLCDSettings& settings)
{
    dictionary.insert(kFamilyId, settings.deviceFamily);
    dictionary.insert(kBrightness, truncated(settings.brightness));
    dictionary.insert(kBrightnessRange, truncated(settings.brightnessRange));
    dictionary.insert(kContrast, truncated(settings.contrast));
    dictionary.insert(kContrastRange, truncated(settings.contrastRange));
    dictionary.insert(kAlerts, settings.alerts);
    dictionary.insert(kAlgorithm, settings.algorithm);
    dictionary.insert(kDelay, settings.delay);
    dictionary.insert(kQuickSwitch, settings.quickSwitch);
    dictionary.insert(kInvert, settings.invertLCDColor);
    dictionary.insert(kManualModeApplet, RecordText(settings.manualModeApplet));
}

QVariantMap deviceDictionary(const LCDDBActiveDeviceSetting& device)
{
    QVariantMap dictionary;
    dictionary.insert(kDeviceId, device.deviceId);
    dictionary.insert(kArrival, device.arrivalNumber);
    insertSettings(dictionary, device.settings);
    dictionary.insert(kFamilyName, RecordText(device.settings.name));
    return dictionary;
}

std::vector<LCDDBActiveDeviceSetting> attachedDevices()
{
    std::vector<LCDDBActiveDeviceSetting> devices;
    if (QVDBConfigManager* db = store())
        db->GetCopyOfAllActiveDeviceSettings(devices);
    return devices;
}

std::vector<QVClientInformation> clients()
{
    std::vector<QVClientInformation> list;
    if (QVDBConfigManager* db = store())
        db->GetCopyOfCurrentListOfClients(list);
    return list;
}

} // namespace

// One blink of IdentifyDevice: the record handed to the store at each step
// and what it ends with.
struct QVSystemPrefUIController::IdentifyRun {
    LCDDBActiveDeviceSetting device {};
    int brightness = 0;
    int contrast = 0;
    uint32_t invert = 0;
    int step = 0;
    std::function<void()> done;
};

QVSystemPrefUIController::QVSystemPrefUIController() = default;

QVSystemPrefUIController::~QVSystemPrefUIController()
{
    StopListening();
}

void QVSystemPrefUIController::Init(const QDBusConnection& bus)
{
    qDBusRegisterMetaType<QList<QVariantMap>>();
    mProxy = std::make_unique<QVPUIProxy>(bus);
    mProxy->setObserver(this);
    mProxy->awakeFromNib();
}

void QVSystemPrefUIController::GoDown()
{
    if (mProxy)
        mProxy->goDown();
}

int QVSystemPrefUIController::IntegerValue(const QVariant& value)
{
    switch (value.typeId()) {
    case QMetaType::QString: {
        bool ok = false;
        const qlonglong number = value.toString().trimmed().toLongLong(&ok, 10);
        return ok ? static_cast<int>(std::clamp<qlonglong>(number, std::numeric_limits<int>::min(),
                                                           std::numeric_limits<int>::max()))
                  : 0;
    }
    case QMetaType::Double:
    case QMetaType::Float:
        return truncated(static_cast<float>(std::clamp(value.toDouble(), -1e9, 1e9)));
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::UChar:
    case QMetaType::Char:
    case QMetaType::SChar:
        return value.toInt();
    case QMetaType::LongLong:
        return static_cast<int>(std::clamp<qlonglong>(value.toLongLong(), std::numeric_limits<int>::min(),
                                                      std::numeric_limits<int>::max()));
    case QMetaType::ULongLong:
        return static_cast<int>(std::min<qulonglong>(value.toULongLong(), std::numeric_limits<int>::max()));
    default:
        if (value.canConvert<QDBusVariant>())
            return IntegerValue(value.value<QDBusVariant>().variant());
        return 0;
    }
}

QList<QVariantMap> QVSystemPrefUIController::DictionaryList(const QVariant& value)
{
    QList<QVariantMap> list;
    auto addDictionary = [&list](const QVariant& element) {
        if (element.typeId() == QMetaType::QVariantMap) {
            list.append(element.toMap());
        } else if (element.canConvert<QDBusArgument>()) {
            const QDBusArgument argument = element.value<QDBusArgument>();
            if (argument.currentSignature() == QLatin1String("a{sv}"))
                list.append(qdbus_cast<QVariantMap>(argument));
        } else if (element.canConvert<QDBusVariant>()) {
            const QVariant inner = element.value<QDBusVariant>().variant();
            if (inner.typeId() == QMetaType::QVariantMap)
                list.append(inner.toMap());
        }
    };
    if (value.canConvert<QDBusArgument>() && value.typeId() == qMetaTypeId<QDBusArgument>()) {
        const QDBusArgument argument = value.value<QDBusArgument>();
        const QString signature = argument.currentSignature();
        if (signature == QLatin1String("aa{sv}")) {
            list = qdbus_cast<QList<QVariantMap>>(argument);
        } else if (signature == QLatin1String("av")) {
            for (const QVariant& element : qdbus_cast<QVariantList>(argument))
                addDictionary(element);
        }
    } else if (value.typeId() == qMetaTypeId<QList<QVariantMap>>()) {
        list = value.value<QList<QVariantMap>>();
    } else if (value.typeId() == QMetaType::QVariantList) {
        for (const QVariant& element : value.toList())
            addDictionary(element);
    }
    return list;
}

LCDDBActiveDeviceSetting QVSystemPrefUIController::GetLCDDBActiveDeviceSettingPreparedUsingDictionary(
    const QVariantMap& device)
{
    LCDDBActiveDeviceSetting record {};
    auto number = [&device](const QString& key) { return IntegerValue(device.value(key)); };
    record.deviceId = number(kDeviceId);
    record.arrivalNumber = number(kArrival);
    record.settings.deviceFamily = static_cast<uint32_t>(number(kFamilyId));
    if (device.contains(kFamilyName))
        SetRecordText(record.settings.name, device.value(kFamilyName).toString());
    if (device.contains(kManualModeApplet))
        SetRecordText(record.settings.manualModeApplet, device.value(kManualModeApplet).toString());
    record.settings.brightness = static_cast<float>(number(kBrightness));
    record.settings.brightnessRange = static_cast<float>(number(kBrightnessRange));
    record.settings.contrast = static_cast<float>(number(kContrast));
    record.settings.contrastRange = static_cast<float>(number(kContrastRange));
    record.settings.invertLCDColor = static_cast<uint32_t>(number(kInvert));
    record.settings.quickSwitch = static_cast<uint32_t>(number(kQuickSwitch));
    record.settings.alerts = static_cast<uint32_t>(number(kAlerts));
    record.settings.algorithm = static_cast<uint32_t>(number(kAlgorithm));
    record.settings.delay = static_cast<uint32_t>(number(kDelay));
    return record;
}

std::optional<LCDDBActiveDeviceSetting> QVSystemPrefUIController::GetDeviceSettingsUsingDeviceId(int deviceId)
{
    for (const LCDDBActiveDeviceSetting& device : attachedDevices())
        if (device.deviceId == deviceId)
            return device;
    return std::nullopt;
}

QList<QVariantMap> QVSystemPrefUIController::DeviceList()
{
    QList<QVariantMap> list;
    for (const LCDDBActiveDeviceSetting& device : attachedDevices())
        list.append(deviceDictionary(device));
    return list;
}

QVariantMap QVSystemPrefUIController::DeviceSettingsForDevice(int deviceId)
{
    const std::optional<LCDDBActiveDeviceSetting> device = GetDeviceSettingsUsingDeviceId(deviceId);
    return device ? deviceDictionary(*device) : QVariantMap();
}

void QVSystemPrefUIController::deviceSettingsChanged(const QVariantMap& device)
{
    if (device.isEmpty() || !store())
        return;
    const LCDDBActiveDeviceSetting record = GetLCDDBActiveDeviceSettingPreparedUsingDictionary(device);
    store()->LCDSettingsChangedByUser(&record);
}

QVariantMap QVSystemPrefUIController::DefaultsForDevice(int deviceId)
{
    const LCDDBActiveDeviceSetting device = GetDeviceSettingsUsingDeviceId(deviceId).value_or(LCDDBActiveDeviceSetting {});
    DBLCDSettings defaults {};
    if (store())
        store()->GetDefaultDeviceFamilySettings(device.settings.deviceFamily, &defaults);
    QVariantMap dictionary;
    insertSettings(dictionary, defaults);
    dictionary.insert(kDeviceId, deviceId);
    dictionary.insert(kFamilyName, RecordText(device.settings.name));
    deviceSettingsChanged(dictionary);
    return dictionary;
}

void QVSystemPrefUIController::IdentifyDevice(int deviceId, std::function<void()> done)
{
    const std::optional<LCDDBActiveDeviceSetting> device = GetDeviceSettingsUsingDeviceId(deviceId);
    if (!device || !store()) {
        if (done)
            done();
        return;
    }
    auto run = std::make_shared<IdentifyRun>();
    run->device = *device;
    run->brightness = truncated(device->settings.brightness);
    run->contrast = truncated(device->settings.contrast);
    run->invert = device->settings.invertLCDColor;
    run->done = std::move(done);
    identifyStep(run);
}

// Each step hands the record to the store (which saves it and has the
// device apply it) and waits on a main-thread timer for the next; the blink
// is four steps, then the former settings twice.
void QVSystemPrefUIController::identifyStep(const std::shared_ptr<IdentifyRun>& run)
{
    DBLCDSettings& settings = run->device.settings;
    const bool brightnessPath = settings.brightnessRange > 1.0f;
    const bool wasInverted = run->invert == 1;
    int pauseMs = 100;
    switch (run->step) {
    case 0:
    case 2:
        if (brightnessPath) {
            settings.brightness = settings.brightnessRange - 1;
            settings.contrast = settings.contrastRange - 1;
            pauseMs = 10;
        } else {
            settings.invertLCDColor = wasInverted ? 0 : 1;
        }
        break;
    case 1:
    case 3:
        if (brightnessPath) {
            settings.brightness = 0;
            settings.contrast = 0;
        } else {
            settings.invertLCDColor = wasInverted ? 1 : 0;
        }
        break;
    case 4:
    case 5:
        settings.brightness = static_cast<float>(run->brightness);
        settings.contrast = static_cast<float>(run->contrast);
        break;
    default:
        return;
    }
    if (QVDBConfigManager* db = store())
        db->LCDSettingsChangedByUser(&run->device);
    ++run->step;
    if (run->step == 6) {
        if (run->done)
            run->done();
        return;
    }
    QTimer::singleShot(pauseMs, mProxy.get(), [this, run] { identifyStep(run); });
}

std::optional<QVClientInformation> QVSystemPrefUIController::findClient(const QString& name, const QString& path)
{
    if (name.isEmpty() || path.isEmpty())
        return std::nullopt;
    for (const QVClientInformation& client : clients())
        if (client.GetFriendlyName() == name && client.GetPath() == path)
            return client;
    return std::nullopt;
}

void QVSystemPrefUIController::startApplet(const QString& name, const QString& path)
{
    if (path.isEmpty())
        return;
    // Only an applet Vistrel knows under this name and path, or one of the
    // applets installed in the applet folders, is started.
    bool known = findClient(name, path).has_value();
    if (!known) {
        const QString folder = platform::Places::appletFolder();
        const QString canonical = QFileInfo(path).canonicalFilePath();
        for (const QString& candidate : GetAppletsAtPath(folder) + GetAppletsAtPath(folder + QStringLiteral("/Color Only")))
            known = known || (!canonical.isEmpty() && QFileInfo(candidate).canonicalFilePath() == canonical);
    }
    if (!known) {
        qWarning("Vistrel: not starting \"%s\", which is no known applet", qPrintable(path));
        return;
    }
    LaunchApplet(path);
}

void QVSystemPrefUIController::ConfigureApplet(const QString& name, const QString& path)
{
    std::optional<QVClientInformation> client = findClient(name, path);
    if (client && store())
        store()->ClientConfigurationRequestedByUser(&*client);
}

void QVSystemPrefUIController::DeleteApplet(const QString& name, const QString& path)
{
    const std::optional<QVClientInformation> client = findClient(name, path);
    if (client && store())
        store()->RemoveClientFromDatabase(&*client);
}

uint32_t QVSystemPrefUIController::deviceCapabilities(int deviceId)
{
    QVDeviceManager* devices = QVDeviceManager::GetDeviceManager();
    if (!devices)
        return 3;
    // 1 monochrome, 2 colour; nothing for an id no device has.
    const std::optional<QVDeviceManager::DeviceFacts> device = devices->GetDeviceFacts(static_cast<uint32_t>(deviceId));
    if (!device)
        return 0;
    return device->lcdType == QVLCDKind::kColor ? 2 : 1;
}

QList<QVariantMap> QVSystemPrefUIController::GetClientDevicePermission(const QVClientInformation& client)
{
    QList<QVariantMap> states;
    if (!store())
        return states;
    std::vector<LCDDBClientDevicePermission> entries;
    store()->GetCopyOfCurrentListOfClientDevicePermissions(entries);
    const auto entry = std::find_if(entries.begin(), entries.end(), [&](const LCDDBClientDevicePermission& held) {
        return held.friendlyName == client.GetFriendlyName() && held.path == client.GetPath();
    });
    if (entry == entries.end())
        return states;
    const std::vector<LCDDBActiveDeviceSetting> attached = attachedDevices();
    for (const LCDDBDevicePermission& permission : entry->permissions) {
        const auto device = std::find_if(attached.begin(), attached.end(), [&](const LCDDBActiveDeviceSetting& held) {
            return held.deviceId == permission.deviceId;
        });
        if (device == attached.end())
            continue;
        QString state;
        if ((client.GetActualDeviceCapabilities() & deviceCapabilities(permission.deviceId)) == 0)
            state = QStringLiteral("-1");
        else
            state = permission.permission == LCDDBDevicePermission::kAllowed ? QStringLiteral("1") : QStringLiteral("0");
        states.append({{kDeviceState, state},
                       {kDeviceId, permission.deviceId},
                       {kFamilyName, RecordText(device->settings.name)}});
    }
    return states;
}

QVariantMap QVSystemPrefUIController::AppletInfoFor(const QString& name, const QString& path)
{
    const std::optional<QVClientInformation> client = findClient(name, path);
    if (!client)
        return {};
    QVariantMap dictionary;
    client->GetYourFormatedDescription(dictionary);
    dictionary.insert(kRunningOnList, QVariant::fromValue(GetClientDevicePermission(*client)));
    return dictionary;
}

QList<QVariantMap> QVSystemPrefUIController::AppletsListRunningOnDevice(int deviceId)
{
    // A device id that matches no device shows no applet.
    const uint32_t capabilities = deviceCapabilities(deviceId);
    QList<QVariantMap> list;
    for (const QVClientInformation& client : clients()) {
        if ((client.GetActualDeviceCapabilities() & capabilities) == 0)
            continue;
        list.append(AppletInfoFor(client.GetFriendlyName(), client.GetPath()));
    }
    return list;
}

QList<QVariantMap> QVSystemPrefUIController::AppletsListRunningOnAllDevices()
{
    QList<QVariantMap> list;
    for (const QVClientInformation& client : clients())
        list.append(AppletInfoFor(client.GetFriendlyName(), client.GetPath()));
    return list;
}

void QVSystemPrefUIController::AppletInfoUpdated(const QVariantMap& applet)
{
    if (applet.isEmpty() || !store())
        return;
    const QString name = applet.value(kFriendlyName).toString();
    const QString path = applet.value(kPath).toString();
    std::optional<QVClientInformation> client = findClient(name, path);
    if (!client)
        return;
    auto number = [&applet](const char* key) { return IntegerValue(applet.value(QString::fromLatin1(key))); };
    client->SetMethodOfStart(number("MethodOfStart"));
    client->SetAutoStartItState(static_cast<signed char>(number("AutoStartIt")));
    client->SetEnableState(static_cast<signed char>(number("Enabled")));
    client->SetCanLockLCDState(static_cast<signed char>(number("CanLockLCD")));

    const QList<QVariantMap> stored = GetClientDevicePermission(*client);
    if (!stored.isEmpty() && applet.contains(kRunningOnList)) {
        const QList<QVariantMap> sent = DictionaryList(applet.value(kRunningOnList));
        for (const QVariantMap& state : stored) {
            const int deviceId = state.value(kDeviceId).toInt();
            const auto entry = std::find_if(sent.begin(), sent.end(), [&](const QVariantMap& candidate) {
                return IntegerValue(candidate.value(kDeviceId)) == deviceId;
            });
            if (entry != sent.end())
                AppletDevicePermissionChanged(name, path, deviceId, IntegerValue(entry->value(kDeviceState)),
                                              static_cast<uint32_t>(IntegerValue(entry->value(kFamilyId))));
        }
    }
    store()->ClientInformationChangedByUser(*client);
    store()->SaveDataBase();
}

void QVSystemPrefUIController::AppletClientDevPermissionChanged(const QVariantMap& applet)
{
    AppletInfoUpdated(applet);
}

void QVSystemPrefUIController::AppletDevicePermissionChanged(const QString& name, const QString& path, int deviceId,
                                                             int state, uint32_t family)
{
    std::optional<QVClientInformation> client = findClient(name, path);
    if (!client)
        return;
    SetClientDevicePermission(*client, deviceId, state, family);
    store()->ClientInformationChangedByUser(*client);
}

void QVSystemPrefUIController::SetClientDevicePermission(QVClientInformation& client, int deviceId, int state,
                                                         uint32_t family)
{
    const int32_t value = state == 1 ? LCDDBDevicePermission::kAllowed : LCDDBDevicePermission::kRefused;
    LCDDBDevicePermission permission {family, deviceId, value, {}};
    LCDDBClientDevicePermission entry;
    if (store()->GetClientDevicePermissions(&client, entry) == QVDBConfigManager::kResultSuccess) {
        for (const LCDDBDevicePermission& held : entry.permissions) {
            if (held.deviceId == deviceId) {
                permission = held;
                permission.permission = value;
                break;
            }
        }
    }
    store()->ClientDevicePermissionUpdatedByUser(&client, &permission);
}

void QVSystemPrefUIController::ShowVistrelInSystemMenu(bool show)
{
    if (store())
        store()->ShowVistrelInSystemMenu(show ? 1 : 0);
}

void QVSystemPrefUIController::ShowPreferenceForNewDevices(bool show)
{
    if (store())
        store()->ShowPreferenceForNewDevices(show ? 1 : 0);
}

void QVSystemPrefUIController::ShowDeviceConnectionAlerts(bool show)
{
    if (store())
        store()->ShowDeviceConnectionAlerts(show ? 1 : 0);
}

signed char QVSystemPrefUIController::GetVistrelInSystemMenuFlag()
{
    return store() ? store()->GetVistrelInSystemMenuFlag() : 0;
}

signed char QVSystemPrefUIController::GetPreferenceForNewDevicesFlag()
{
    return store() ? store()->GetPreferenceForNewDevicesFlag() : 0;
}

signed char QVSystemPrefUIController::GetDeviceConnectionAlertsFlag()
{
    return store() ? store()->GetDeviceConnectionAlertsFlag() : 0;
}

QVariantMap QVSystemPrefUIController::GeneralTabInfo()
{
    return {{QStringLiteral("SystemMenuIcon"), QString::number(GetVistrelInSystemMenuFlag())},
            {QStringLiteral("DeviceConnectionPreference"), QString::number(GetPreferenceForNewDevicesFlag())},
            {QStringLiteral("DeviceConnectionAlerts"), QString::number(GetDeviceConnectionAlertsFlag())}};
}

int QVSystemPrefUIController::CompletionRoutine(int32_t category, int32_t code, intptr_t, void* data)
{
    if (category != Store::kCategory || !data || !mProxy)
        return 1;
    switch (code) {
    case Store::kClientRecorded: {
        const auto* client = static_cast<const QVClientInformation*>(data);
        mProxy->addedApplet(client->GetFriendlyName(), client->GetPath());
        break;
    }
    case Store::kClientConnectionClosed: {
        const auto* client = static_cast<const QVClientInformation*>(data);
        mProxy->removedApplet(client->GetFriendlyName(), client->GetPath());
        break;
    }
    case Store::kSettingsChangedWithSoftButtons:
        mProxy->deviceSettingsUpdatedForDevice(static_cast<const LCDDBActiveDeviceSetting*>(data)->deviceId);
        break;
    case Store::kDeviceArrivalRecorded:
        mProxy->newDeviceConnectedWithDeviceId(static_cast<const LCDDBActiveDeviceSetting*>(data)->deviceId);
        break;
    case Store::kDeviceRemovalRecorded:
        mProxy->deviceDisconnectedWithDeviceId(static_cast<const LCDDBActiveDeviceSetting*>(data)->deviceId);
        break;
    default:
        break;
    }
    return 1;
}
