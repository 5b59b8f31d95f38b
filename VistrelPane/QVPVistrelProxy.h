#pragma once

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>

class DistributedNotificationCenter;
class QDBusServiceWatcher;
class QVPMainController;

// The settings program's one link to Vistrel: a client of Vistrel's
// settings service ("Lodestar", com.quorvant.Lodestar.xml). Requests are
// blocking calls with a time-out; one that fails, times out or is made
// before a connection exists answers the request's empty value. The
// service's callbacks are signals addressed to this connection once it
// subscribed, passed on to the observer under the same names.
//
// "Vistrel is running" means its bus name has an owner; when it has none the
// proxy starts bin/Vistrel beside the program and connects 2 s after Vistrel
// announces itself ("VistrelLaunched").
class QVPVistrelProxy : public QObject {
    Q_OBJECT

public:
    static inline const QString kVistrelName = QStringLiteral("com.quorvant.Vistrel");
    static inline const QString kServiceName = QStringLiteral("com.quorvant.Lodestar");
    static inline const QString kObjectPath = QStringLiteral("/Lodestar");
    static inline const QString kInterface = QStringLiteral("com.quorvant.Lodestar");
    static inline const QString kLaunchedNotification = QStringLiteral("VistrelLaunched");
    static inline const QString kWillTerminateNotification = QStringLiteral("VistrelWillTerminate");
    static constexpr int kCallTimeoutMs = 5000;
    static constexpr int kConnectDelayMs = 2000;

    QVPVistrelProxy(QVPMainController* observer, const QDBusConnection& bus);
    ~QVPVistrelProxy() override;

    // The program started when Vistrel is not running: bin/Vistrel beside
    // this program unless set.
    void setVistrelProgram(const QString& path) { mVistrelProgram = path; }

    void establishConnection();
    bool isVistrelLaunched() const;
    void launchVistrel();
    bool unsubscribeFromServer();
    // Whether a connection was made (requests reach Vistrel).
    bool isConnected() const { return mConnected; }
    QVPMainController* observer() const { return mObserver; }

    // Requests.
    QList<QVariantMap> deviceList();
    QVariantMap deviceSettingsForDevice(int deviceId);
    void deviceSettingsChanged(const QVariantMap& settings);
    void identifyDevice(int deviceId);
    QVariantMap defaultsForDevice(int deviceId);
    void startApplet(const QString& name, const QString& path);
    void configureApplet(const QString& name, const QString& path);
    void deleteApplet(const QString& name, const QString& path);
    QVariantMap appletInfoFor(const QString& name, const QString& path);
    void appletInfoUpdated(const QVariantMap& applet);
    void appletClientDevPermissionChanged(const QVariantMap& applet);
    QList<QVariantMap> appletsListRunningOnDevice(int deviceId);
    QList<QVariantMap> appletsListRunningOnAllDevices();
    void showVistrelInSystemMenu(bool show);
    void showPreferenceForNewDevices(bool show);
    void showDeviceConnectionAlerts(bool show);
    QVariantMap generalSettings();

    // Values arriving over the bus in their plain Qt form: nested
    // dictionaries and arrays as QVariantMap and QVariantList.
    static QVariant plainValue(const QVariant& value);

public slots:
    // The service's callbacks.
    void deviceSettingsUpdatedForDevice(int deviceId);
    void newDeviceConnectedWithDeviceId(int deviceId);
    void deviceDisconnectedWithDeviceId(int deviceId);
    void addedApplet(const QString& name, const QString& path);
    void removedApplet(const QString& name, const QString& path);
    void startedApplet(const QString& name, const QString& path);
    void stoppedApplet(const QString& name, const QString& path);
    void appletInfoUpdatedFor(const QString& name, const QString& path);
    void vistrelWillTerminate();

private:
    void applicationDidLaunch();
    void applicationDidTerminate();
    void listenToCallbacks();
    // A blocking call; nullopt when there is no connection or the call failed.
    std::optional<QList<QVariant>> call(const QString& member, const QVariantList& arguments = {});
    void send(const QString& member, const QVariantList& arguments);
    QVariantMap mapResult(const QString& member, const QVariantList& arguments = {});
    QList<QVariantMap> listResult(const QString& member, const QVariantList& arguments = {});

    QVPMainController* mObserver;
    QDBusConnection mBus;
    std::unique_ptr<DistributedNotificationCenter> mNotifications;
    QDBusServiceWatcher* mVistrelWatcher = nullptr;
    QString mVistrelProgram;
    QElapsedTimer mLastLaunch;
    bool mConnected = false;
    bool mListening = false;
};
