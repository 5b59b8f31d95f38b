#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

class QDBusServiceWatcher;
class QVSystemPrefUIController;

// The "Lodestar" service object: /Lodestar under com.quorvant.Lodestar on
// the session bus (com.quorvant.Lodestar.xml). Its methods are the settings
// program's requests, answered by the controller on the main thread. One
// caller at a time is subscribed, by its unique bus name; the callbacks are
// signals addressed to it alone, and it is forgotten when its name leaves
// the bus.
class QVPUIProxy : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.quorvant.Lodestar")

public:
    static inline const QString kServiceName = QStringLiteral("com.quorvant.Lodestar");
    static inline const QString kObjectPath = QStringLiteral("/Lodestar");
    static inline const QString kInterface = QStringLiteral("com.quorvant.Lodestar");
    static inline const QString kLaunchedNotification = QStringLiteral("VistrelLaunched");

    explicit QVPUIProxy(const QDBusConnection& bus);
    ~QVPUIProxy() override;

    void setObserver(QVSystemPrefUIController* controller) { mSystPrefMgr = controller; }
    // Publishes the object, asks for the name and posts "VistrelLaunched".
    // A name another Vistrel holds leaves the service unreachable.
    void awakeFromNib();
    // Tells the subscriber that Vistrel is going; it stays subscribed.
    void goDown();

    // The subscribed caller's unique bus name; empty when none.
    QString subscriber() const { return mClient; }

    // Callbacks to the subscriber.
    void addedApplet(const QString& name, const QString& path);
    void removedApplet(const QString& name, const QString& path);
    void deviceSettingsUpdatedForDevice(int deviceId);
    void newDeviceConnectedWithDeviceId(int deviceId);
    void deviceDisconnectedWithDeviceId(int deviceId);
    void vistrelWillTerminate();

public slots:
    Q_SCRIPTABLE bool subscribeClient();
    Q_SCRIPTABLE bool unsubscribeClient();
    Q_SCRIPTABLE QList<QVariantMap> deviceList();
    Q_SCRIPTABLE QVariantMap deviceSettingsForDevice(int deviceId);
    Q_SCRIPTABLE void deviceSettingsChanged(const QVariantMap& device);
    Q_SCRIPTABLE void identifyDevice(int deviceId);
    Q_SCRIPTABLE QVariantMap defaultsForDevice(int deviceId);
    Q_SCRIPTABLE void startApplet(const QString& name, const QString& path);
    Q_SCRIPTABLE void stopApplet(const QString& name, const QString& path);
    Q_SCRIPTABLE void configureApplet(const QString& name, const QString& path);
    Q_SCRIPTABLE void deleteApplet(const QString& name, const QString& path);
    Q_SCRIPTABLE QVariantMap appletInfoFor(const QString& name, const QString& path);
    Q_SCRIPTABLE void appletInfoUpdated(const QVariantMap& applet);
    Q_SCRIPTABLE void appletClientDevPermissionChanged(const QVariantMap& applet);
    Q_SCRIPTABLE QList<QVariantMap> appletsListRunningOnDevice(int deviceId);
    Q_SCRIPTABLE QList<QVariantMap> appletsListRunningOnAllDevices();
    Q_SCRIPTABLE void showVistrelInSystemMenu(bool show);
    Q_SCRIPTABLE void showPreferenceForNewDevices(bool show);
    Q_SCRIPTABLE void showDeviceConnectionAlerts(bool show);
    Q_SCRIPTABLE void launchVistrelIfNotLaunched(bool launch);
    Q_SCRIPTABLE QVariantMap generalTabInfo();

private:
    void sendToClient(const QString& member, const QVariantList& arguments);
    void forgetClient();

    QString mClient;
    QDBusConnection mServerConnection;
    QVSystemPrefUIController* mSystPrefMgr = nullptr;
    QDBusServiceWatcher* mClientWatcher = nullptr;
    bool mRegistered = false;
    bool mOwnsName = false;
};
