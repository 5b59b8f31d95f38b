#pragma once

#include "DBConfigManager/QVDBRecords.h"
#include "AppletProtocol/AppletProtocol.h"
#include "IPCClass/QVConnectionThread.h"
#include "IPCClass/QVServer.h"
#include "Server/IAppletSession.h"
#include "Server/QVBitmapConverter.h"
#include "Server/QVClientInformation.h"
#include "Server/QVProxyLCD.h"
#include "Threads/QVMutex.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

class QVAppletManager;
class QVDeviceManager;

// The session's record of one of its virtual LCDs, real (opened by the
// applet) or phantom (made by the session on a further device where the user
// enabled the applet, mirroring the first real one).
struct VirtualLCDId {
    static constexpr uint32_t kNoSequence = 0xFFFFFFFF;

    uint32_t handle = 0;                       // the device id the applet knows it by
    uint32_t waitingSequence = kNoSequence;    // the request whose reply waits on it
    QVProxyLCD* virtualLCD = nullptr;          // the session holds a reference
    uint32_t syncPriority = 0;
    bool lost = false;                         // its device is gone
    bool enabled = true;                       // the user allows the applet on the device
    uint32_t uniqueId = 0;                     // never reused within the session
    bool phantom = false;
    uint32_t realUniqueId = 0;                 // a phantom's real virtual LCD
    uint32_t phantomCount = 0;                 // a real one's phantoms
};

// One applet's session: the dispatcher of one connection of the socket
// server. It answers the applet's requests on the connection's thread, keeps
// the applet's record and device permissions and its virtual LCDs, and turns
// what the virtual LCDs, the device layer and the user do into packets.
//
// Threads: requests and the virtual LCDs' events (queued in order of
// arrival) run on the connection's thread; soft buttons come on the
// arbitrators' threads; record updates, configuration, arrivals and
// permission changes on the applet manager's callers. All of it under the
// session's recursive lock; packets are written under it, never waiting for
// the applet (the transport queues up to a bound; an applet that lets the
// bound fill ends its session).
//
// Lock order: session lock before the device manager's, the virtual LCDs'
// and the store's. The session calls the applet manager only with its lock
// released. The device manager's question AreYouAlreadyRunningOnThisDevice
// is answered from a small lock of its own, so it never waits for a session.
//
// Life: made by the server's factory and held by its connection. While the
// applet manager lists it, it also holds itself; when the connection ends it
// is unlisted and freed with the connection, or, when the manager's GoDown
// took it first, once the manager releases it.
class QVAppletClient final : public IAppletSession,
                             public IAppletRequestDispatcher,
                             public std::enable_shared_from_this<QVAppletClient> {
public:
    QVAppletClient();
    ~QVAppletClient() override;

    // ---- IAppletRequestDispatcher, on the connection's thread ----
    void ConnectionStarted(QVConnectionThread& connection) override;
    void DispatchRequest(QVConnectionThread& connection, const AppletProtocol::AppletRequest& request) override;
    void ConnectionEnded(QVConnectionThread& connection) override;
    bool HasPutOffWork() const override { return m_putOffFrame.has_value(); }
    void RequestsDrained(QVConnectionThread& connection) override;

    // ---- IAppletSession ----
    QVClientInformation GetCopyOfClientInformation() const override;
    void UpdateInformation(const QVClientInformation& information) override;
    void DoClientConfigurationInServerClientThread() override;
    void DoClientDevPermitChangedInServerClientThread(const LCDDBDevicePermission& permission) override;
    void DoDeviceArrivalInServerClientThread(uint32_t family, int32_t deviceId) override;
    bool AreYouAlreadyRunningOnThisDevice(const QVLCDDevice* device) override;
    void PrepareForTakeDownInServerClientThread() override;
    void ReleasedByAppletManager() override;
    int CompletionRoutine(int32_t category, int32_t code, intptr_t value, void* data) override;

    void GetYourClientsFriendlyName(QString& name) const;
    bool IsConnectionYours(const QVClientInformation& information) const;

    // For tests.
    std::vector<VirtualLCDId> GetCopyOfVirtualLCDs() const;
    uint32_t GetHeldButtons() const;

    // The value the next accepted Connect answers; process-wide.
    static uint32_t NextConnectionNumber() { return s_connectionNumber.load(); }

private:
    using Request = AppletProtocol::AppletRequest;
    // A notification for the applet manager, sent once the session's lock is released.
    struct ManagerNotice {
        int32_t code;
        intptr_t value;
        bool carriesPermission = false;
        LCDDBDevicePermission permission {};
        // Found to be news already, under the session's lock.
        bool news = false;
    };
    struct PendingEvent {
        int32_t category;
        int32_t code;
        intptr_t value;
        QVProxyLCDRef virtualLCD;
    };
    using Notices = std::vector<ManagerNotice>;

    // ---- commands ----
    void Connect(const AppletProtocol::VistrelCommandConnect& request);
    void Enumerate(const AppletProtocol::VistrelCommandEnumerate& request);
    void Open(const AppletProtocol::VistrelCommandOpen& request);
    void HaandleOpenByType(const AppletProtocol::VistrelCommandOpen& request);
    void Close(const AppletProtocol::VistrelCommandClose& request);
    void ReadSoftButtons(const AppletProtocol::VistrelCommandReadSoftButtons& request);
    void UpdateBitmap(QVConnectionThread& connection, const AppletProtocol::VistrelCommandSetBitmapBase& request);
    // A frame answered but not yet handed to its virtual LCD, kept while
    // the applet's next request is already on its way: when that request is
    // a frame of the same LCD at the same priority, it supersedes this one,
    // as the virtual LCD's newest frame would; anything else hands this one
    // on first. On the connection's thread.
    struct PutOffFrame {
        std::shared_ptr<const uint8_t> bytes;
        size_t size = 0;
        uint32_t device = 0;
        uint32_t format = 0;
        uint32_t priorityWord = 0;
    };
    // How long frames may be put off after one was last handed on: an
    // applet that never pauses still reaches its LCD this often.
    static constexpr std::chrono::microseconds kLongestPutOff {1000};
    void HandFrameOn(const PutOffFrame& frame);
    void HandPutOffFrameOn();
    void Disconenect(const AppletProtocol::VistrelCommandDisconnect& request);
    void PrivLock(const AppletProtocol::VistrelCommandPrivateLock& request);
    void PrivUnlock(const AppletProtocol::VistrelCommandPrivateUnLock& request);
    void SetAsForeground(const AppletProtocol::VistrelCommandSetAsForeground& request);
    void SetDeviceFamilyToUse(const AppletProtocol::VistrelCommandSetDeviceFamilyToUse& request);

    // ---- replies and packets ----
    void Reply(std::span<const uint8_t> bytes);
    void ReplyStatus(uint32_t status) { Reply(AppletProtocol::EncodeReply(status, m_requestSequence)); }
    void ReplyValue(uint32_t status, uint32_t value)
    {
        Reply(AppletProtocol::EncodeValueReply(status, m_requestSequence, value));
    }
    // With the lock held; false when it was not sent.
    bool SendPacket(std::span<const uint8_t> bytes);
    void SendNotify(uint32_t code, uint32_t p1, uint32_t p2 = 0);
    void SendSoftButtons(QVProxyLCD* virtualLCD, intptr_t value);
    void SendLateReply(uint32_t status, uint32_t sequence);
    void TellAppletManager(const Notices& notices);
    // Whether the manager should hear the notice: a frame's tells the
    // applet's record (its priority above all), and only a record other
    // than the one last told with a frame of the device is news; any other
    // notice about a device makes the next frame's news again.
    bool noticeIsNews(const ManagerNotice& notice, const QVClientInformation& record);
    // The same for the frame of the applet's own device, with the lock
    // held, against the record itself: a frame that is no news costs no
    // copy of the record and no notice.
    bool frameIsNews(uint32_t device);
    // Whether `record` differs from the one last told with a frame of the
    // device, which it then becomes; with m_toldMutex held.
    bool recordIsNews(uint32_t device, const QVClientInformation& record);
    using ToldRecord = std::tuple<int, signed char, signed char, QString, QString, QString, int, signed char,
                                  signed char, signed char, uint32_t, signed char, uint32_t, uint32_t, uint32_t>;
    static ToldRecord ToldFieldsOf(const QVClientInformation& record);
    static bool IsAsTold(const ToldRecord& told, const QVClientInformation& record);

    // ---- the virtual LCDs' events ----
    void PerformPendingEvents();
    void HandleEvent(const PendingEvent& event);
    void DeviceLost(QVProxyLCD* virtualLCD);
    void CloseProcessed(QVProxyLCD* virtualLCD);
    void SynchronousUpdateDone(QVProxyLCD* virtualLCD, int result);

    // ---- records; with the lock held ----
    int FindByHandle(uint32_t handle) const;
    int FindByVirtualLCD(const QVProxyLCD* virtualLCD) const;
    int FindByUniqueId(uint32_t uniqueId) const;
    int FirstRealVirtualLCD() const;
    VirtualLCDId& AppendRecord(QVProxyLCD* virtualLCD, bool phantom, uint32_t realUniqueId);
    // Takes every record of that virtual LCD out and lets go of it.
    void RemoveRecord(QVProxyLCD* virtualLCD);
    void RefreshOpenDevices();
    int CountVirtualLCDsOfType(int type) const;
    // Disconnect's work: lost records go, the others are told to go down.
    // True when one or more are going down.
    bool TakeVirtualLCDsDown(uint32_t sequence);
    void AnswerDisconnectWhenAllDown();
    void LetGoOfEveryVirtualLCD();

    // ---- devices and permissions; with the lock held ----
    void RefreshPermissions();
    // True when the applet was told.
    bool NotifyDeviceArrival(uint32_t capabilities, uint32_t deviceId, bool announce = true);
    void NotifyDeviceRemoval(uint32_t capabilities, const LCDDetails& description);
    bool HasAllowedDeviceLike(const LCDDetails* like) const;
    void ClientDevicePermissionChanged(const LCDDBDevicePermission& permission, Notices& notices,
                                       bool announce = true);
    // The applet was handed this device (an enumeration or an open), so the
    // broadcast of its arrival, when it comes later, tells the applet nothing new.
    void NoteDeviceShown(uint32_t deviceId);
    bool WasArrivalShown(uint32_t deviceId) const;
    // After an open: every allowed permission (of devices shaped like
    // `like`, when given) through the permission change.
    void StartOnFurtherDevices(const LCDDetails* like, Notices& notices);
    void MirrorToPhantoms(uint32_t realUniqueId, uint32_t format, const QVFrame& frame, Notices& notices);
    // The part of Open common to both kinds: records the new virtual LCD and answers.
    void FinishOpen(QVProxyLCD* virtualLCD, Notices& notices, LCDDetails& description);
    void SetCurrentHandle(int type, uint32_t handle);

    const void* Holder() const { return static_cast<const QVListener*>(this); }
    QVListener* AsListener() { return this; }
    void* AsRecordPointer() { return static_cast<IAppletSessionRecord*>(this); }

    static std::atomic<uint32_t> s_connectionNumber;

    mutable QVMutex m_mutex;
    std::mutex m_toldMutex;
    std::map<uint32_t, ToldRecord> m_toldRecords; // by device handle
    std::condition_variable_any m_unregistered;
    QVDeviceManager* const m_deviceManager;
    QVConnectionThread* m_connection = nullptr;
    uint32_t m_currentMonochromeHandle = 0;
    uint32_t m_currentColourHandle = 0;
    bool m_locked = false;
    std::vector<VirtualLCDId> m_virtualLCDs;
    QVBitmapConverter m_converter;
    QVClientInformation m_record;
    LCDDBClientDevicePermission m_permissions;
    // Device arrivals (id, the device manager's arrival number) the applet was handed.
    std::vector<std::pair<uint32_t, int>> m_shownArrivals;
    bool m_stopped = false;
    uint32_t m_requestSequence = 0;
    bool m_disconnecting = false;
    // The Disconnect request answered once its last virtual LCD is down.
    std::optional<uint32_t> m_disconnectSequence;
    uint32_t m_nextUniqueId = 0;
    uint32_t m_lastPriority = 0;
    std::optional<PutOffFrame> m_putOffFrame;
    std::chrono::steady_clock::time_point m_lastFrameHandedOn;
    uint32_t m_heldButtons = 0;
    bool m_registered = false;
    bool m_unregistering = false;
    std::shared_ptr<QVAppletClient> m_self;

    // The virtual LCDs' events in order of arrival, handed to the
    // connection's thread; a leaf lock.
    std::mutex m_eventsMutex;
    std::deque<PendingEvent> m_events;
    QVRunLoop* m_eventLoop = nullptr;
    QVRunLoop::SourceId m_eventSource = 0;

    // The devices of open real virtual LCDs, for the device manager.
    mutable std::mutex m_openDevicesMutex;
    std::vector<uint32_t> m_openDevices;
};

// Makes a session for every accepted connection.
class QVAppletClientFactory : public IAppletSessionFactory {
public:
    std::shared_ptr<IAppletRequestDispatcher> HandleNewClientConnection() override;
};
