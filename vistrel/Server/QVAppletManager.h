#pragma once

#include "DBConfigManager/QVDBRecords.h"
#include "EventBus/QVListener.h"
#include "EventBus/QVNotifier.h"
#include "Server/IAppletSession.h"
#include "Server/QVClientInformation.h"
#include "Threads/QVMutex.h"
#include "Threads/QVRunInOtherThread.h"

#include <atomic>
#include <memory>
#include <vector>

class QVThreadToRunIn;

// The registry of connected applet sessions. It relays what sessions report
// to the rest of Vistrel as broadcasts of category 80, and carries the
// configuration store's events about one applet (category 96) back to the
// session they concern: the ones that make a session call its applet for a
// user's change run on the shared manager thread, so the sender is not held
// up. An applet is matched by path and friendly name, both set; of several
// sessions of one applet the first registered is the one addressed.
//
// Lock order: the manager's lock before a session's. Broadcasts go out with
// the manager's lock released, since their receivers call back in.
class QVAppletManager : public QVNotifier, public QVListener, public QVRunInOtherThread {
public:
    static QVAppletManager* StartAppletManager(QVThreadToRunIn* thread);
    static QVAppletManager* GetAppletManager();
    static void DestroyAppletManager();

    ~QVAppletManager() override;

    // Listens to the configuration store, and has it listen to us.
    void Init();
    // 1; 0 for a null session.
    int RegisterClientWithAppletManger(IAppletSession* session);
    // Unlinks the session (it is not deleted) and broadcasts 80/1537 with
    // its record, registered or not. 1; 0 for a null session.
    int UnRegisterClientWithAppletManger(IAppletSession* session);
    // The same; `wasRegistered` tells whether the session was still listed.
    // A session that was not (GoDown took it) is still to be taken down and
    // released by GoDown.
    int UnRegisterClientWithAppletManger(IAppletSession* session, bool& wasRegistered);
    int GetNumberOfClientsConnected() const;
    void GetCopyOfCurrentApplets(std::vector<IAppletSession*>& sessions) const;

    void UpdateClientInformation(const QVClientInformation& information);
    void ConfigurationChanged(const QVClientInformation& information);
    void DevicePermissionChanged(const QVClientInformation& information, const LCDDBDevicePermission& permission);
    void DeviceArrival(uint32_t family, int32_t deviceId);
    bool IsConnectionExistForAnotherClient(const QVClientInformation& information,
                                           const IAppletSession* session) const;

    static std::unique_ptr<QVClientInformation> CopyClientInformation(const IAppletSessionRecord* session);
    static std::unique_ptr<LCDDBDevicePermission> CopyDevicePermission(const LCDDBDevicePermission* permission);

    // Takes every session down and releases it.
    void GoDown();

    int CompletionRoutine(int32_t category, int32_t code, intptr_t value, void* data) override;
    void OtherThreadIsRunningRoutine(QVWorkItem item) override;

    // The relays of the table of session reports, by name.
    void ConnectionInformationFromClient(intptr_t value, void* data);
    void PriorityInformationFromClient(intptr_t value, void* data);
    void ServerClientOpenedDevice(intptr_t value, void* data);
    void ServerClientClosedDevice(intptr_t value, void* data);
    void ServerClientPossibleDevicePermissionGranted(intptr_t value, void* data);

private:
    explicit QVAppletManager(QVThreadToRunIn* thread);

    static bool Matches(const IAppletSession& session, const QVClientInformation& information);
    // The first session of that applet; call with the mutex held.
    IAppletSession* FirstMatchingSession(const QVClientInformation& information) const;
    // The registered session behind an event's pointer, if any.
    IAppletSession* RegisteredSessionFor(const void* record) const;
    void Relay(int32_t code, intptr_t value, void* data);
    void PostToManagerThread(int32_t code, const QVClientInformation* information,
                             const LCDDBDevicePermission* permission);
    void ClientRecorded(const QVClientInformation& information);

    static std::atomic<QVAppletManager*> s_instance;
    QVThreadToRunIn* const m_thread;
    mutable QVMutex m_mutex;
    std::vector<IAppletSession*> m_sessions;
    QVNotifier* m_store = nullptr;
};
