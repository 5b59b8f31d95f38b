/*
 * Answers the settings program's requests by turning the store's device and applet records into
 * string-keyed dictionaries, and dictionaries back into records. Requests come in through the
 * proxy; each reads a fresh list from the store, and a change is made on a copy that then goes
 * back through one of the store's own calls, so editing a copy alone changes nothing. Store events
 * travel the other way: CompletionRoutine passes them to the proxy, which tells the subscribers.
 * The state kept between calls is the proxy, made by Init, and the blinks in progress, one per
 * device id.
 */
#include "UIController/SystemPref/QVSystemPrefUIController.h"

#include "DBConfigManager/QVAppletLauncher.h"
#include "DBConfigManager/QVDBConfigManager.h"
#include "EventBus/QVEventCodes.h"
#include "Server/QVDeviceManager.h"
#include "Server/QVResults.h"
#include "UIController/SystemPref/QVPUIProxy.h"
#include "platform/Places.h"
#include "platform/desktop/ApplicationTerminationWatcher.h"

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

// These keys are shared with the settings program. Many are both written into replies and read
// back from requests, so a spelling changed on one side alone makes the value look absent. Case
// counts too: "deviceState" begins with a small letter.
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
const QString kPrefFriendlyName = QStringLiteral("StrFriendlyName");
const QString kPath = QStringLiteral("StrPath");

// What the setting pages offer: a level of -1 is one the device has no
// control for; the switching algorithms are manual, automatic and smart; the
// switch time is 1 to 20 seconds.
constexpr int kNoControl = -1;
constexpr int kFirstAlgorithm = 1;
constexpr int kLastAlgorithm = 3;
constexpr int kShortestDelay = 1;
constexpr int kLongestDelay = 20;

// Can be null, so callers test it before use or rely on a record that only a store could have
// supplied.
QVDBConfigManager* store()
{
    return QVDBConfigManager::GetDataBase();
}

// Drops the fraction towards zero, so 74.9 gives 74 and the -1 of a missing control stays -1.
// Infinities and NaN give 0.
int truncated(float value)
{
    if (!std::isfinite(value))
        return 0;
    // The clamp is done in double because double holds both int limits exactly; float would round
    // 2147483647 up to 2147483648, and converting that to int is undefined.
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

// The family name is added here and not in insertSettings because the defaults dictionary must
// show the device's own name, not one from the defaults record.
QVariantMap deviceDictionary(const LCDDBActiveDeviceSetting& device)
{
    QVariantMap dictionary;
    dictionary.insert(kDeviceId, device.deviceId);
    dictionary.insert(kArrival, device.arrivalNumber);
    insertSettings(dictionary, device.settings);
    dictionary.insert(kFamilyName, RecordText(device.settings.name));
    return dictionary;
}

// An empty list means either no device or no store; callers treat both alike.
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
    int deviceId = 0;
    // Chosen once when the blink starts, so that the steps which restore touch the same settings
    // as the steps which blinked.
    bool brightnessPath = false;
    // The blinking settings' values before the blink.
    float brightness = 0;
    float contrast = 0;
    uint32_t invert = 0;
    // The step to be done next: 0 to 3 blink, 4 and 5 restore, and 6 means finished.
    int step = 0;
    // Every caller waiting for the blink's end.
    std::vector<std::function<void()>> done;
};

QVSystemPrefUIController::QVSystemPrefUIController() = default;

QVSystemPrefUIController::~QVSystemPrefUIController()
{
    // The destructor's body runs before the members are destroyed, so listening ends while mProxy,
    // which CompletionRoutine uses, still exists.
    StopListening();
}

void QVSystemPrefUIController::Init(const QDBusConnection& bus)
{
    // Replies carry lists of dictionaries, a type Qt can put on the bus only once it is
    // registered, so this comes before the object is published.
    qDBusRegisterMetaType<QList<QVariantMap>>();
    mProxy = std::make_unique<QVPUIProxy>(bus);
    // The controller is set before awakeFromNib publishes the object, so that no request can reach
    // a proxy without one.
    mProxy->setObserver(this);
    mProxy->awakeFromNib();
}

void QVSystemPrefUIController::GoDown()
{
    if (mProxy)
        mProxy->goDown();
}

// Reduces whatever type arrived to an int. Text is read as decimal, so " 12 " gives 12 while "1.5"
// and "abc" give 0, and "9999999999" is held to 2147483647. An invalid variant, which is what a
// missing key yields, also gives 0; a caller that must tell a missing key from a real 0 has to
// check for the key first.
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
        // Limiting to a billion either way first means an infinity becomes that limit instead of
        // 0. The step through float keeps about seven digits: 16777217.0 comes out as 16777216.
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
        // A variant nested inside the dictionary's own variant is unwrapped, repeatedly if need
        // be, until a plain value is found.
        if (value.canConvert<QDBusVariant>())
            return IntegerValue(value.value<QDBusVariant>().variant());
        return 0;
    }
}

// Accepts a list of dictionaries in the forms it can take after the bus: still marshalled as
// "aa{sv}" or "av", already converted, or a list of variants. Any other value gives an empty list,
// and elements that are no dictionary are left out, so the result can be shorter than what was
// sent.
QList<QVariantMap> QVSystemPrefUIController::DictionaryList(const QVariant& value)
{
    QList<QVariantMap> list;
    auto addDictionary = [&list](const QVariant& element) {
        if (element.typeId() == QMetaType::QVariantMap) {
            list.append(element.toMap());
        } else if (element.canConvert<QDBusArgument>()) {
            const QDBusArgument argument = element.value<QDBusArgument>();
            // The signature is checked first because qdbus_cast returns a value either way and
            // gives no sign of a mismatch.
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

void QVSystemPrefUIController::ApplyDictionaryToSettings(const QVariantMap& device, DBLCDSettings& settings)
{
    // Only the keys the dictionary carries; a value outside what the setting
    // pages offer is refused (clamped for the levels and the switch time).
    auto carried = [&device](const QString& key, auto apply) {
        // The check for the key matters: a missing one would read as 0 and, for example, switch
        // the alerts off.
        if (device.contains(key))
            apply(IntegerValue(device.value(key)));
    };
    auto text = [&device](const QString& key, char (&field)[256]) {
        // A missing key gives an invalid variant, which is no string either, so the held text
        // stays in that case too.
        if (device.value(key).typeId() == QMetaType::QString)
            SetRecordText(field, device.value(key).toString());
    };
    text(kFamilyName, settings.name);
    text(kManualModeApplet, settings.manualModeApplet);
    // The ranges are taken before the levels because each level is clamped to the range held at
    // that moment. With a held range of 100, a dictionary carrying range 50 and brightness 80 ends
    // with brightness 50; in the other order it would keep 80. A range below -1 is ignored.
    carried(kBrightnessRange, [&](int range) { if (range >= kNoControl) settings.brightnessRange = float(range); });
    carried(kContrastRange, [&](int range) { if (range >= kNoControl) settings.contrastRange = float(range); });
    // A level the device has no control for stays so.
    auto level = [](float& held, float range, int value) {
        // The inner max keeps the upper limit from falling below 0, as std::clamp needs its limits
        // in order. With range 100, a value of 300 becomes 100 and -5 becomes 0; with range -1 the
        // only level left is 0.
        if (held != kNoControl)
            held = float(std::clamp(value, 0, std::max(truncated(range), 0)));
    };
    carried(kBrightness, [&](int value) { level(settings.brightness, settings.brightnessRange, value); });
    carried(kContrast, [&](int value) { level(settings.contrast, settings.contrastRange, value); });
    // A device marked as unable to invert keeps that mark whatever is sent; otherwise only 0 and 1
    // are taken, and a 2 leaves the setting as it was.
    carried(kInvert, [&](int value) {
        if (settings.invertLCDColor != DBLCDSettings::kCannotInvert && (value == 0 || value == 1))
            settings.invertLCDColor = uint32_t(value);
    });
    carried(kQuickSwitch, [&](int value) { if (value == 0 || value == 1) settings.quickSwitch = uint32_t(value); });
    carried(kAlerts, [&](int value) { if (value == 0 || value == 1) settings.alerts = uint32_t(value); });
    carried(kAlgorithm, [&](int value) {
        if (value >= kFirstAlgorithm && value <= kLastAlgorithm)
            settings.algorithm = uint32_t(value);
    });
    // Unlike the algorithm, where 4 is ignored, a switch time out of range is moved to the nearest
    // limit: 0 becomes 1 and 45 becomes 20.
    carried(kDelay, [&](int value) { settings.delay = uint32_t(std::clamp(value, kShortestDelay, kLongestDelay)); });
}

// The result is a copy. Changes to it count only once it is handed to LCDSettingsChangedByUser.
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

// An id that no attached device has gives an empty dictionary, not an error.
QVariantMap QVSystemPrefUIController::DeviceSettingsForDevice(int deviceId)
{
    const std::optional<LCDDBActiveDeviceSetting> device = GetDeviceSettingsUsingDeviceId(deviceId);
    return device ? deviceDictionary(*device) : QVariantMap();
}

// Takes a partial dictionary: it needs the device id and whatever keys are to change. Changes for
// a device that is no longer attached are dropped without notice.
void QVSystemPrefUIController::deviceSettingsChanged(const QVariantMap& device)
{
    if (device.isEmpty() || !store())
        return;
    // The attached device's own record, with what the dictionary carries.
    std::optional<LCDDBActiveDeviceSetting> record = GetDeviceSettingsUsingDeviceId(IntegerValue(device.value(kDeviceId)));
    if (!record)
        return;
    ApplyDictionaryToSettings(device, record->settings);
    store()->LCDSettingsChangedByUser(&*record);
}

// More than a query: it also applies the family's defaults to the device before returning them.
// For an id that no device has, the lookup uses a blank record and nothing is applied.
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
    // The defaults go through the same checks as a user's change, so a brightness the device has
    // no control for stays -1. The dictionary returned holds the defaults as looked up, which can
    // differ from what the device ends up with.
    deviceSettingsChanged(dictionary);
    return dictionary;
}

// Blinks the device so that the user can tell which one it is. The callback runs when the blink
// ends, or before this returns if there is nothing to blink; it may be empty.
void QVSystemPrefUIController::IdentifyDevice(int deviceId, std::function<void()> done)
{
    // A blink already on joins the caller to it.
    if (const auto running = mIdentifyRuns.find(deviceId); running != mIdentifyRuns.end()) {
        if (done)
            running->second->done.push_back(std::move(done));
        return;
    }
    const std::optional<LCDDBActiveDeviceSetting> device = GetDeviceSettingsUsingDeviceId(deviceId);
    // The range must exceed 1 because the lit level is the range less one: with a range of 1 lit
    // and dark would both be 0. Failing that, an inversion state of 0 or 1 can be flipped instead.
    const bool blinks = device && store()
        && (device->settings.brightnessRange > 1.0f || device->settings.invertLCDColor <= 1);
    if (!blinks) {
        if (done)
            done();
        return;
    }
    auto run = std::make_shared<IdentifyRun>();
    run->deviceId = deviceId;
    run->brightnessPath = device->settings.brightnessRange > 1.0f;
    // The former values are kept here because every later step reads the record afresh and finds
    // the blinking values in it.
    run->brightness = device->settings.brightness;
    run->contrast = device->settings.contrast;
    run->invert = device->settings.invertLCDColor;
    if (done)
        run->done.push_back(std::move(done));
    // The run is entered before its first step, so that a further request for this device joins it
    // and finishIdentify has an entry to erase.
    mIdentifyRuns.emplace(deviceId, run);
    identifyStep(run);
}

// Each step hands the device's record as it is now, with only the blinking
// settings changed, to the store (which saves it and has the device apply
// it) and waits on a main-thread timer for the next; the blink is four
// steps, then the former values of those settings twice. Whatever else
// changes meanwhile stays.
void QVSystemPrefUIController::identifyStep(const std::shared_ptr<IdentifyRun>& run)
{
    std::optional<LCDDBActiveDeviceSetting> device = GetDeviceSettingsUsingDeviceId(run->deviceId);
    // A device that goes away during the blink ends the run early. There is no record left to
    // restore, but the waiting callers are still told.
    if (!device || !store() || run->step >= 6) {
        finishIdentify(run);
        return;
    }
    DBLCDSettings& settings = device->settings;
    const bool lit = run->step == 0 || run->step == 2;
    const bool restore = run->step >= 4;
    // With brightness the pauses are 10, 100, 10, 100 and 100 ms, about 320 ms in all; with
    // inversion they are five times 100 ms. The sixth step has no pause after it.
    int pauseMs = 100;
    if (run->brightnessPath) {
        if (restore) {
            settings.brightness = run->brightness;
            settings.contrast = run->contrast;
        } else {
            // For a range of 256 the lit steps use 255 and the dark ones 0. Only the record's copy
            // is changed until the store gets it below.
            settings.brightness = lit ? settings.brightnessRange - 1 : 0;
            settings.contrast = lit ? settings.contrastRange - 1 : 0;
            pauseMs = lit ? 10 : 100;
        }
    } else {
        // The lit steps show the opposite of the former state, 0 for 1 and 1 for 0; the dark steps
        // already put the former state back.
        const uint32_t inverted = run->invert == 1 ? 0 : 1;
        settings.invertLCDColor = restore || !lit ? run->invert : inverted;
    }
    store()->LCDSettingsChangedByUser(&*device);
    if (++run->step == 6) {
        finishIdentify(run);
        return;
    }
    // The proxy is the timer's context object, so a pending step is dropped when the proxy is
    // destroyed along with this controller and cannot run on a dead one. The captured pointer
    // keeps the run alive between steps.
    QTimer::singleShot(pauseMs, mProxy.get(), [this, run] { identifyStep(run); });
}

void QVSystemPrefUIController::finishIdentify(const std::shared_ptr<IdentifyRun>& run)
{
    // Erased before the callbacks run, so that a callback asking for another blink of this device
    // starts a new run and does not join the finished one. The caller's own pointer keeps the run
    // valid here.
    mIdentifyRuns.erase(run->deviceId);
    for (const std::function<void()>& done : run->done)
        done();
}

// Name and path must both match, since either alone could fit more than one applet. An empty name
// or path matches nothing. The result is a copy.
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
    // Only an applet installed in the applet folders is started, or one
    // whose recorded path was its own executable when it connected: a path
    // an applet only named in its Connect is no proof of what it is.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    // The canonical path is empty when the file does not exist, so a missing applet stops here.
    if (canonical.isEmpty())
        return;
    const QString folder = platform::Places::appletFolder();
    // Applets are looked for in the applet folder and its "Color Only" subfolder.
    const QStringList installed = GetAppletsAtPath(folder) + GetAppletsAtPath(folder + QStringLiteral("/Color Only"));
    const std::optional<QVClientInformation> recorded = findClient(name, path);
    const bool known = (recorded && recorded->GetPathIsPeersExecutable())
        || std::any_of(installed.begin(), installed.end(), [&canonical](const QString& candidate) {
               // Both sides are compared with links resolved, so a link in the applet folder that
               // leads to this file counts as installed.
               return QFileInfo(candidate).canonicalFilePath() == canonical;
           });
    if (!known) {
        qWarning("Vistrel: not starting \"%s\", which is no installed applet", qPrintable(path));
        return;
    }
    // Started once: never again while a process of it runs.
    if (!platform::ApplicationTerminationWatcher::processesRunning(canonical).empty())
        return;
    // The resolved path is launched, not the one sent, so what starts is the file the checks above
    // were made on.
    LaunchApplet(canonical);
}

void QVSystemPrefUIController::ConfigureApplet(const QString& name, const QString& path)
{
    std::optional<QVClientInformation> client = findClient(name, path);
    if (client && store())
        store()->ClientConfigurationRequestedByUser(&*client);
}

// Asks the store to drop the applet's record. An applet that is not on record is passed over
// without an error.
void QVSystemPrefUIController::DeleteApplet(const QString& name, const QString& path)
{
    const std::optional<QVClientInformation> client = findClient(name, path);
    if (client && store())
        store()->RemoveClientFromDatabase(&*client);
}

// The result is a set of bits to be matched against an applet's own: an applet with 3 fits either
// kind of device, while one with 1 has no bit in common with a colour device's 2.
uint32_t QVSystemPrefUIController::deviceCapabilities(int deviceId)
{
    QVDeviceManager* devices = QVDeviceManager::GetDeviceManager();
    // With no device manager to ask, both bits are set, so that no applet is left out for want of
    // an answer.
    if (!devices)
        return 3;
    // 1 monochrome, 2 colour; nothing for an id no device has.
    const std::optional<QVDeviceManager::DeviceFacts> device = devices->GetDeviceFacts(static_cast<uint32_t>(deviceId));
    if (!device)
        return 0;
    return device->lcdType == QVLCDKind::kColor ? 2 : 1;
}

// Joins the applet's stored permissions with the attached devices. Permissions for devices now
// detached are skipped, so the list can be shorter than the stored one, and it is empty when the
// store has no entry for the applet.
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
        // Capability comes before permission: a monochrome-only applet shows "-1" for a colour
        // device even if it is allowed there. Otherwise "1" is allowed and "0" refused. The states
        // are text, which IntegerValue turns back into numbers when they return.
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

// An applet not on record gives an empty dictionary.
QVariantMap QVSystemPrefUIController::AppletInfoFor(const QString& name, const QString& path)
{
    const std::optional<QVClientInformation> client = findClient(name, path);
    if (!client)
        return {};
    QVariantMap dictionary;
    client->GetYourFormatedDescription(dictionary);
    // Inserted after the client's own description, so this list replaces any entry under the same
    // key. It can travel inside the dictionary because Init registered its type.
    dictionary.insert(kRunningOnList, QVariant::fromValue(GetClientDevicePermission(*client)));
    return dictionary;
}

// Chooses applets by what they can show, not by permission: one refused on this device is still
// listed, with state "0" in its list.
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

// Name and path serve to find the record, so neither can be changed through this call.
void QVSystemPrefUIController::AppletInfoUpdated(const QVariantMap& applet)
{
    if (applet.isEmpty() || !store())
        return;
    const QString name = applet.value(kPrefFriendlyName).toString();
    const QString path = applet.value(kPath).toString();
    std::optional<QVClientInformation> client = findClient(name, path);
    if (!client)
        return;
    // A missing key is not skipped here, as it is for device settings, but read as 0. The
    // dictionary must therefore carry all four values below, or those left out are set to 0.
    auto number = [&applet](const char* key) { return IntegerValue(applet.value(QString::fromLatin1(key))); };
    client->SetMethodOfStart(number("MethodOfStart"));
    client->SetAutoStartItState(static_cast<signed char>(number("AutoStartIt")));
    client->SetEnableState(static_cast<signed char>(number("Enabled")));
    client->SetCanLockLCDState(static_cast<signed char>(number("CanLockLCD")));

    // The stored list leads: a device the dictionary names but the store has no permission for, or
    // that is not attached, is ignored.
    const QList<QVariantMap> stored = GetClientDevicePermission(*client);
    if (!stored.isEmpty() && applet.contains(kRunningOnList)) {
        const QList<QVariantMap> sent = DictionaryList(applet.value(kRunningOnList));
        for (const QVariantMap& state : stored) {
            const int deviceId = state.value(kDeviceId).toInt();
            const auto entry = std::find_if(sent.begin(), sent.end(), [&](const QVariantMap& candidate) {
                return IntegerValue(candidate.value(kDeviceId)) == deviceId;
            });
            // A state of "-1" sent back unchanged arrives as -1 and is stored as refused, just
            // like 0.
            if (entry != sent.end())
                AppletDevicePermissionChanged(name, path, deviceId, IntegerValue(entry->value(kDeviceState)),
                                              static_cast<uint32_t>(IntegerValue(entry->value(kFamilyId))));
        }
    }
    // The permission changes above each hand over a record read from the store, without the new
    // start and enable values; this call is the one that brings them. Saving comes last so that it
    // covers everything.
    store()->ClientInformationChangedByUser(*client);
    store()->SaveDataBase();
}

void QVSystemPrefUIController::AppletClientDevPermissionChanged(const QVariantMap& applet)
{
    // A permission change comes as a full applet dictionary, so the start and enable values in it
    // are applied as well.
    AppletInfoUpdated(applet);
}

void QVSystemPrefUIController::AppletDevicePermissionChanged(const QString& name, const QString& path, int deviceId,
                                                             int state, uint32_t family)
{
    // There is no separate test for the store: a client can be found only if there is one, and
    // SetClientDevicePermission relies on that too.
    std::optional<QVClientInformation> client = findClient(name, path);
    if (!client)
        return;
    SetClientDevicePermission(*client, deviceId, state, family);
    store()->ClientInformationChangedByUser(*client);
}

void QVSystemPrefUIController::SetClientDevicePermission(QVClientInformation& client, int deviceId, int state,
                                                         uint32_t family)
{
    // Only 1 allows; every other state refuses.
    const int32_t value = state == 1 ? LCDDBDevicePermission::kAllowed : LCDDBDevicePermission::kRefused;
    LCDDBDevicePermission permission {family, deviceId, value, {}};
    LCDDBClientDevicePermission entry;
    // A permission already held for the device is reused with just its value replaced, so its
    // family stays as stored. The family passed in counts only when none is held.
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

// Without a store this flag, like the two after it, reads as 0.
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
    // The flags go out as decimal text. QString::number takes a signed char as an int, so 1
    // becomes "1" and not the character with code 1.
    return {{QStringLiteral("SystemMenuIcon"), QString::number(GetVistrelInSystemMenuFlag())},
            {QStringLiteral("DeviceConnectionPreference"), QString::number(GetPreferenceForNewDevicesFlag())},
            {QStringLiteral("DeviceConnectionAlerts"), QString::number(GetDeviceConnectionAlertsFlag())}};
}

int QVSystemPrefUIController::CompletionRoutine(int32_t category, int32_t code, intptr_t, void* data)
{
    // Events that come before Init has made the proxy are ignored. The result is 1 on every path.
    if (category != Store::kCategory || !data || !mProxy)
        return 1;
    // The code decides what data points to: a client record for the two client events, a device
    // record for the other three. The casts are unchecked, so a new case must use the type its
    // event is sent with.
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
