/*
 * Keeps the settings program connected to Vistrel and carries requests and callbacks between them
 * over D-Bus. establishConnection() either starts Vistrel or subscribes to a running one, then
 * refreshes the observer. Requests pass through call(), which refuses them while mConnected is
 * false, and their answers are flattened by plainValue() before they become maps or lists.
 * Callbacks arrive as D-Bus signals on the slots and go straight to the observer. When Vistrel
 * leaves the bus, the watcher clears the connection state so that a later attempt starts afresh.
 */
#include "QVPVistrelProxy.h"

#include "QVPMainController.h"

#include "platform/DetachedStart.h"
#include "platform/DistributedNotificationCenter.h"
#include "platform/Places.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QLoggingCategory>
#include <QTimer>

Q_LOGGING_CATEGORY(lcPaneProxy, "quorvant.vistrelpane.proxy")

QVPVistrelProxy::QVPVistrelProxy(QVPMainController* observer, const QDBusConnection& bus)
    : mObserver(observer), mBus(bus), mVistrelProgram(platform::Places::executableFolder() + "/Vistrel")
{
    // Qt D-Bus can only convert an array of dictionaries to and from QList<QVariantMap> once the
    // type is registered, so this comes before any request.
    qDBusRegisterMetaType<QList<QVariantMap>>();
    // Without a bus the notification centre and the watcher stay null. Requests still work as
    // calls but give empty values, because call() checks the bus as well.
    if (!mBus.isConnected())
        return;
    mNotifications = std::make_unique<DistributedNotificationCenter>(mBus);
    mNotifications->addObserver(kWillTerminateNotification, [this](const DistributedNotification&) {
        applicationDidTerminate();
    });
    mNotifications->addObserver(kLaunchedNotification, [this](const DistributedNotification&) {
        applicationDidLaunch();
    });
    // Only Vistrel itself going away counts, never another program quitting.
    mVistrelWatcher = new QDBusServiceWatcher(kVistrelName, mBus, QDBusServiceWatcher::WatchForUnregistration, this);
    // Clearing mConnected makes later requests return at once instead of waiting on an absent
    // service. Invalidating mLastLaunch lifts the ten-second limit, so Vistrel can be started
    // again immediately. One shutdown can reach applicationDidTerminate() by notification, by
    // callback and from here, so the observer must cope with repeated calls.
    connect(mVistrelWatcher, &QDBusServiceWatcher::serviceUnregistered, this, [this] {
        mConnected = false;
        mLastLaunch.invalidate();
        applicationDidTerminate();
    });
}

// While connected, this sends a blocking call and can hold up destruction for as long as
// kCallTimeoutMs. Without a connection it returns at once.
QVPVistrelProxy::~QVPVistrelProxy()
{
    unsubscribeFromServer();
}

bool QVPVistrelProxy::isVistrelLaunched() const
{
    if (!mBus.isConnected() || !mBus.interface())
        return false;
    // A failed query carries a default value, so it also reads as not running.
    return mBus.interface()->isServiceRegistered(kVistrelName).value();
}

void QVPVistrelProxy::launchVistrel()
{
    // Opening the window connects twice (load, then show); Vistrel is
    // started once for both.
    constexpr qint64 kLaunchPatienceMs = 10'000;
    // With a first start at 0 ms, a second request at 300 ms is dropped, while one at 12,000 ms
    // starts the program again. The timer begins before the result of the start is known, so a
    // failed start also counts.
    if (mLastLaunch.isValid() && mLastLaunch.elapsed() < kLaunchPatienceMs)
        return;
    mLastLaunch.start();
    if (!platform::startDetachedProgram(mVistrelProgram))
        qCWarning(lcPaneProxy) << "could not start" << mVistrelProgram;
}

// Starting Vistrel does not connect to it: this returns with mConnected false, and the connection
// follows when the launch notification calls this method again. The observer is refreshed in both
// cases, so it also gets to show the unconnected state.
void QVPVistrelProxy::establishConnection()
{
    if (!isVistrelLaunched()) {
        mConnected = false;
        launchVistrel();
    } else {
        // Listening comes before subscribing, so a callback sent right after the subscription is
        // not missed.
        listenToCallbacks();
        // This must be set before the subscription, since call() answers nullopt while it is
        // false. A refused subscription is only logged and leaves it true, so requests are still
        // sent.
        mConnected = true;
        // Vistrel keeps only the last subscriber; every connection attempt
        // subscribes again.
        const std::optional<QList<QVariant>> answer = call(QStringLiteral("subscribeClient"));
        if (!answer)
            qCInfo(lcPaneProxy) << "Vistrel did not take the subscription";
    }
    if (mObserver)
        mObserver->refreshTabView();
}

void QVPVistrelProxy::listenToCallbacks()
{
    if (mListening)
        return;
    // Pairs a signal's D-Bus name with the slot that receives it. Both are plain strings checked
    // only at run time, so a renamed slot or a changed parameter type still compiles but no longer
    // receives its callback.
    struct Callback {
        const char* member;
        const char* slot;
    };
    static const Callback callbacks[] = {
        {"deviceSettingsUpdatedForDevice", SLOT(deviceSettingsUpdatedForDevice(int))},
        {"newDeviceConnectedWithDeviceId", SLOT(newDeviceConnectedWithDeviceId(int))},
        {"deviceDisconnectedWithDeviceId", SLOT(deviceDisconnectedWithDeviceId(int))},
        {"addedApplet", SLOT(addedApplet(QString, QString))},
        {"removedApplet", SLOT(removedApplet(QString, QString))},
        {"startedApplet", SLOT(startedApplet(QString, QString))},
        {"stoppedApplet", SLOT(stoppedApplet(QString, QString))},
        {"appletInfoUpdatedFor", SLOT(appletInfoUpdatedFor(QString, QString))},
        {"vistrelWillTerminate", SLOT(vistrelWillTerminate())},
    };
    // Assumes success, and a single failed connect takes it back, so the next
    // establishConnection() goes through the table again.
    mListening = true;
    for (const Callback& callback : callbacks) {
        if (!mBus.connect(kServiceName, kObjectPath, kInterface, QString::fromLatin1(callback.member), this,
                          callback.slot))
            mListening = false;
    }
}

// The result says only that Vistrel replied, not what the reply contained. mConnected is left as
// it was.
bool QVPVistrelProxy::unsubscribeFromServer()
{
    if (!mConnected)
        return false;
    return call(QStringLiteral("unsubscribeClient")).has_value();
}

void QVPVistrelProxy::applicationDidLaunch()
{
    // Passing this as the context drops the pending call if the proxy is destroyed within the
    // delay. When it fires, establishConnection() checks again that Vistrel owns its name.
    QTimer::singleShot(kConnectDelayMs, this, [this] { establishConnection(); });
}

void QVPVistrelProxy::applicationDidTerminate()
{
    if (mObserver)
        mObserver->vistrelTerminates();
}

// Blocks the calling thread for up to kCallTimeoutMs without running the event loop, so callbacks
// arriving meanwhile are handled after it returns. An empty list is a success from a method that
// returns nothing; nullopt alone means failure.
std::optional<QList<QVariant>> QVPVistrelProxy::call(const QString& member, const QVariantList& arguments)
{
    if (!mConnected || !mBus.isConnected())
        return std::nullopt;
    QDBusMessage message = QDBusMessage::createMethodCall(kServiceName, kObjectPath, kInterface, member);
    message.setArguments(arguments);
    const QDBusMessage reply = mBus.call(message, QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        qCInfo(lcPaneProxy) << member << "failed:" << reply.errorMessage();
        return std::nullopt;
    }
    return reply.arguments();
}

// Waits for the reply just as a request with a result does, which keeps successive changes in
// order. A failure is not reported to the caller.
void QVPVistrelProxy::send(const QString& member, const QVariantList& arguments)
{
    call(member, arguments);
}

// Works recursively, because a dictionary from the bus can hold wrapped values at any depth. An
// "aa{sv}" answer becomes a QVariantList of maps, and an "av" inside one of those maps becomes a
// QVariantList in turn.
QVariant QVPVistrelProxy::plainValue(const QVariant& value)
{
    // A QDBusVariant is only a wrapper; unwrapping goes on until the inner value is reached, even
    // if that is another wrapper.
    if (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
        return plainValue(value.value<QDBusVariant>().variant());
    // Anything other than a QDBusArgument is already decoded, but its containers may still hold
    // undecoded elements, so they are walked too.
    if (value.userType() != qMetaTypeId<QDBusArgument>()) {
        if (value.typeId() == QMetaType::QVariantMap) {
            QVariantMap map = value.toMap();
            for (auto it = map.begin(); it != map.end(); ++it)
                it.value() = plainValue(it.value());
            return map;
        }
        if (value.typeId() == QMetaType::QVariantList) {
            QVariantList list = value.toList();
            for (QVariant& element : list)
                element = plainValue(element);
            return list;
        }
        if (value.userType() == qMetaTypeId<QList<QVariantMap>>()) {
            QVariantList list;
            for (const QVariantMap& map : value.value<QList<QVariantMap>>())
                list.append(plainValue(map));
            return list;
        }
        return value;
    }
    const QDBusArgument argument = value.value<QDBusArgument>();
    // The signature has to be known before reading, since it decides which type the argument can
    // be cast to.
    const QString signature = argument.currentSignature();
    if (signature == QLatin1String("a{sv}"))
        return plainValue(qdbus_cast<QVariantMap>(argument));
    if (signature == QLatin1String("aa{sv}")) {
        QVariantList list;
        for (const QVariantMap& map : qdbus_cast<QList<QVariantMap>>(argument))
            list.append(plainValue(map));
        return list;
    }
    if (signature == QLatin1String("av"))
        return plainValue(qdbus_cast<QVariantList>(argument));
    // Strings need no further unwrapping, so this list is returned as a QStringList.
    if (signature == QLatin1String("as"))
        return qdbus_cast<QStringList>(argument);
    // Nothing the service sends has another shape.
    return {};
}

// A failed call, a reply without arguments and a first argument that is not a dictionary all give
// an empty map. Callers cannot tell these apart from a truly empty answer.
QVariantMap QVPVistrelProxy::mapResult(const QString& member, const QVariantList& arguments)
{
    const std::optional<QList<QVariant>> answer = call(member, arguments);
    if (!answer || answer->isEmpty())
        return {};
    return plainValue(answer->first()).toMap();
}

QList<QVariantMap> QVPVistrelProxy::listResult(const QString& member, const QVariantList& arguments)
{
    const std::optional<QList<QVariant>> answer = call(member, arguments);
    if (!answer || answer->isEmpty())
        return {};
    QList<QVariantMap> list;
    // An element that is not a dictionary becomes an empty map instead of being skipped, so
    // positions and the count match the answer.
    for (const QVariant& element : plainValue(answer->first()).toList())
        list.append(element.toMap());
    return list;
}

QList<QVariantMap> QVPVistrelProxy::deviceList()
{
    return listResult(QStringLiteral("deviceList"));
}

QVariantMap QVPVistrelProxy::deviceSettingsForDevice(int deviceId)
{
    return mapResult(QStringLiteral("deviceSettingsForDevice"), {deviceId});
}

void QVPVistrelProxy::deviceSettingsChanged(const QVariantMap& settings)
{
    send(QStringLiteral("deviceSettingsChanged"), {settings});
}

void QVPVistrelProxy::identifyDevice(int deviceId)
{
    send(QStringLiteral("identifyDevice"), {deviceId});
}

QVariantMap QVPVistrelProxy::defaultsForDevice(int deviceId)
{
    return mapResult(QStringLiteral("defaultsForDevice"), {deviceId});
}

void QVPVistrelProxy::startApplet(const QString& name, const QString& path)
{
    // D-Bus arguments are matched by position, and both are strings, so swapping name and path
    // would still be a valid call.
    send(QStringLiteral("startApplet"), {name, path});
}

void QVPVistrelProxy::configureApplet(const QString& name, const QString& path)
{
    send(QStringLiteral("configureApplet"), {name, path});
}

void QVPVistrelProxy::deleteApplet(const QString& name, const QString& path)
{
    send(QStringLiteral("deleteApplet"), {name, path});
}

QVariantMap QVPVistrelProxy::appletInfoFor(const QString& name, const QString& path)
{
    return mapResult(QStringLiteral("appletInfoFor"), {name, path});
}

void QVPVistrelProxy::appletInfoUpdated(const QVariantMap& applet)
{
    send(QStringLiteral("appletInfoUpdated"), {applet});
}

void QVPVistrelProxy::appletClientDevPermissionChanged(const QVariantMap& applet)
{
    send(QStringLiteral("appletClientDevPermissionChanged"), {applet});
}

QList<QVariantMap> QVPVistrelProxy::appletsListRunningOnDevice(int deviceId)
{
    return listResult(QStringLiteral("appletsListRunningOnDevice"), {deviceId});
}

QList<QVariantMap> QVPVistrelProxy::appletsListRunningOnAllDevices()
{
    return listResult(QStringLiteral("appletsListRunningOnAllDevices"));
}

void QVPVistrelProxy::showVistrelInSystemMenu(bool show)
{
    send(QStringLiteral("showVistrelInSystemMenu"), {show});
}

void QVPVistrelProxy::showPreferenceForNewDevices(bool show)
{
    send(QStringLiteral("showPreferenceForNewDevices"), {show});
}

void QVPVistrelProxy::showDeviceConnectionAlerts(bool show)
{
    send(QStringLiteral("showDeviceConnectionAlerts"), {show});
}

QVariantMap QVPVistrelProxy::generalSettings()
{
    // The service calls this request generalTabInfo, unlike the method here.
    return mapResult(QStringLiteral("generalTabInfo"));
}

// Qt finds this slot and the ones after it through the text in listenToCallbacks(), so a rename
// must be made there as well.
void QVPVistrelProxy::deviceSettingsUpdatedForDevice(int deviceId)
{
    // The observer is a plain pointer that the proxy does not own. It may be null, but if set it
    // must stay valid while callbacks can arrive.
    if (mObserver)
        mObserver->deviceSettingsUpdatedForDevice(deviceId);
}

void QVPVistrelProxy::newDeviceConnectedWithDeviceId(int deviceId)
{
    if (mObserver)
        mObserver->newDeviceConnectedWithDeviceId(deviceId);
}

void QVPVistrelProxy::deviceDisconnectedWithDeviceId(int deviceId)
{
    if (mObserver)
        mObserver->deviceDisconnectedWithDeviceId(deviceId);
}

void QVPVistrelProxy::addedApplet(const QString& name, const QString& path)
{
    if (mObserver)
        mObserver->addedApplet(name, path);
}

void QVPVistrelProxy::removedApplet(const QString& name, const QString& path)
{
    if (mObserver)
        mObserver->removedApplet(name, path);
}

void QVPVistrelProxy::startedApplet(const QString& name, const QString& path)
{
    if (mObserver)
        mObserver->startedApplet(name, path);
}

void QVPVistrelProxy::stoppedApplet(const QString& name, const QString& path)
{
    if (mObserver)
        mObserver->stoppedApplet(name, path);
}

void QVPVistrelProxy::appletInfoUpdatedFor(const QString& name, const QString& path)
{
    if (mObserver)
        mObserver->appletInfoUpdatedFor(name, path);
}

void QVPVistrelProxy::vistrelWillTerminate()
{
    // Vistrel takes its subscription down with it: there is nothing left to
    // unsubscribe from, and a call now would only fail.
    mConnected = false;
    applicationDidTerminate();
}
