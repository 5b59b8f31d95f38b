#pragma once

#include "DBConfigManager/QVDBRecords.h"
#include "EventBus/QVListener.h"
#include "EventBus/QVNotifier.h"
#include "Server/QVClientInformation.h"

#include <QDBusConnection>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QVPUIProxy;

// Vistrel's side of the settings program: it answers the requests that
// reach the "Lodestar" service (QVPUIProxy), turning the configuration
// store's records into the dictionaries the settings program shows and back,
// and passes the store's device and applet events on to the subscriber.
// Everything runs on the main thread; every value comes from the store and
// the device manager at the moment of the request.
class QVSystemPrefUIController : public QVNotifier, public QVListener {
public:
    QVSystemPrefUIController();
    ~QVSystemPrefUIController() override;

    // Publishes the service on `bus`.
    void Init(const QDBusConnection& bus);
    // Tells the subscriber that Vistrel is going.
    void GoDown();
    QVPUIProxy* Proxy() const { return mProxy.get(); }

    QList<QVariantMap> DeviceList();
    // Empty when no attached device has the id.
    QVariantMap DeviceSettingsForDevice(int deviceId);
    void deviceSettingsChanged(const QVariantMap& device);
    QVariantMap DefaultsForDevice(int deviceId);
    // Blinks the device on main-thread timers; `done` runs when the device
    // has its former settings back (at once when no device has the id, or
    // when the device has neither brightness levels nor inversion to blink
    // with). A request while the device blinks joins that blink.
    void IdentifyDevice(int deviceId, std::function<void()> done);
    void startApplet(const QString& name, const QString& path);
    void ConfigureApplet(const QString& name, const QString& path);
    void DeleteApplet(const QString& name, const QString& path);
    QVariantMap AppletInfoFor(const QString& name, const QString& path);
    QList<QVariantMap> AppletsListRunningOnDevice(int deviceId);
    QList<QVariantMap> AppletsListRunningOnAllDevices();
    void AppletInfoUpdated(const QVariantMap& applet);
    void AppletClientDevPermissionChanged(const QVariantMap& applet);
    void ShowVistrelInSystemMenu(bool show);
    void ShowPreferenceForNewDevices(bool show);
    void ShowDeviceConnectionAlerts(bool show);
    signed char GetVistrelInSystemMenuFlag();
    signed char GetPreferenceForNewDevicesFlag();
    signed char GetDeviceConnectionAlertsFlag();
    QVariantMap GeneralTabInfo();

    // Store events (category 96), on the main thread: 0x701 and 0x702 carry
    // a QVClientInformation, 0x706 to 0x708 an LCDDBActiveDeviceSetting;
    // both stay the caller's.
    int CompletionRoutine(int32_t category, int32_t code, intptr_t value, void* data) override;

    // A value of a dictionary from the settings program as an integer:
    // numbers, or decimal strings; anything else is 0.
    static int IntegerValue(const QVariant& value);
    // The dictionaries of an array value ("RunningOnList"); empty when the
    // value is no such array.
    static QList<QVariantMap> DictionaryList(const QVariant& value);
    // Takes the keys a settings dictionary carries into `settings`, each only
    // within what the setting pages offer; the rest stays.
    static void ApplyDictionaryToSettings(const QVariantMap& device, DBLCDSettings& settings);

private:
    struct IdentifyRun;

    std::optional<LCDDBActiveDeviceSetting> GetDeviceSettingsUsingDeviceId(int deviceId);
    std::optional<QVClientInformation> findClient(const QString& name, const QString& path);
    QList<QVariantMap> GetClientDevicePermission(const QVClientInformation& client);
    void AppletDevicePermissionChanged(const QString& name, const QString& path, int deviceId, int state,
                                       uint32_t family);
    void SetClientDevicePermission(QVClientInformation& client, int deviceId, int state, uint32_t family);
    static uint32_t deviceCapabilities(int deviceId);
    void identifyStep(const std::shared_ptr<IdentifyRun>& run);
    void finishIdentify(const std::shared_ptr<IdentifyRun>& run);

    std::map<int, std::shared_ptr<IdentifyRun>> mIdentifyRuns;
    std::unique_ptr<QVPUIProxy> mProxy;
};
