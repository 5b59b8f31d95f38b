/*
 * Plays the settings service for the pane's tests on a private bus. LodestarObject answers
 * requests from data the test has set and records each one, while FakeLodestar puts it on the bus,
 * owns the service names and sends callbacks. The object lives in its own thread, so a blocking
 * request made from the test's thread can be answered while that thread waits. A mutex guards the
 * data, the recorded calls and the subscriber, which both threads use. Callbacks need a client
 * that has subscribed first.
 */
#include "FakeLodestar.h"

#include "platform/DistributedNotificationCenter.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>

namespace panetest {

namespace {

const QString kLodestar = QStringLiteral("com.quorvant.Lodestar");
const QString kVistrel = QStringLiteral("com.quorvant.Vistrel");
const QString kPath = QStringLiteral("/Lodestar");
const QString kMarkInterface = QStringLiteral("com.quorvant.test.CallbackMark");

} // namespace

// Builds the key under which appletInfoFor() looks up a prepared answer: "Clock" and
// "/opt/applets/Clock" give "Clock|/opt/applets/Clock". Tests filling appletInfo must use the same
// form.
QString Key(const QString& name, const QString& path)
{
    return name + "|" + path;
}

QVariantMap Device(int id, const QString& family, QVariantMap settings)
{
    QVariantMap device {{"DeviceId", id}, {"DeviceArrivalNumberInSystem", id}, {"FamilyName", family},
                        {"FamilyId", 7}, {"Brightness", 1}, {"BrightnessRange", 2}, {"Contrast", 1},
                        {"ContrastRange", 2}, {"Alerts", 0}, {"Algorithm", 2}, {"Delay", 5}, {"QuickSwitch", 0},
                        {"InvertLCDColor", 0}, {"ManualModeApplet", ""}};
    // insert() replaces an existing key, so the given settings win over the defaults. Passing
    // Brightness 2 replaces the 1 above, and even DeviceId can be changed this way.
    for (auto it = settings.cbegin(); it != settings.cend(); ++it)
        device.insert(it.key(), it.value());
    return device;
}

// Applet("Clock", 1, {}) gets the path "/opt/applets/Clock" and the RunningState "1". Numbers are
// text here but ints in Device(), so the tests cover both forms that integerReading() accepts.
QVariantMap Applet(const QString& name, int running, QVariantMap more)
{
    QVariantMap applet {{"StrFriendlyName", name}, {"StrPath", "/opt/applets/" + name}, {"IconPath", ""},
                        {"Enabled", "1"}, {"RunningState", QString::number(running)}, {"AutoStartIt", "0"},
                        {"MethodOfStart", "1"}, {"CanLockLCD", "0"}, {"Configurable", "1"}, {"Version", "1"},
                        {"RunningOnList", QVariantList()}};
    for (auto it = more.cbegin(); it != more.cend(); ++it)
        applet.insert(it.key(), it.value());
    return applet;
}

void LodestarObject::setData(Data data)
{
    std::lock_guard lock(mMutex);
    mData = std::move(data);
}

// Returns a copy, so the caller can read it without holding the lock while another thread calls
// setData().
LodestarObject::Data LodestarObject::data() const
{
    std::lock_guard lock(mMutex);
    return mData;
}

QList<RecordedCall> LodestarObject::calls() const
{
    std::lock_guard lock(mMutex);
    return mCalls;
}

// Names are in the order the calls arrived and repeats are kept, so a test can check both sequence
// and count.
QStringList LodestarObject::members() const
{
    std::lock_guard lock(mMutex);
    QStringList members;
    for (const RecordedCall& call : mCalls)
        members.append(call.member);
    return members;
}

// Only the record is emptied; the prepared data and the subscriber stay.
void LodestarObject::clearCalls()
{
    std::lock_guard lock(mMutex);
    mCalls.clear();
}

QString LodestarObject::subscriber() const
{
    std::lock_guard lock(mMutex);
    return mSubscriber;
}

void LodestarObject::record(const QString& member, const QVariantList& arguments)
{
    std::lock_guard lock(mMutex);
    mCalls.append({member, arguments});
}

bool LodestarObject::subscribeClient()
{
    // record() takes the lock itself, so it has to finish before this method locks. Holding the
    // lock across both would lock the mutex twice on one thread.
    record(QStringLiteral("subscribeClient"), {});
    std::lock_guard lock(mMutex);
    // This is the caller's unique bus name, available only while a D-Bus call is being handled. A
    // later subscriber replaces the earlier one.
    mSubscriber = message().service();
    return true;
}

bool LodestarObject::unsubscribeClient()
{
    record(QStringLiteral("unsubscribeClient"), {});
    std::lock_guard lock(mMutex);
    mSubscriber.clear();
    return true;
}

QList<QVariantMap> LodestarObject::deviceList()
{
    record(QStringLiteral("deviceList"), {});
    return data().devices;
}

QVariantMap LodestarObject::deviceSettingsForDevice(int deviceId)
{
    record(QStringLiteral("deviceSettingsForDevice"), {deviceId});
    // An id without prepared settings gives an empty map, not an error.
    return data().settings.value(deviceId);
}

// The change is recorded but not applied, so a following deviceSettingsForDevice() still returns
// what setData() supplied.
void LodestarObject::deviceSettingsChanged(const QVariantMap& device)
{
    record(QStringLiteral("deviceSettingsChanged"), {device});
}

void LodestarObject::identifyDevice(int deviceId)
{
    record(QStringLiteral("identifyDevice"), {deviceId});
}

QVariantMap LodestarObject::defaultsForDevice(int deviceId)
{
    record(QStringLiteral("defaultsForDevice"), {deviceId});
    return data().defaults.value(deviceId);
}

void LodestarObject::startApplet(const QString& name, const QString& path)
{
    record(QStringLiteral("startApplet"), {name, path});
}

void LodestarObject::configureApplet(const QString& name, const QString& path)
{
    record(QStringLiteral("configureApplet"), {name, path});
}

void LodestarObject::deleteApplet(const QString& name, const QString& path)
{
    record(QStringLiteral("deleteApplet"), {name, path});
}

QVariantMap LodestarObject::appletInfoFor(const QString& name, const QString& path)
{
    record(QStringLiteral("appletInfoFor"), {name, path});
    // One copy serves both lookups, so a setData() in between cannot mix old and new data.
    const Data now = data();
    // A prepared entry wins over the applet list, even when it is an empty map. That lets a test
    // give an answer that differs from the list.
    if (now.appletInfo.contains(Key(name, path)))
        return now.appletInfo.value(Key(name, path));
    for (const QVariantMap& applet : now.applets) {
        if (applet.value("StrFriendlyName") == name && applet.value("StrPath") == path)
            return applet;
    }
    return {};
}

void LodestarObject::appletInfoUpdated(const QVariantMap& applet)
{
    record(QStringLiteral("appletInfoUpdated"), {applet});
}

void LodestarObject::appletClientDevPermissionChanged(const QVariantMap& applet)
{
    record(QStringLiteral("appletClientDevPermissionChanged"), {applet});
}

QList<QVariantMap> LodestarObject::appletsListRunningOnDevice(int deviceId)
{
    record(QStringLiteral("appletsListRunningOnDevice"), {deviceId});
    // The lists per device are separate from the list for all devices, so a test has to fill in
    // both.
    return data().appletsOnDevice.value(deviceId);
}

QList<QVariantMap> LodestarObject::appletsListRunningOnAllDevices()
{
    record(QStringLiteral("appletsListRunningOnAllDevices"), {});
    return data().applets;
}

void LodestarObject::showVistrelInSystemMenu(bool show)
{
    record(QStringLiteral("showVistrelInSystemMenu"), {show});
}

void LodestarObject::showPreferenceForNewDevices(bool show)
{
    record(QStringLiteral("showPreferenceForNewDevices"), {show});
}

void LodestarObject::showDeviceConnectionAlerts(bool show)
{
    record(QStringLiteral("showDeviceConnectionAlerts"), {show});
}

QVariantMap LodestarObject::generalTabInfo()
{
    record(QStringLiteral("generalTabInfo"), {});
    return data().general;
}

FakeLodestar::FakeLodestar(sessiontest::PrivateBus& bus, bool ownVistrelName)
    : mConnection(bus.Connect(QStringLiteral("fake lodestar"))), mThread(std::make_unique<QThread>()),
      mObject(new LodestarObject)
{
    qDBusRegisterMetaType<QList<QVariantMap>>();
    mThread->start();
    // Only an object without a parent can be moved to another thread. The move comes before
    // registration, so requests are handled in the new thread from the first one on.
    mObject->moveToThread(mThread.get());
    if (!mConnection.isConnected())
        return;
    // Only slots marked as scriptable are exported. mServing becomes true only if the object was
    // registered and this connection really became the owner of the name.
    mServing = mConnection.registerObject(kPath, mObject, QDBusConnection::ExportScriptableSlots)
        && mConnection.interface()->registerService(kLodestar).value() == QDBusConnectionInterface::ServiceRegistered;
    // Leaving the name free lets a test begin with Vistrel seemingly not running.
    if (ownVistrelName)
        TakeVistrelName();
}

// The order matters: unregistering stops new requests, and waiting for the thread lets a running
// slot finish. Only then can the object be deleted from this thread.
FakeLodestar::~FakeLodestar()
{
    mConnection.unregisterObject(kPath);
    mThread->quit();
    mThread->wait();
    delete mObject;
}

void FakeLodestar::TakeVistrelName()
{
    mConnection.interface()->registerService(kVistrel);
}

// The proxy's watcher sees this as Vistrel going away, although the settings service keeps its own
// name and can still answer.
void FakeLodestar::ReleaseVistrelName()
{
    mConnection.interface()->unregisterService(kVistrel);
}

// Goes only to the last subscriber, so a client must have subscribed before. The argument types
// must match the receiving slot, such as one int for deviceDisconnectedWithDeviceId.
void FakeLodestar::Send(const QString& member, const QVariantList& arguments)
{
    QDBusMessage signal = QDBusMessage::createTargetedSignal(mObject->subscriber(), kPath, kLodestar, member);
    signal.setArguments(arguments);
    mConnection.send(signal);
}

// D-Bus keeps the order of messages from one sender to one receiver. Once the mark arrives, the
// callbacks sent before it have reached that connection too.
void FakeLodestar::SendMark()
{
    mConnection.send(QDBusMessage::createTargetedSignal(mObject->subscriber(), kPath, kMarkInterface,
                                                        QStringLiteral("mark")));
}

CallbackMarks::CallbackMarks(QDBusConnection subscriber)
{
    // The empty service name accepts the mark from any sender. The connection must be the
    // subscriber's own, because the mark is addressed to it alone.
    subscriber.connect(QString(), kPath, kMarkInterface, QStringLiteral("mark"), this, SLOT(mark()));
}

// Uses the notification centre instead of an addressed signal, so it also reaches a proxy that has
// not subscribed yet, as the launch notice must.
void FakeLodestar::Post(const QString& notification)
{
    DistributedNotificationCenter center(mConnection);
    center.postNotification(notification, QStringLiteral("Vistrel"));
}

} // namespace panetest
