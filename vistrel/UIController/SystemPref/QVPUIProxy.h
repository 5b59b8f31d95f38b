#pragma once

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusContext>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

class QDBusServiceWatcher;
class QVSystemPrefUIController;

// A dictionary (a{sv}) from the settings program, read only as far as a
// settings dictionary can reach: one with more than kMaxEntries keys, or
// whose "RunningOnList" holds more than kMaxEntries entries, is marked too
// large and not read further, so that an oversized request costs no more
// than a proper one.
struct QVPBoundedDictionary {
    static constexpr int kMaxEntries = 64;

    QVariantMap entries;
    bool tooLarge = false;
};
Q_DECLARE_METATYPE(QVPBoundedDictionary)
QDBusArgument& operator<<(QDBusArgument& argument, const QVPBoundedDictionary& dictionary);
const QDBusArgument& operator>>(const QDBusArgument& argument, QVPBoundedDictionary& dictionary);

// The "Lodestar" service object: /Lodestar under com.quorvant.Lodestar on
// the session bus (com.quorvant.Lodestar.xml). Its methods are the settings
// program's requests, answered by the controller on the main thread. Every
// subscribed caller, by its unique bus name, gets the callbacks (signals
// addressed to each) until it unsubscribes or its name leaves the bus; at
// most kMaxSubscribers at a time.
class QVPUIProxy : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.quorvant.Lodestar")

public:
    static inline const QString kServiceName = QStringLiteral("com.quorvant.Lodestar");
    static inline const QString kObjectPath = QStringLiteral("/Lodestar");
    static inline const QString kInterface = QStringLiteral("com.quorvant.Lodestar");
    static inline const QString kLaunchedNotification = QStringLiteral("VistrelLaunched");
    static constexpr int kMaxSubscribers = 16;

    explicit QVPUIProxy(const QDBusConnection& bus);
    ~QVPUIProxy() override;

    void setObserver(QVSystemPrefUIController* controller) { mSystPrefMgr = controller; }
    // Publishes the object, asks for the name and posts "VistrelLaunched".
    // A name another Vistrel holds leaves the service unreachable.
    void awakeFromNib();
    // Tells the subscriber that Vistrel is going; it stays subscribed.
    void goDown();

    // The subscribed callers' unique bus names, in the order they came.
    QStringList subscribers() const { return mClients; }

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
    Q_SCRIPTABLE void deviceSettingsChanged(const QVPBoundedDictionary& device);
    Q_SCRIPTABLE void identifyDevice(int deviceId);
    Q_SCRIPTABLE QVariantMap defaultsForDevice(int deviceId);
    Q_SCRIPTABLE void startApplet(const QString& name, const QString& path);
    Q_SCRIPTABLE void stopApplet(const QString& name, const QString& path);
    Q_SCRIPTABLE void configureApplet(const QString& name, const QString& path);
    Q_SCRIPTABLE void deleteApplet(const QString& name, const QString& path);
    Q_SCRIPTABLE QVariantMap appletInfoFor(const QString& name, const QString& path);
    Q_SCRIPTABLE void appletInfoUpdated(const QVPBoundedDictionary& applet);
    Q_SCRIPTABLE void appletClientDevPermissionChanged(const QVPBoundedDictionary& applet);
    Q_SCRIPTABLE QList<QVariantMap> appletsListRunningOnDevice(int deviceId);
    Q_SCRIPTABLE QList<QVariantMap> appletsListRunningOnAllDevices();
    Q_SCRIPTABLE void showVistrelInSystemMenu(bool show);
    Q_SCRIPTABLE void showPreferenceForNewDevices(bool show);
    Q_SCRIPTABLE void showDeviceConnectionAlerts(bool show);
    Q_SCRIPTABLE void launchVistrelIfNotLaunched(bool launch);
    Q_SCRIPTABLE QVariantMap generalTabInfo();

private:
    void sendToClients(const QString& member, const QVariantList& arguments);
    void forgetClient(const QString& name);
    // Answers an oversized dictionary with an error; whether it was one.
    bool refusedAsTooLarge(const QVPBoundedDictionary& dictionary);

    QStringList mClients;
    QDBusConnection mServerConnection;
    QVSystemPrefUIController* mSystPrefMgr = nullptr;
    QDBusServiceWatcher* mClientWatcher = nullptr;
    bool mRegistered = false;
    bool mOwnsName = false;
};
