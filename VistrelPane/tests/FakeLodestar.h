#pragma once

// A stand-in for Vistrel's settings service on a private bus: it answers
// from data the test sets, records every call, and sends the service's
// callbacks to whoever subscribed. It serves from a thread of its own, since
// the settings program's calls block the test's thread until answered.

#include "FakeLogind.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QHash>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QThread>
#include <QVariantMap>

#include <memory>
#include <mutex>

namespace panetest {

struct RecordedCall {
    QString member;
    QVariantList arguments;
};

class LodestarObject : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.quorvant.Lodestar")

public:
    // What the service answers; set by the test before the pane asks.
    struct Data {
        QList<QVariantMap> devices;
        QHash<int, QVariantMap> settings;
        QHash<int, QVariantMap> defaults;
        QList<QVariantMap> applets;
        QHash<int, QList<QVariantMap>> appletsOnDevice;
        QHash<QString, QVariantMap> appletInfo; // by "name|path"
        QVariantMap general;
    };

    void setData(Data data);
    Data data() const;
    QList<RecordedCall> calls() const;
    QStringList members() const;
    void clearCalls();
    QString subscriber() const;

public slots:
    Q_SCRIPTABLE bool subscribeClient();
    Q_SCRIPTABLE bool unsubscribeClient();
    Q_SCRIPTABLE QList<QVariantMap> deviceList();
    Q_SCRIPTABLE QVariantMap deviceSettingsForDevice(int deviceId);
    Q_SCRIPTABLE void deviceSettingsChanged(const QVariantMap& device);
    Q_SCRIPTABLE void identifyDevice(int deviceId);
    Q_SCRIPTABLE QVariantMap defaultsForDevice(int deviceId);
    Q_SCRIPTABLE void startApplet(const QString& name, const QString& path);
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
    Q_SCRIPTABLE QVariantMap generalTabInfo();

private:
    void record(const QString& member, const QVariantList& arguments);

    mutable std::mutex mMutex;
    Data mData;
    QList<RecordedCall> mCalls;
    QString mSubscriber;
};

class FakeLodestar {
public:
    // Serves on its own connection of `bus`; `ownVistrelName` also takes
    // com.quorvant.Vistrel, so that Vistrel counts as running.
    explicit FakeLodestar(sessiontest::PrivateBus& bus, bool ownVistrelName = true);
    ~FakeLodestar();
    bool Serving() const { return mServing; }

    LodestarObject& service() { return *mObject; }
    void TakeVistrelName();
    void ReleaseVistrelName();
    // A callback to the subscriber, as Vistrel sends it.
    void Send(const QString& member, const QVariantList& arguments = {});
    // A signal of the test's own after the callbacks sent so far: the bus
    // delivers one sender's messages in order, so once a CallbackMarks on
    // the subscriber's connection has counted it, those callbacks were
    // handled.
    void SendMark();
    // "VistrelLaunched" or "VistrelWillTerminate", as Vistrel posts them.
    void Post(const QString& notification);

private:
    QDBusConnection mConnection;
    std::unique_ptr<QThread> mThread;
    LodestarObject* mObject;
    bool mServing = false;
};

// Counts FakeLodestar::SendMark's signals arriving on `subscriber`.
class CallbackMarks : public QObject {
    Q_OBJECT

public:
    explicit CallbackMarks(QDBusConnection subscriber);
    int count() const { return mCount; }

public slots:
    void mark() { ++mCount; }

private:
    int mCount = 0;
};

QVariantMap Device(int id, const QString& family, QVariantMap settings = {});
QVariantMap Applet(const QString& name, int running = 0, QVariantMap more = {});
QString Key(const QString& name, const QString& path);

} // namespace panetest
