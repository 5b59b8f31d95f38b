#include "QVEmulatorClient.h"

#include "EmulatorConnection.h"
#include "FrameRing.h"
#include "SealedFrame.h"
#include "emulator_client_adaptor.h"
#include "emulator_connection_interface.h"
#include "platform/DistributedNotificationCenter.h"

#include <QDBusConnectionInterface>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDBusUnixFileDescriptor>
#include <QLoggingCategory>
#include <QThread>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include <unistd.h>

Q_LOGGING_CATEGORY(lcMimic, "suite.edm.mimic", QtInfoMsg)

using namespace emulator;

namespace {

std::atomic<int> g_connectionSerial {0};

template <class Record>
Record* keep(std::mutex& lock, std::map<std::uint32_t, Record>& records, std::uint32_t deviceId,
             QDBusPendingReply<QByteArray> reply)
{
    reply.waitForFinished();
    if (!reply.isValid())
        return nullptr;
    const std::optional<Record> record = RecordFromBytes<Record>(reply.value());
    if (!record)
        return nullptr;
    std::lock_guard guard(lock);
    Record& kept = records[deviceId];
    kept = *record;
    return &kept;
}

} // namespace

QVEmulatorClient::QVEmulatorClient()
    : m_connection(QString())
    , m_blackIds(kFirstMonochromeId, kIdsPerKind)
    , m_colorIds(kFirstColorId, kIdsPerKind)
{
}

QVEmulatorClient::~QVEmulatorClient()
{
    shutDown();
}

void QVEmulatorClient::setUpForDevice(EDMDeviceCallback callback, void* context)
{
    std::lock_guard lifecycle(m_lifecycleLock);
    if (m_thread)
        return;
    m_deviceCallback = callback;
    m_deviceContext = context;
    m_connectionName = QStringLiteral("emulator plug-in %1").arg(++g_connectionSerial);
    m_thread = std::make_unique<QThread>();
    m_thread->setObjectName(QStringLiteral("EmulatorClient"));
    moveToThread(m_thread.get());
    m_thread->start();
    QMetaObject::invokeMethod(this, [this] { startOnThread(); }, Qt::QueuedConnection);
}

void QVEmulatorClient::startOnThread()
{
    m_connection = QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_connectionName);
    if (!m_connection.isConnected()) {
        qCWarning(lcMimic, "no session bus: emulated LCDs are unavailable");
        return;
    }
    m_fileDescriptorsPass = m_connection.connectionCapabilities().testFlag(QDBusConnection::UnixFileDescriptorPassing);
    m_adaptor = new EmulatorClientAdaptor(this);
    m_connection.registerObject(kClientPath, this, QDBusConnection::ExportAdaptors);

    m_center = new DistributedNotificationCenter(m_connection, this);
    m_center->addObserver(kLaunchNotification, [this](const DistributedNotification& n) { applicationDidLaunch(n); });

    auto* watcher = new QDBusServiceWatcher(kServiceName, m_connection, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString&, const QString& newOwner) { facsimorOwnerChanged(newOwner); });
    m_ownerWatcher = watcher;

    // Facsimor may have been running before us.
    const QDBusReply<QString> owner = m_connection.interface()->serviceOwner(kServiceName);
    if (owner.isValid())
        establishConnection(owner.value());
}

void QVEmulatorClient::stopOnThread()
{
    if (m_connection.isConnected())
        m_connection.unregisterObject(kClientPath);
    // The center and the watcher stay: the connection keeps pointers to what
    // it delivers to until it is gone itself.
    if (m_center)
        m_center->disconnect();
    if (m_ownerWatcher)
        m_ownerWatcher->disconnect();
    m_facsimorOwner.clear();
}

void QVEmulatorClient::shutDown()
{
    std::lock_guard lifecycle(m_lifecycleLock);
    if (!m_thread)
        return;
    if (QThread::currentThread() == m_thread.get())
        stopOnThread();
    else
        QMetaObject::invokeMethod(this, [this] { stopOnThread(); }, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();

    // Nothing arrives from Facsimor any more; say goodbye and report every
    // device gone from this thread, before the host unloads us.
    std::unique_ptr<Server> server;
    {
        std::unique_lock guard(m_serverLock);
        server = std::move(m_server);
        m_ring.reset();
    }
    if (server)
        server->unsubscribeClient().waitForFinished();
    server.reset();
    clearClientInfo();
    QDBusConnection::disconnectFromBus(m_connectionName);
    m_thread.reset();
}

void QVEmulatorClient::applicationDidLaunch(const DistributedNotification& notification)
{
    const QString name = notification.userInfo.value(kApplicationNameKey).toString();
    if (name.compare(QLatin1String("Facsimor"), Qt::CaseInsensitive) != 0
        && name.compare(QLatin1String("Vistrel"), Qt::CaseInsensitive) != 0)
        return;
    const QDBusReply<QString> owner = m_connection.interface()->serviceOwner(kServiceName);
    if (owner.isValid())
        establishConnection(owner.value());
}

void QVEmulatorClient::facsimorOwnerChanged(const QString& newOwner)
{
    if (!m_facsimorOwner.isEmpty() && m_facsimorOwner != newOwner)
        connectionDidDie();
    if (!newOwner.isEmpty())
        establishConnection(newOwner);
}

void QVEmulatorClient::establishConnection(const QString& facsimorOwner)
{
    if (facsimorOwner.isEmpty())
        return;
    if (m_facsimorOwner == facsimorOwner) {
        qCDebug(lcMimic, " Old Connection exists");
        return;
    }
    m_facsimorOwner = facsimorOwner;
    Server subscriber(facsimorOwner, kServerPath, m_connection);
    // No deadline: nobody waits for this answer, and a Facsimor that is busy
    // a while (drawing its windows on a loaded machine) takes the
    // subscription when it answers. Given up on, it would never be asked
    // again. A Facsimor that ends first answers with an error from the bus,
    // and the owner watcher hears of it.
    subscriber.setTimeout(kNoCallTimeout);
    auto* pending = new QDBusPendingCallWatcher(subscriber.subscribeClient(kClientPath), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this, facsimorOwner](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        const QDBusPendingReply<bool> reply = *call;
        if (m_facsimorOwner != facsimorOwner)
            return; // that Facsimor went meanwhile
        if (!reply.isValid() || !reply.value()) {
            qCInfo(lcMimic, "Facsimor did not take the subscription: %s", qPrintable(reply.error().message()));
            m_facsimorOwner.clear();
            return;
        }
        setServer(std::make_unique<Server>(facsimorOwner, kServerPath, m_connection));
        offerFrameRing(facsimorOwner);
    });
}

void QVEmulatorClient::offerFrameRing(const QString& facsimorOwner)
{
    if (!m_fileDescriptorsPass)
        return;
    std::shared_ptr<FrameRingWriter> ring = FrameRingWriter::Make();
    if (!ring) {
        qCWarning(lcMimic, "no frame ring could be made: frames go one by one");
        return;
    }
    Server mapper(facsimorOwner, kServerPath, m_connection);
    // No deadline, as for the subscription: frames go one by one meanwhile.
    mapper.setTimeout(kNoCallTimeout);
    auto* pending = new QDBusPendingCallWatcher(
        mapper.mapFrameRing(QDBusUnixFileDescriptor(ring->File()), QDBusUnixFileDescriptor(ring->ReaderNotices())),
        this);
    // Facsimor's end lives in Facsimor alone, so that its closing is seen here.
    ring->ReaderSent();
    connect(pending, &QDBusPendingCallWatcher::finished, this,
            [this, facsimorOwner, ring](QDBusPendingCallWatcher* call) {
                call->deleteLater();
                const QDBusPendingReply<int> reply = *call;
                if (m_facsimorOwner != facsimorOwner)
                    return; // that Facsimor went meanwhile
                if (!reply.isValid() || reply.value() != EDM_OK) {
                    qCInfo(lcMimic, "Facsimor took no frame ring (%s): frames go one by one",
                           reply.isValid() ? "refused" : qPrintable(reply.error().name()));
                    return;
                }
                std::unique_lock guard(m_serverLock);
                if (!m_server)
                    return;
                m_ring = ring;
                m_ringDropped = false;
            });
}

void QVEmulatorClient::connectionDidDie()
{
    qCInfo(lcMimic, "connection Break");
    m_facsimorOwner.clear();
    m_pendingArrivals.clear();
    setServer(nullptr);
    clearClientInfo();
    // Every window of that Facsimor is gone, so are their ids.
    m_blackIds.ReleaseAll();
    m_colorIds.ReleaseAll();
}

void QVEmulatorClient::setServer(std::unique_ptr<Server> server)
{
    if (server)
        server->setTimeout(kCallTimeoutMs);
    std::unique_lock guard(m_serverLock);
    m_server = std::move(server);
    // A ring belongs to the Facsimor it was made for.
    m_ring.reset();
}

template <class Call>
auto QVEmulatorClient::withServer(Call call) const
{
    std::shared_lock guard(m_serverLock);
    return call(m_server.get());
}

bool QVEmulatorClient::calledByFacsimor()
{
    if (calledFromDBus() && !m_facsimorOwner.isEmpty() && message().service() == m_facsimorOwner)
        return true;
    if (calledFromDBus())
        sendErrorReply(QDBusError::AccessDenied, QStringLiteral("only the subscribed Facsimor may call"));
    return false;
}

// ---- Facsimor's calls ----------------------------------------------------

uint QVEmulatorClient::HandleNewClient(bool isColor)
{
    if (!calledByFacsimor())
        return 0;
    return isColor ? m_colorIds.GetNewId() : m_blackIds.GetNewId();
}

void QVEmulatorClient::RemoveClient(uint deviceId, bool isColor)
{
    if (!calledByFacsimor() || deviceId == 0)
        return;
    (isColor ? m_colorIds : m_blackIds).ReleaseId(deviceId);
}

void QVEmulatorClient::handleDeviceCB(uint deviceId, uchar state)
{
    if (!calledByFacsimor())
        return;
    // Only ids this object handed out name devices.
    if (!m_blackIds.IsAssigned(deviceId) && !m_colorIds.IsAssigned(deviceId))
        return;
    if (state == 0) {
        m_pendingArrivals.erase(deviceId);
        reportDevice(deviceId, state);
        return;
    }
    fetchRecordsThenReport(deviceId);
}

void QVEmulatorClient::fetchRecordsThenReport(std::uint32_t deviceId)
{
    // The host reads a new device's details and settings as it hears of it,
    // through calls with the deadline, and drops a device without details.
    // A Facsimor still busy drawing its windows on a loaded machine answers
    // after that deadline, and the device would be lost to the host for good.
    // So the records are fetched first, with no deadline (nothing waits for
    // them; a Facsimor that ends first answers with the bus's error), and the
    // host hears of the device once they are kept here.
    const std::uint64_t arrival = ++m_arrivalCount;
    m_pendingArrivals[deviceId] = arrival;
    const QString owner = m_facsimorOwner;
    Server fetcher(owner, kServerPath, m_connection);
    fetcher.setTimeout(kNoCallTimeout);
    struct Replies {
        QDBusPendingReply<QByteArray> details;
        QDBusPendingReply<QByteArray> settings;
        int left = 2;
    };
    const auto replies = std::make_shared<Replies>(Replies {fetcher.getLCDDetails(deviceId), fetcher.getDeviceSetting(deviceId)});
    for (const QDBusPendingCall& call : {QDBusPendingCall(replies->details), QDBusPendingCall(replies->settings)}) {
        auto* watcher = new QDBusPendingCallWatcher(call, this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this,
                [this, replies, deviceId, arrival, owner](QDBusPendingCallWatcher* finished) {
                    finished->deleteLater();
                    if (--replies->left == 0)
                        arrivalRecordsCame(deviceId, arrival, owner, replies->details, replies->settings);
                });
    }
}

void QVEmulatorClient::arrivalRecordsCame(std::uint32_t deviceId, std::uint64_t arrival, const QString& facsimorOwner,
                                          const QDBusPendingReply<QByteArray>& details,
                                          const QDBusPendingReply<QByteArray>& settings)
{
    const auto pending = m_pendingArrivals.find(deviceId);
    if (m_facsimorOwner != facsimorOwner || pending == m_pendingArrivals.end() || pending->second != arrival)
        return; // removed meanwhile, or that Facsimor went
    m_pendingArrivals.erase(pending);
    const std::optional<LCDDetails> detailsRecord =
        details.isValid() ? RecordFromBytes<LCDDetails>(details.value()) : std::nullopt;
    const std::optional<LCDDeviceSettings> settingsRecord =
        settings.isValid() ? RecordFromBytes<LCDDeviceSettings>(settings.value()) : std::nullopt;
    if (!detailsRecord || !settingsRecord) {
        qCInfo(lcMimic, "window %u is no device: Facsimor gave no records for it", deviceId);
        return;
    }
    {
        std::lock_guard guard(m_recordsLock);
        m_details[deviceId] = *detailsRecord;
        m_settings[deviceId] = *settingsRecord;
    }
    reportDevice(deviceId, 1);
}

void QVEmulatorClient::handleDeviceReadCompleted(uint deviceId, const QByteArray& details)
{
    if (!calledByFacsimor())
        return;
    const std::optional<ButtonDetail> detail = RecordFromBytes<ButtonDetail>(details);
    if (!detail)
        return;
    NotificationInfo info;
    {
        std::lock_guard guard(m_clientClock);
        const auto found = m_clientSCBData.find(deviceId);
        if (found == m_clientSCBData.end())
            return;
        info = found->second;
    }
    if (info.buttons)
        info.buttons(deviceId, *detail, 0, info.buttonsContext);
}

void QVEmulatorClient::handleDeviceWriteCB(uint deviceId, int error)
{
    if (calledByFacsimor() && deviceId != 0)
        reportFrameWritten(deviceId, error);
}

void QVEmulatorClient::reportFrameWritten(std::uint32_t deviceId, int error)
{
    NotificationInfo info;
    {
        std::lock_guard guard(m_clientClock);
        const auto found = m_clientSCBData.find(deviceId);
        if (found == m_clientSCBData.end())
            return;
        info = found->second;
    }
    if (info.frames)
        info.frames(deviceId, error, info.framesContext);
}

std::optional<QVEmulatorClient::NotificationInfo> QVEmulatorClient::attachedDevice(std::uint32_t deviceId)
{
    std::lock_guard guard(m_clientClock);
    if (m_arrivedDevices.count(deviceId) == 0)
        return std::nullopt;
    const auto found = m_clientSCBData.find(deviceId);
    return found == m_clientSCBData.end() ? NotificationInfo {} : found->second;
}

// ---- Devices and their callbacks -----------------------------------------

void QVEmulatorClient::reportDevice(std::uint32_t deviceId, std::uint8_t state)
{
    {
        std::lock_guard guard(m_clientClock);
        if (state != 0) {
            if (!m_arrivedDevices.insert(deviceId).second)
                return; // already reported
        } else {
            const bool known = m_arrivedDevices.erase(deviceId) + m_clientSCBData.count(deviceId) > 0;
            if (!known)
                return;
        }
    }
    if (m_deviceCallback)
        m_deviceCallback(Device {deviceId, state, {}}, m_deviceContext);
    if (state == 0) {
        std::lock_guard guard(m_clientClock);
        m_clientSCBData.erase(deviceId);
    }
}

void QVEmulatorClient::clearClientInfo()
{
    std::set<std::uint32_t> ids;
    {
        std::lock_guard guard(m_clientClock);
        ids = m_arrivedDevices;
        for (const auto& entry : m_clientSCBData)
            ids.insert(entry.first);
    }
    for (std::uint32_t id : ids)
        reportDevice(id, 0);
    std::lock_guard guard(m_clientClock);
    m_clientSCBData.clear();
}

void QVEmulatorClient::registerForButtons(std::uint32_t deviceId, EDMButtonCallback callback, void* context)
{
    std::lock_guard guard(m_clientClock);
    NotificationInfo& info = m_clientSCBData[deviceId];
    info.buttons = callback;
    info.buttonsContext = context;
}

void QVEmulatorClient::registerBitmap(std::uint32_t deviceId, EDMFrameWrittenCallback callback, void* context)
{
    std::lock_guard guard(m_clientClock);
    NotificationInfo& info = m_clientSCBData[deviceId];
    info.frames = callback;
    info.framesContext = context;
}

// ---- The host's calls to Facsimor ----------------------------------------

template <class Record>
Record* QVEmulatorClient::keptRecord(std::map<std::uint32_t, Record>& records, std::uint32_t deviceId)
{
    {
        std::lock_guard guard(m_clientClock);
        if (m_arrivedDevices.count(deviceId) == 0)
            return nullptr;
    }
    std::lock_guard guard(m_recordsLock);
    const auto found = records.find(deviceId);
    return found == records.end() ? nullptr : &found->second;
}

LCDDeviceSettings* QVEmulatorClient::getDeviceSetting(std::uint32_t deviceId)
{
    LCDDeviceSettings* settings = withServer([&](Server* server) -> LCDDeviceSettings* {
        if (!server)
            return nullptr;
        return keep(m_recordsLock, m_settings, deviceId, server->getDeviceSetting(deviceId));
    });
    return settings ? settings : keptRecord(m_settings, deviceId);
}

LCDDetails* QVEmulatorClient::getLCDDetails(std::uint32_t deviceId)
{
    // An attached window's details never change: those fetched at its
    // arrival answer without a call.
    if (LCDDetails* kept = keptRecord(m_details, deviceId))
        return kept;
    return withServer([&](Server* server) -> LCDDetails* {
        if (!server)
            return nullptr;
        return keep(m_recordsLock, m_details, deviceId, server->getLCDDetails(deviceId));
    });
}

void QVEmulatorClient::updateUserSttings(std::uint32_t deviceId, const LCDDeviceSettings& settings)
{
    withServer([&](Server* server) {
        if (server)
            server->updateUserSttings(deviceId, RecordBytes(settings)).waitForFinished();
    });
}

EDMResult QVEmulatorClient::setBitmap(std::uint32_t deviceId, const std::uint8_t* frame, std::uint32_t byteCount)
{
    const std::uint32_t frameBytes = IsMonochromeId(deviceId) ? kMonochromeFrameBytes
        : IsColorId(deviceId)                                 ? kColorFrameBytes
                                                              : 0;
    if (frameBytes == 0)
        return EDM_UNKNOWN_DEVICE;
    if (frame == nullptr || byteCount < frameBytes)
        return EDM_BAD_ARGUMENT;
    std::optional<NotificationInfo> ringDevice;
    const EDMResult result = withServer([&](Server* server) -> EDMResult {
        if (!server)
            return EDM_BAD_ARGUMENT;
        // An attached window's frame goes into the ring and is written as far
        // as the host is concerned: Facsimor shows the newest when it can.
        // Nothing waits, nothing crosses to another thread of ours.
        if (m_ring && !m_ringDropped.load(std::memory_order_relaxed)) {
            ringDevice = attachedDevice(deviceId);
            if (ringDevice) {
                if (m_ring->Write(deviceId, frame))
                    return EDM_OK;
                // Facsimor let go of the ring; its answers tell the rest.
                m_ringDropped = true;
                ringDevice.reset();
            }
        }
        // The frame goes as a sealed memory file, which the bus passes
        // without reading it; a bus that passes no descriptors gets the bytes.
        QDBusPendingReply<int> reply;
        const int file = m_fileDescriptorsPass ? MakeSealedFrame(frame, frameBytes) : -1;
        if (file >= 0) {
            const QDBusUnixFileDescriptor descriptor(file); // holds a copy of the descriptor
            ::close(file);
            reply = server->setBitmapFd(deviceId, descriptor);
        } else {
            // Wrapped, not copied: the call marshals the bytes before it returns.
            const QByteArray wrapped = QByteArray::fromRawData(reinterpret_cast<const char*>(frame), frameBytes);
            reply = server->setBitmap(deviceId, wrapped);
        }
        reply.waitForFinished();
        const EDMResult answer = reply.isValid() ? reply.value() : EDM_BAD_ARGUMENT;
        // A sealed frame's answer says it is on the screen; Facsimor sends
        // no notice for it, which spares a second message on the bus for
        // every frame. The host hears on this object's thread, after this
        // call has returned, as it did from the notice.
        if (file >= 0 && answer == EDM_OK)
            QMetaObject::invokeMethod(this, [this, deviceId] { reportFrameWritten(deviceId, EDM_OK); },
                                      Qt::QueuedConnection);
        return answer;
    });
    // Outside every lock of ours, as every callback into the host.
    if (ringDevice && ringDevice->frames)
        ringDevice->frames(deviceId, EDM_OK, ringDevice->framesContext);
    return result;
}

EDMResult QVEmulatorClient::setContrast(std::uint32_t deviceId, float contrast)
{
    return withServer([&](Server* server) -> EDMResult {
        if (!server)
            return -1;
        QDBusPendingReply<int> reply = server->setContrast(deviceId, contrast);
        reply.waitForFinished();
        return reply.isValid() ? reply.value() : -1;
    });
}

EDMResult QVEmulatorClient::setBrightness(std::uint32_t deviceId, float brightness)
{
    return withServer([&](Server* server) -> EDMResult {
        if (!server)
            return -1;
        QDBusPendingReply<int> reply = server->setBrightness(deviceId, brightness);
        reply.waitForFinished();
        return reply.isValid() ? reply.value() : -1;
    });
}
