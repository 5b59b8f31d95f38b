#pragma once

#include "DBConfigManager/IAppletSessionRecord.h"
#include "DBConfigManager/QVDBRecords.h"
#include "EventBus/QVListener.h"
#include "EventBus/QVNotifier.h"
#include "Server/QVClientInformation.h"
#include "Threads/QVMutex.h"
#include "Threads/QVRunInOtherThread.h"

#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

class QTimer;
class QVThreadToRunIn;

// Vistrel's persistent store: the file QVLCDDB.plist in the preferences
// folder holds the general settings, the applets Vistrel knows with their
// per-device permissions, a default LCD setting per device family and the
// settings of every device ever attached. The store keeps the same data in
// memory under one recursive mutex, listens to the applet manager and the
// device manager and announces its changes in event category 96.
//
// A change is written a moment later, on the main thread, in one save with
// every other change made meanwhile: applets that connect together cost one
// rewrite of the file, not one each. Pending changes are written when the
// store is destroyed, which is at quit. Without an application object (no
// event loop to save from) every change is written at once.
//
// Every operation runs on its caller's thread; the store is made and
// destroyed on the main thread. Events go out after the mutex is released,
// except 96/0x710 when a save creates an applet's permission entry: that one
// is sent with the mutex held. Event data lives on the sender's side and is
// valid only during the call.
class QVDBConfigManager : public QVNotifier, public QVListener, public QVRunInOtherThread {
public:
    static constexpr int kResultSuccess = 1;
    static constexpr int kResultFailed = static_cast<int>(0x80000001);
    static constexpr int kResultNoPermissionEntry = static_cast<int>(0x80000002);
    static constexpr int kResultWriteFailed = static_cast<int>(0x80000012);
    static constexpr int kResultNotLoaded = static_cast<int>(0x80000020);
    static constexpr int kFileVersion = 30;

    static QVDBConfigManager* StartDataBase(QVThreadToRunIn* thread);
    static QVDBConfigManager* GetDataBase();
    static void DestroyDataBaseManager();

    ~QVDBConfigManager() override;

    // Listens to both managers (either may be null) and loads the file; a
    // device manager that is also a listener receives the settings chosen
    // for each arriving device. 1, 0x80000001 or 0x80000020.
    int Init(QVNotifier* appletManager, QVNotifier* deviceManager);
    // Loads the file at `path` and makes it the file in use: 1, or
    // 0x80000020 when its version is missing, refused as newer, or the file
    // cannot be read (that file is then moved aside).
    int LoadDataBase(const QString& path);
    // How long after a change its save follows.
    static constexpr std::chrono::milliseconds kSaveDelay {100};

    // Writes the whole file from memory now, with any change still pending:
    // 1, or 0x80000012 when the file could not be written (it is then left
    // as it was).
    int SaveDataBase();
    // Whether a change is not yet written (its save is still to come).
    bool IsSavePending() const;
    // Replaces the file by one holding only the general defaults.
    void ResetDBFile();

    QString GetFilePath() const;

    // General settings; each change is saved (see above).
    void ShowDeviceConnectionAlerts(signed char show);
    void ShowPreferenceForNewDevices(signed char show);
    void ShowVistrelInSystemMenu(signed char show);
    signed char GetDeviceConnectionAlertsFlag();
    signed char GetPreferenceForNewDevicesFlag();
    signed char GetVistrelInSystemMenuFlag();
    void PostSystemMenuNotification(signed char show);

    int CompletionRoutine(int32_t category, int32_t code, intptr_t value, void* data) override;
    void OtherThreadIsRunningRoutine(QVWorkItem) override {}

    // Devices.
    int HandleDeviceArrival(LCDDBActiveDeviceSetting* device);
    int HandleDeviceRemoval(LCDDBActiveDeviceSetting* device);
    int LCDSettingsChangedByLCDSoftButtons(int deviceId, const DBLCDSettings* settings);
    int LCDSettingsChangedByUser(const LCDDBActiveDeviceSetting* device);
    int GetCopyOfLCDSettings(uint32_t deviceId, DBLCDSettings* settings);
    int GetDefaultDeviceFamilySettings(uint32_t family, DBLCDSettings* settings);
    int GetCopyOfAllActiveDeviceSettings(std::vector<LCDDBActiveDeviceSetting>& devices);
    // One "LCDDeviceFamilies" entry per attached device; empty when none is.
    QVariantList GetCopyOfActiveDevices();
    int UpdateAllActiveDeviceSettings(const std::vector<LCDDBActiveDeviceSetting>& devices);
    void UpdateDefaultDeviceFamilySettingsOnUserChange(const LCDDBActiveDeviceSetting* device);

    // Applets.
    int HandleNewClientConnection(const IAppletSessionRecord* session);
    int HandleClientConnectionClosed(const QVClientInformation* client);
    int HandleClientPriorityChange(const QVClientInformation* client);
    int ClientInformationChangedByUser(QVClientInformation client);
    int ClientConfigurationRequestedByUser(QVClientInformation* client);
    int RemoveClientFromDatabase(const QVClientInformation* client);
    int ClientDevicePermissionUpdatedByUser(QVClientInformation* client, LCDDBDevicePermission* permission);
    int HandlePossibleClientDevPermissionChange(LCDDBDevicePermission* permission,
                                                const IAppletSessionRecord* session, signed char notify);
    int GetClientDevicePermissions(const QVClientInformation* client, LCDDBClientDevicePermission& entry);
    int GetCopyOfCurrentListOfClients(std::vector<QVClientInformation>& clients);
    int GetCopyOfCurrentListOfClientDevicePermissions(std::vector<LCDDBClientDevicePermission>& entries);

    // Launches return the paths they started, in order.
    QStringList LaunchAutoStartableAndDefaultClients();
    QStringList LaunchColorApplets();
    QStringList HandleSystemLanguageChangedScenario();

    bool IsFirstRun();
    bool HasSystemLanguageChanged();

protected:
    explicit QVDBConfigManager(QVThreadToRunIn* thread);

    // Guards every member below; recursive, since saving, loading and the
    // list operations call each other with it held.
    mutable QVMutex m_mutex;

private:
    enum class Origin { InUse, FormerLocation };

    int load(const QString& path, Origin origin);
    // Notes a change: its save follows kSaveDelay later on the main thread.
    void SaveSoon();
    void savePendingChanges();
    QVariantMap readForUpdate();
    bool writeRoot(const QVariantMap& root);
    QVariantMap generalDictionary() const;
    void postDeviceAlert(int type, const QString& name);

    // Devices.
    void LoadDefaultDeviceFamilySettings(const QVariantMap& root);
    QVariantList SaveDefaultDeviceFamilySettings() const;
    void LoadAllIndividualDeviceSettings(const QVariantMap& root);
    QVariantList SaveIndividualDeviceSettings() const;
    void UpdateDefaultDeviceFamilySettingsOnNewDevice(LCDDBActiveDeviceSetting* device);
    LCDDBDeviceSeenInDataBaseSetting* GetActiveDeviceSettings(const LCDDBActiveDeviceSetting& device);
    bool IsThisDeviceIsOLd(const LCDDBActiveDeviceSetting& device) const;
    void UpdateActiveDeviceSettings(LCDDBActiveDeviceSetting& device);
    bool addPermissionsForArrival(const LCDDBActiveDeviceSetting& device);

    // Applets.
    void LoadPersistantClientList(const QVariantMap& root);
    QVariantList saveClientApplications();
    QVClientInformation* findClient(const QVClientInformation& client);
    LCDDBClientDevicePermission* findPermissionEntry(const QVClientInformation& client);
    bool applyPermission(const QVClientInformation& client, const LCDDBDevicePermission& permission);
    QStringList launchApplets(const QStringList& paths);

    static std::atomic<QVDBConfigManager*> mDBManager;
    static QVThreadToRunIn* mThraedToRunIn;

    QVNotifier* m_appletManager = nullptr;
    uint8_t m_deviceConnectionAlerts = 0;
    uint8_t m_systemMenuIcon = 0;
    uint8_t m_deviceConnectionPreference = 0;
    uint8_t m_everColorDevice = 0;
    uint8_t m_firstRun = 0;
    QString m_systemLanguage;
    uint8_t m_languageChanged = 0;
    std::vector<LCDDBDeviceSeenInDataBaseSetting> m_devicesKnownAtStart;
    QString m_filePath;
    std::vector<QVClientInformation> m_clients;
    LCDDBActiveDeviceSetting m_lastUserChange {};
    std::vector<DBLCDSettings> m_familyDefaults;
    std::vector<LCDDBActiveDeviceSetting> m_activeDevices;
    std::vector<LCDDBDeviceSeenInDataBaseSetting> m_seenDevices;
    std::vector<LCDDBClientDevicePermission> m_clientPermissions;
    QVNotifier* m_deviceManager = nullptr;
    bool m_savePending = false;
    // Lives on the main thread and starts the delayed save there; without
    // an application object there is none.
    std::unique_ptr<QTimer> m_saveTimer;
};
