/*
 * Serves the settings program over D-Bus: slot calls go on to the settings manager, and events go
 * out as signals to each subscribed client. awakeFromNib has to run first, as it registers the
 * dictionary type, the object and the service name; goDown announces the end, and the destructor
 * gives object and name back. Dictionaries from clients are read with a bound on their entries,
 * and a slot refuses an oversized one before the manager sees it. While no manager is set, queries
 * answer with empty results and commands pass nothing on.
 */
#include "UIController/SystemPref/QVPUIProxy.h"

#include "UIController/SystemPref/QVSystemPrefUIController.h"
#include "platform/DistributedNotificationCenter.h"

#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusServiceWatcher>
#include <QDBusVariant>

namespace {

using Bounded = QVPBoundedDictionary;

// Reads a dictionary's entries, at most Bounded::kMaxEntries; false when
// there are more.
bool readBoundedMap(const QDBusArgument& argument, QVariantMap& entries);

// An array of dictionaries as the settings program sends "RunningOnList"
// (aa{sv}, or av of a{sv}), read within the bound into a list of
// dictionaries; false when it holds more.
bool readBoundedList(const QDBusArgument& argument, QVariant& list)
{
    const QString signature = argument.currentSignature();
    if (signature != QLatin1String("aa{sv}") && signature != QLatin1String("av"))
        return true; // read by nobody: left as it came
    QList<QVariantMap> dictionaries;
    bool withinBound = true;
    // Every container begun is ended, read to its end or not.
    argument.beginArray();
    while (withinBound && !argument.atEnd()) {
        QVariantMap entries;
        // Checked before reading an element: a list of exactly kMaxEntries passes, and one element
        // more ends the reading.
        if (dictionaries.size() >= Bounded::kMaxEntries) {
            withinBound = false;
        } else if (signature == QLatin1String("av")) {
            // An element of an av has to be unwrapped from its variant first. One that does not
            // hold an a{sv} adds an empty dictionary, so the others keep their positions in the
            // list.
            QDBusVariant element;
            argument >> element;
            const QVariant inner = element.variant();
            if (inner.typeId() == qMetaTypeId<QDBusArgument>()) {
                const QDBusArgument nested = inner.value<QDBusArgument>();
                if (nested.currentSignature() == QLatin1String("a{sv}"))
                    withinBound = readBoundedMap(nested, entries);
            }
        } else {
            withinBound = readBoundedMap(argument, entries);
        }
        dictionaries.append(entries);
    }
    argument.endArray();
    // On excess `list` keeps its old value.
    if (!withinBound)
        return false;
    list = QVariant::fromValue(dictionaries);
    return true;
}

// Calls readBoundedList for nested values, which calls back here for its dictionaries. Each
// container is held to the bound separately, and a single excess at any depth travels up as false
// to the outermost call.
bool readBoundedMap(const QDBusArgument& argument, QVariantMap& entries)
{
    bool withinBound = true;
    argument.beginMap();
    while (withinBound && !argument.atEnd()) {
        if (entries.size() >= Bounded::kMaxEntries) {
            withinBound = false;
            break;
        }
        QString key;
        QDBusVariant value;
        argument.beginMapEntry();
        argument >> key >> value;
        argument.endMapEntry();
        QVariant held = value.variant();
        // value() returns a separate QDBusArgument, so `held` can be overwritten with the list
        // that is read from it. A container of another signature stays in `held` as a
        // QDBusArgument.
        if (held.typeId() == qMetaTypeId<QDBusArgument>())
            withinBound = readBoundedList(held.value<QDBusArgument>(), held);
        // A repeated key replaces the earlier value.
        entries.insert(key, held);
    }
    argument.endMap();
    return withinBound;
}

} // namespace

QDBusArgument& operator<<(QDBusArgument& argument, const QVPBoundedDictionary& dictionary)
{
    // Only the entries are sent, as a plain a{sv}; tooLarge describes the outcome of a read and
    // has no place in the message.
    return argument << dictionary.entries;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, QVPBoundedDictionary& dictionary)
{
    dictionary.entries.clear();
    // What is left of an oversized dictionary is never read.
    dictionary.tooLarge = !readBoundedMap(argument, dictionary.entries);
    // A partly read dictionary must not pass for a complete one, so nothing of it is kept. The
    // flag lets a slot tell it from a dictionary that was sent empty.
    if (dictionary.tooLarge)
        dictionary.entries.clear();
    return argument;
}

QVPUIProxy::QVPUIProxy(const QDBusConnection& bus)
    : mServerConnection(bus)
{
}

QVPUIProxy::~QVPUIProxy()
{
    // Only what awakeFromNib obtained is given back, so a name held by another program is left
    // alone.
    if (mRegistered)
        mServerConnection.unregisterObject(kObjectPath);
    if (mOwnsName)
        mServerConnection.unregisterService(kServiceName);
}

void QVPUIProxy::awakeFromNib()
{
    // QtDBus does not export slots with parameter types it does not know, so the type is
    // registered before the object.
    qDBusRegisterMetaType<QVPBoundedDictionary>();
    if (!mServerConnection.isConnected())
        return;
    // The object goes up before the name, so a client that reacts to the name's appearance finds
    // the object in place.
    mRegistered = mServerConnection.registerObject(kObjectPath, this, QDBusConnection::ExportScriptableSlots);
    // Only one Vistrel serves the settings program: never queue for the name
    // or take it from another.
    if (QDBusConnectionInterface* bus = mServerConnection.interface()) {
        const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
            bus->registerService(kServiceName, QDBusConnectionInterface::DontQueueService,
                                 QDBusConnectionInterface::DontAllowReplacement);
        // A failed call and a name that is already taken both give false.
        mOwnsName = reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered;
    }
    if (!mOwnsName)
        qWarning("Vistrel: the settings service is already offered by another program");
    DistributedNotificationCenter(mServerConnection).postNotification(kLaunchedNotification);
}

void QVPUIProxy::goDown()
{
    // Only the announcement is made here; object and name stay registered until the destructor
    // runs.
    vistrelWillTerminate();
}

bool QVPUIProxy::subscribeClient()
{
    // The caller's unique bus name identifies the client. A local call has none and only learns
    // whether anybody is subscribed.
    const QString caller = calledFromDBus() ? message().service() : QString();
    if (caller.isEmpty())
        return !mClients.isEmpty();
    if (mClients.contains(caller))
        return true;
    // Callers already on the list were answered above, so the limit applies to new names only.
    if (mClients.size() >= kMaxSubscribers) {
        qWarning("Vistrel: refused a settings subscriber beyond the %d allowed", kMaxSubscribers);
        return false;
    }
    // One watcher, made at the first subscription and owned by this object, serves all clients.
    // When a watched name leaves the bus, its client is dropped from the list.
    if (!mClientWatcher) {
        mClientWatcher = new QDBusServiceWatcher(QString(), mServerConnection,
                                                 QDBusServiceWatcher::WatchForUnregistration, this);
        connect(mClientWatcher, &QDBusServiceWatcher::serviceUnregistered, this,
                [this](const QString& name) { forgetClient(name); });
    }
    mClients.append(caller);
    mClientWatcher->addWatchedService(caller);
    // A caller that left before the watch was set would otherwise stay.
    if (QDBusConnectionInterface* bus = mServerConnection.interface(); bus && !bus->isServiceRegistered(caller)) {
        // Takes back both steps above, the list entry and the watch.
        forgetClient(caller);
        return false;
    }
    return true;
}

bool QVPUIProxy::unsubscribeClient()
{
    // The result is true even for a caller that never subscribed; a local call has no name to
    // remove.
    if (calledFromDBus())
        forgetClient(message().service());
    return true;
}

void QVPUIProxy::forgetClient(const QString& name)
{
    // Reached from unsubscribing, from the watcher and from subscribeClient, so the name may
    // already be gone from the list.
    mClients.removeAll(name);
    if (mClientWatcher)
        mClientWatcher->removeWatchedService(name);
}

void QVPUIProxy::sendToClients(const QString& member, const QVariantList& arguments)
{
    if (!mServerConnection.isConnected())
        return;
    for (const QString& client : std::as_const(mClients)) {
        // Addressed to one client at a time rather than broadcast, so only subscribers are sent
        // the event.
        QDBusMessage signal = QDBusMessage::createTargetedSignal(client, kObjectPath, kInterface, member);
        signal.setArguments(arguments);
        mServerConnection.send(signal);
    }
}

bool QVPUIProxy::refusedAsTooLarge(const QVPBoundedDictionary& dictionary)
{
    // True means that the call has been dealt with and the slot must stop. The error goes out only
    // for a call from the bus, as a local call has no message to reply to.
    if (!dictionary.tooLarge)
        return false;
    if (calledFromDBus())
        sendErrorReply(QDBusError::LimitsExceeded,
                       QStringLiteral("a settings dictionary holds at most %1 entries").arg(Bounded::kMaxEntries));
    return true;
}

void QVPUIProxy::addedApplet(const QString& name, const QString& path)
{
    // The member name and the order of arguments are what subscribers match on, so both have to
    // stay in step with the settings program.
    sendToClients(QStringLiteral("addedApplet"), {name, path});
}

void QVPUIProxy::removedApplet(const QString& name, const QString& path)
{
    sendToClients(QStringLiteral("removedApplet"), {name, path});
}

void QVPUIProxy::deviceSettingsUpdatedForDevice(int deviceId)
{
    sendToClients(QStringLiteral("deviceSettingsUpdatedForDevice"), {deviceId});
}

void QVPUIProxy::newDeviceConnectedWithDeviceId(int deviceId)
{
    sendToClients(QStringLiteral("newDeviceConnectedWithDeviceId"), {deviceId});
}

void QVPUIProxy::deviceDisconnectedWithDeviceId(int deviceId)
{
    sendToClients(QStringLiteral("deviceDisconnectedWithDeviceId"), {deviceId});
}

void QVPUIProxy::vistrelWillTerminate()
{
    sendToClients(QStringLiteral("vistrelWillTerminate"), {});
}

QList<QVariantMap> QVPUIProxy::deviceList()
{
    return mSystPrefMgr ? mSystPrefMgr->DeviceList() : QList<QVariantMap>();
}

QVariantMap QVPUIProxy::deviceSettingsForDevice(int deviceId)
{
    return mSystPrefMgr ? mSystPrefMgr->DeviceSettingsForDevice(deviceId) : QVariantMap();
}

void QVPUIProxy::deviceSettingsChanged(const QVPBoundedDictionary& device)
{
    // The size check stands first, so an oversized dictionary is answered with an error even while
    // no manager is set.
    if (!refusedAsTooLarge(device) && mSystPrefMgr)
        mSystPrefMgr->deviceSettingsChanged(device.entries);
}

void QVPUIProxy::identifyDevice(int deviceId)
{
    if (!mSystPrefMgr)
        return;
    // A local call has nobody waiting for a reply, so it passes an empty callback.
    if (!calledFromDBus()) {
        mSystPrefMgr->IdentifyDevice(deviceId, {});
        return;
    }
    // The caller is answered once the blink is over; the bus and the other
    // requests go on meanwhile.
    setDelayedReply(true);
    // message() and connection() belong to the running slot, so both are copied into the callback,
    // which can run after the slot has returned. Until the callback runs the caller stays
    // unanswered, so the manager has to invoke it in the end.
    const QDBusMessage request = message();
    QDBusConnection bus = connection();
    mSystPrefMgr->IdentifyDevice(deviceId, [request, bus]() mutable { bus.send(request.createReply()); });
}

QVariantMap QVPUIProxy::defaultsForDevice(int deviceId)
{
    return mSystPrefMgr ? mSystPrefMgr->DefaultsForDevice(deviceId) : QVariantMap();
}

void QVPUIProxy::startApplet(const QString& name, const QString& path)
{
    // The reply to a void slot carries no result, so the caller cannot tell from it whether a
    // manager was there to take the request.
    if (mSystPrefMgr)
        mSystPrefMgr->startApplet(name, path);
}

void QVPUIProxy::stopApplet(const QString&, const QString&) {}

void QVPUIProxy::configureApplet(const QString& name, const QString& path)
{
    if (mSystPrefMgr)
        mSystPrefMgr->ConfigureApplet(name, path);
}

void QVPUIProxy::deleteApplet(const QString& name, const QString& path)
{
    if (mSystPrefMgr)
        mSystPrefMgr->DeleteApplet(name, path);
}

QVariantMap QVPUIProxy::appletInfoFor(const QString& name, const QString& path)
{
    return mSystPrefMgr ? mSystPrefMgr->AppletInfoFor(name, path) : QVariantMap();
}

void QVPUIProxy::appletInfoUpdated(const QVPBoundedDictionary& applet)
{
    if (!refusedAsTooLarge(applet) && mSystPrefMgr)
        mSystPrefMgr->AppletInfoUpdated(applet.entries);
}

void QVPUIProxy::appletClientDevPermissionChanged(const QVPBoundedDictionary& applet)
{
    // An oversized dictionary is refused whole rather than cut down to the bound, so no permission
    // change is passed on in part.
    if (!refusedAsTooLarge(applet) && mSystPrefMgr)
        mSystPrefMgr->AppletClientDevPermissionChanged(applet.entries);
}

QList<QVariantMap> QVPUIProxy::appletsListRunningOnDevice(int deviceId)
{
    return mSystPrefMgr ? mSystPrefMgr->AppletsListRunningOnDevice(deviceId) : QList<QVariantMap>();
}

QList<QVariantMap> QVPUIProxy::appletsListRunningOnAllDevices()
{
    return mSystPrefMgr ? mSystPrefMgr->AppletsListRunningOnAllDevices() : QList<QVariantMap>();
}

void QVPUIProxy::showVistrelInSystemMenu(bool show)
{
    if (mSystPrefMgr)
        mSystPrefMgr->ShowVistrelInSystemMenu(show);
}

void QVPUIProxy::showPreferenceForNewDevices(bool show)
{
    if (mSystPrefMgr)
        mSystPrefMgr->ShowPreferenceForNewDevices(show);
}

void QVPUIProxy::showDeviceConnectionAlerts(bool show)
{
    if (mSystPrefMgr)
        mSystPrefMgr->ShowDeviceConnectionAlerts(show);
}

void QVPUIProxy::launchVistrelIfNotLaunched(bool) {}

QVariantMap QVPUIProxy::generalTabInfo()
{
    // An empty dictionary is still a reply, so a caller blocked on the answer is released even
    // while no manager is set.
    return mSystPrefMgr ? mSystPrefMgr->GeneralTabInfo() : QVariantMap();
}
