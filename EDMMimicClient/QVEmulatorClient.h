#pragma once

// The emulator plug-in's one object. It makes Facsimor's windows LCD devices
// of the host: the host's LCD calls go to Facsimor's service
// "EmulatorConnection" on the session bus, and Facsimor's calls back (a
// window opened or closed, a button, a frame shown) become the host's
// arrival, button and frame-written callbacks.
//
// Threads: from set-up on, the object lives on a thread of its own with its
// own bus connection, where it serves its client object to Facsimor,
// watches Facsimor's bus name and the launch notification, and calls the
// host's callbacks (never while holding a lock of its own). The host's
// entries run on the host's threads and wait for Facsimor at most
// emulator::kCallTimeoutMs; they never wait for this object's thread.

#include "EDMPlugInInterface.h"
#include "QVIdGenerator.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusPendingReply>
#include <QObject>
#include <QString>

#include <atomic>
#include <map>
#include <optional>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>

class DistributedNotificationCenter;
namespace emulator {
class FrameRingWriter;
}
struct DistributedNotification;
class ComQuorvantFacsimorEmulatorConnectionInterface;
class QThread;

class QVEmulatorClient : public QObject, protected QDBusContext {
    Q_OBJECT

public:
    QVEmulatorClient();
    ~QVEmulatorClient() override;

    // EDMSetupForClient: keeps the arrival callback and, the first time,
    // starts the thread, which connects at once when Facsimor runs.
    void setUpForDevice(EDMDeviceCallback callback, void* context);
    // EDMDeinitialize: stops the thread, unsubscribes from Facsimor and
    // reports every known device removed. No callback runs afterwards.
    void shutDown();

    void registerForButtons(std::uint32_t deviceId, EDMButtonCallback callback, void* context);
    void registerBitmap(std::uint32_t deviceId, EDMFrameWrittenCallback callback, void* context);

    // Facsimor's records, copied into this object (valid as long as it
    // lives). An attached device's details are those fetched at its arrival;
    // its settings are asked for, and when Facsimor does not answer in time
    // the last ones kept stand in. NULL for a device not attached when not
    // connected, Facsimor does not answer or has no window with that id.
    LCDDeviceSettings* getDeviceSetting(std::uint32_t deviceId);
    LCDDetails* getLCDDetails(std::uint32_t deviceId);
    void updateUserSttings(std::uint32_t deviceId, const LCDDeviceSettings& settings);
    // A window's frame goes into the frame ring Facsimor mapped (0 at once,
    // the frame-written callback called before this returns); without a
    // ring, or for an id not attached, it is sent on its own and this is
    // Facsimor's answer. -14 for a missing or short frame, when not
    // connected or when Facsimor does not answer; -13 for an id of neither
    // pool.
    EDMResult setBitmap(std::uint32_t deviceId, const std::uint8_t* frame, std::uint32_t byteCount);
    EDMResult setContrast(std::uint32_t deviceId, float contrast);
    EDMResult setBrightness(std::uint32_t deviceId, float brightness);

public slots:
    // The client object's calls, made by Facsimor (and accepted only from the
    // Facsimor this object subscribed to).
    uint HandleNewClient(bool isColor);
    void RemoveClient(uint deviceId, bool isColor);
    void handleDeviceCB(uint deviceId, uchar state);
    void handleDeviceReadCompleted(uint deviceId, const QByteArray& details);
    void handleDeviceWriteCB(uint deviceId, int error);

private:
    using Server = ComQuorvantFacsimorEmulatorConnectionInterface;

    struct NotificationInfo {
        EDMButtonCallback buttons = nullptr;
        void* buttonsContext = nullptr;
        EDMFrameWrittenCallback frames = nullptr;
        void* framesContext = nullptr;
    };

    // On the thread.
    void startOnThread();
    void stopOnThread();
    void establishConnection(const QString& facsimorOwner);
    void applicationDidLaunch(const DistributedNotification& notification);
    void facsimorOwnerChanged(const QString& newOwner);
    void connectionDidDie();
    bool calledByFacsimor();

    // Replaces the proxy of Facsimor's service; waits for the host's calls
    // that use the old one.
    void setServer(std::unique_ptr<Server> server);
    // On the thread, once subscribed: makes a frame ring and hands it to
    // that Facsimor; frames use it once Facsimor has mapped it. A Facsimor
    // that does not know rings keeps getting frames one by one.
    void offerFrameRing(const QString& facsimorOwner);
    template <class Call>
    auto withServer(Call call) const;

    // On the thread: a window's arrival reaches the host once its records
    // are here.
    void fetchRecordsThenReport(std::uint32_t deviceId);
    void arrivalRecordsCame(std::uint32_t deviceId, std::uint64_t arrival, const QString& facsimorOwner,
                            const QDBusPendingReply<QByteArray>& details, const QDBusPendingReply<QByteArray>& settings);
    template <class Record>
    Record* keptRecord(std::map<std::uint32_t, Record>& records, std::uint32_t deviceId);

    void reportDevice(std::uint32_t deviceId, std::uint8_t state);
    // The host's frame-written callback for the device, on this object's thread.
    void reportFrameWritten(std::uint32_t deviceId, int error);
    // The frame-written callback of an attached device; none for a device
    // not attached (a window Facsimor has not reported, or closed).
    std::optional<NotificationInfo> attachedDevice(std::uint32_t deviceId);
    void clearClientInfo();

    // Written once, before the thread starts.
    EDMDeviceCallback m_deviceCallback = nullptr;
    void* m_deviceContext = nullptr;

    std::mutex m_lifecycleLock;
    std::unique_ptr<QThread> m_thread;
    QString m_connectionName;
    QDBusConnection m_connection;
    // Whether the bus passes descriptors, so frames can go as sealed files.
    std::atomic<bool> m_fileDescriptorsPass {false};

    // On the thread: what it watches, and the Facsimor it subscribed to.
    QObject* m_adaptor = nullptr;
    DistributedNotificationCenter* m_center = nullptr;
    QObject* m_ownerWatcher = nullptr;
    QString m_facsimorOwner;
    QVBlackIdGenerator m_blackIds;
    QVColorIdGenerator m_colorIds;
    // Windows whose records are on their way, each with the number of its
    // arrival; a removal or a later arrival of the same id supersedes it.
    std::map<std::uint32_t, std::uint64_t> m_pendingArrivals;
    std::uint64_t m_arrivalCount = 0;

    // The proxy the host's calls use, and the frame ring of the same
    // Facsimor; held shared by each call.
    mutable std::shared_mutex m_serverLock;
    std::unique_ptr<Server> m_server;
    std::shared_ptr<emulator::FrameRingWriter> m_ring;
    // Facsimor closed its end of the ring: frames go one by one again.
    std::atomic<bool> m_ringDropped {false};

    // `mClientClock`: the per-device callbacks and the devices reported
    // arrived.
    std::mutex m_clientClock;
    std::map<std::uint32_t, NotificationInfo> m_clientSCBData;
    std::set<std::uint32_t> m_arrivedDevices;

    std::mutex m_recordsLock;
    std::map<std::uint32_t, LCDDeviceSettings> m_settings;
    std::map<std::uint32_t, LCDDetails> m_details;
};
