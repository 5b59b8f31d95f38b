#include "UIController/SystemPref/QVPUIProxy.h"

#include "UIController/SystemPref/QVSystemPrefUIController.h"
#include "platform/DistributedNotificationCenter.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>

QVPUIProxy::QVPUIProxy(const QDBusConnection& bus)
    : mServerConnection(bus)
{
}

QVPUIProxy::~QVPUIProxy()
{
    if (mRegistered)
        mServerConnection.unregisterObject(kObjectPath);
    if (mOwnsName)
        mServerConnection.unregisterService(kServiceName);
}

void QVPUIProxy::awakeFromNib()
{
    if (!mServerConnection.isConnected())
        return;
    mRegistered = mServerConnection.registerObject(kObjectPath, this, QDBusConnection::ExportScriptableSlots);
    // Only one Vistrel serves the settings program: never queue for the name
    // or take it from another.
    if (QDBusConnectionInterface* bus = mServerConnection.interface()) {
        const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
            bus->registerService(kServiceName, QDBusConnectionInterface::DontQueueService,
                                 QDBusConnectionInterface::DontAllowReplacement);
        mOwnsName = reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered;
    }
    if (!mOwnsName)
        qWarning("Vistrel: the settings service is already offered by another program");
    DistributedNotificationCenter(mServerConnection).postNotification(kLaunchedNotification);
}

void QVPUIProxy::goDown()
{
    vistrelWillTerminate();
}

bool QVPUIProxy::subscribeClient()
{
    const QString caller = calledFromDBus() ? message().service() : QString();
    if (caller.isEmpty())
        return !mClient.isEmpty();
    forgetClient();
    mClient = caller;
    mClientWatcher = new QDBusServiceWatcher(mClient, mServerConnection, QDBusServiceWatcher::WatchForUnregistration,
                                             this);
    connect(mClientWatcher, &QDBusServiceWatcher::serviceUnregistered, this, [this](const QString& name) {
        if (name == mClient)
            forgetClient();
    });
    // A caller that left before the watch was set would otherwise stay.
    if (QDBusConnectionInterface* bus = mServerConnection.interface(); bus && !bus->isServiceRegistered(mClient))
        forgetClient();
    return !mClient.isEmpty();
}

bool QVPUIProxy::unsubscribeClient()
{
    forgetClient();
    return true;
}

void QVPUIProxy::forgetClient()
{
    mClient.clear();
    if (mClientWatcher) {
        mClientWatcher->deleteLater();
        mClientWatcher->disconnect(this);
        mClientWatcher = nullptr;
    }
}

void QVPUIProxy::sendToClient(const QString& member, const QVariantList& arguments)
{
    if (mClient.isEmpty() || !mServerConnection.isConnected())
        return;
    QDBusMessage signal = QDBusMessage::createTargetedSignal(mClient, kObjectPath, kInterface, member);
    signal.setArguments(arguments);
    mServerConnection.send(signal);
}

void QVPUIProxy::addedApplet(const QString& name, const QString& path)
{
    sendToClient(QStringLiteral("addedApplet"), {name, path});
}

void QVPUIProxy::removedApplet(const QString& name, const QString& path)
{
    sendToClient(QStringLiteral("removedApplet"), {name, path});
}

void QVPUIProxy::deviceSettingsUpdatedForDevice(int deviceId)
{
    sendToClient(QStringLiteral("deviceSettingsUpdatedForDevice"), {deviceId});
}

void QVPUIProxy::newDeviceConnectedWithDeviceId(int deviceId)
{
    sendToClient(QStringLiteral("newDeviceConnectedWithDeviceId"), {deviceId});
}

void QVPUIProxy::deviceDisconnectedWithDeviceId(int deviceId)
{
    sendToClient(QStringLiteral("deviceDisconnectedWithDeviceId"), {deviceId});
}

void QVPUIProxy::vistrelWillTerminate()
{
    sendToClient(QStringLiteral("vistrelWillTerminate"), {});
}

QList<QVariantMap> QVPUIProxy::deviceList()
{
    return mSystPrefMgr ? mSystPrefMgr->DeviceList() : QList<QVariantMap>();
}

QVariantMap QVPUIProxy::deviceSettingsForDevice(int deviceId)
{
    return mSystPrefMgr ? mSystPrefMgr->DeviceSettingsForDevice(deviceId) : QVariantMap();
}

void QVPUIProxy::deviceSettingsChanged(const QVariantMap& device)
{
    if (mSystPrefMgr)
        mSystPrefMgr->deviceSettingsChanged(device);
}

void QVPUIProxy::identifyDevice(int deviceId)
{
    if (!mSystPrefMgr)
        return;
    if (!calledFromDBus()) {
        mSystPrefMgr->IdentifyDevice(deviceId, {});
        return;
    }
    // The caller is answered once the blink is over; the bus and the other
    // requests go on meanwhile.
    setDelayedReply(true);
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

void QVPUIProxy::appletInfoUpdated(const QVariantMap& applet)
{
    if (mSystPrefMgr)
        mSystPrefMgr->AppletInfoUpdated(applet);
}

void QVPUIProxy::appletClientDevPermissionChanged(const QVariantMap& applet)
{
    if (mSystPrefMgr)
        mSystPrefMgr->AppletClientDevPermissionChanged(applet);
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
    return mSystPrefMgr ? mSystPrefMgr->GeneralTabInfo() : QVariantMap();
}
