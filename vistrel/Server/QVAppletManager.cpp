/*
 * Keeps the list of connected applet sessions and passes events between them, the configuration
 * store and the manager's own listeners. Events of both sources enter through CompletionRoutine:
 * session reports go out again under the code a table gives, store events end in calls on
 * sessions. Three store events are first copied into work items and come back through
 * OtherThreadIsRunningRoutine. m_mutex guards the session list and the store pointer.
 * StartAppletManager comes first, then Init, without which no store event arrives; GoDown belongs
 * before DestroyAppletManager, as the destructor does not release sessions.
 */
#include "Server/QVAppletManager.h"

#include "DBConfigManager/QVDBConfigManager.h"
#include "EventBus/QVEventCodes.h"
#include "Threads/QVThreadToRunIn.h"

#include <algorithm>

namespace {

namespace Session = QVEvent::AppletSession;
namespace Store = QVEvent::ConfigurationStore;

// What each session report is broadcast as.
struct RelayRoute {
    int32_t received;
    int32_t broadcast;
};
// Relay searches this table, so a report whose code has no row is dropped. A kConnected report,
// for example, goes out as kNewConnection, while kPermissionChanged keeps its code.
constexpr RelayRoute kRelays[] = {
    {Session::kConnected, Session::kNewConnection},
    {Session::kBitmapUpdated, Session::kPriorityInformation},
    {Session::kDeviceOpened, Session::kDeviceOpenedBroadcast},
    {Session::kDeviceClosed, Session::kDeviceClosedBroadcast},
    {Session::kPermissionGranted, Session::kPermissionGrantedBroadcast},
    {Session::kPermissionChanged, Session::kPermissionChanged},
};

} // namespace

// Atomic, so that GetAppletManager can read it without the start mutex. Null before the start and
// again from the moment destruction begins.
std::atomic<QVAppletManager*> QVAppletManager::s_instance {nullptr};

// The first call creates the manager; later calls return that same one and ignore their thread
// argument.
QVAppletManager* QVAppletManager::StartAppletManager(QVThreadToRunIn* thread)
{
    static QVMutex startMutex;
    // Held across test and creation, or two threads could both see null and each make a manager.
    StLock lock(startMutex);
    if (!s_instance.load())
        s_instance.store(new QVAppletManager(thread));
    return s_instance.load();
}

QVAppletManager* QVAppletManager::GetAppletManager()
{
    return s_instance.load();
}

void QVAppletManager::DestroyAppletManager()
{
    // The pointer is cleared before the destructor runs, so nobody can fetch a manager that is
    // half destroyed. With no manager this deletes null, which does nothing.
    delete s_instance.exchange(nullptr);
}

QVAppletManager::QVAppletManager(QVThreadToRunIn* thread) : m_thread(thread) {}

QVAppletManager::~QVAppletManager()
{
    StopListening();
    QVNotifier* store = nullptr;
    {
        StLock lock(m_mutex);
        store = std::exchange(m_store, nullptr);
    }
    if (store) {
        RemoveNotifierListeningTo(store);
        // The store is kept as a QVNotifier, so its listener side has to be found at run time.
        // Init registered both sides of the same object.
        RemoveListener(dynamic_cast<QVListener*>(store));
    }
    // No work item may run on us once we are gone.
    if (m_thread)
        m_thread->RemoveAnyPendingRequestForObject(this);
}

// Without a database m_store stays null, and the destructor then has nothing to unlink.
void QVAppletManager::Init()
{
    QVDBConfigManager* store = QVDBConfigManager::GetDataBase();
    if (!store)
        return;
    StLock lock(m_mutex);
    m_store = store;
    AddNotifierListeningTo(store);
    AddListener(store);
}

int QVAppletManager::RegisterClientWithAppletManger(IAppletSession* session)
{
    if (!session)
        return 0;
    StLock lock(m_mutex);
    // Appended, so the list keeps the order of registration, on which FirstMatchingSession relies.
    m_sessions.push_back(session);
    AddNotifierListeningTo(session);
    AddListener(session);
    return 1;
}

int QVAppletManager::UnRegisterClientWithAppletManger(IAppletSession* session)
{
    bool wasRegistered = false;
    return UnRegisterClientWithAppletManger(session, wasRegistered);
}

int QVAppletManager::UnRegisterClientWithAppletManger(IAppletSession* session, bool& wasRegistered)
{
    wasRegistered = false;
    if (!session)
        return 0;
    {
        StLock lock(m_mutex);
        // Erases every entry equal to the session, and tells by the count whether there was one.
        wasRegistered = std::erase(m_sessions, session) > 0;
    }
    RemoveNotifierListeningTo(session);
    RemoveListener(session);
    // Copied while the session still exists. The copy is freed when this method returns, so a
    // receiver that needs the record for longer must make its own.
    std::unique_ptr<QVClientInformation> closed = CopyClientInformation(session);
    NotifyAllAndKeep(Session::kCategory, Session::kConnectionClosed, 0, closed.get());
    return 1;
}

int QVAppletManager::GetNumberOfClientsConnected() const
{
    StLock lock(m_mutex);
    return static_cast<int>(m_sessions.size());
}

void QVAppletManager::GetCopyOfCurrentApplets(std::vector<IAppletSession*>& sessions) const
{
    StLock lock(m_mutex);
    // Copies pointers, not sessions: the list is a snapshot and does not keep a session alive.
    sessions = m_sessions;
}

bool QVAppletManager::Matches(const IAppletSession& session, const QVClientInformation& information)
{
    const QVClientInformation own = session.GetCopyOfClientInformation();
    // A session whose path or name is still empty matches nothing, not even information that is
    // just as empty.
    if (own.GetPath().isEmpty() || own.GetFriendlyName().isEmpty())
        return false;
    return own.GetPath() == information.GetPath() && own.GetFriendlyName() == information.GetFriendlyName();
}

IAppletSession* QVAppletManager::FirstMatchingSession(const QVClientInformation& information) const
{
    for (IAppletSession* session : m_sessions)
        if (Matches(*session, information))
            return session;
    return nullptr;
}

// Compares addresses without reading through the pointer. The cast matters: a base class part may
// lie at another address than the session itself, and the event carries the address of the record
// part.
IAppletSession* QVAppletManager::RegisteredSessionFor(const void* record) const
{
    StLock lock(m_mutex);
    for (IAppletSession* session : m_sessions)
        if (static_cast<const IAppletSessionRecord*>(session) == record)
            return session;
    return nullptr;
}

void QVAppletManager::UpdateClientInformation(const QVClientInformation& information)
{
    StLock lock(m_mutex);
    // The session is called with the mutex held, so it cannot be unlinked in the meantime. This is
    // the manager-before-session lock order.
    if (IAppletSession* session = FirstMatchingSession(information))
        session->UpdateInformation(information);
}

void QVAppletManager::ConfigurationChanged(const QVClientInformation& information)
{
    StLock lock(m_mutex);
    if (IAppletSession* session = FirstMatchingSession(information))
        session->DoClientConfigurationInServerClientThread();
}

void QVAppletManager::DevicePermissionChanged(const QVClientInformation& information,
                                              const LCDDBDevicePermission& permission)
{
    StLock lock(m_mutex);
    if (IAppletSession* session = FirstMatchingSession(information))
        session->DoClientDevPermitChangedInServerClientThread(permission);
}

void QVAppletManager::DeviceArrival(uint32_t family, int32_t deviceId)
{
    StLock lock(m_mutex);
    // An arrival concerns no single applet, so each listed session is told, without matching.
    for (IAppletSession* session : m_sessions)
        session->DoDeviceArrivalInServerClientThread(family, deviceId);
}

bool QVAppletManager::IsConnectionExistForAnotherClient(const QVClientInformation& information,
                                                        const IAppletSession* session) const
{
    StLock lock(m_mutex);
    return std::any_of(m_sessions.begin(), m_sessions.end(), [&](const IAppletSession* other) {
        // The asking session is left out by address, so it does not count as its own rival.
        return other != session && Matches(*other, information);
    });
}

std::unique_ptr<QVClientInformation> QVAppletManager::CopyClientInformation(const IAppletSessionRecord* session)
{
    if (!session)
        return nullptr;
    return std::make_unique<QVClientInformation>(session->GetCopyOfClientInformation());
}

std::unique_ptr<LCDDBDevicePermission> QVAppletManager::CopyDevicePermission(const LCDDBDevicePermission* permission)
{
    if (!permission)
        return nullptr;
    return std::make_unique<LCDDBDevicePermission>(*permission);
}

void QVAppletManager::GoDown()
{
    // Unlinked under the mutex, taken down without it: a session's thread
    // that is stopped may be waiting for the manager.
    std::vector<IAppletSession*> sessions;
    {
        StLock lock(m_mutex);
        // From here on the sessions no longer count as registered, so an unregister call that
        // comes now reports wasRegistered as false.
        sessions.swap(m_sessions);
    }
    for (IAppletSession* session : sessions) {
        RemoveNotifierListeningTo(session);
        RemoveListener(session);
        session->PrepareForTakeDownInServerClientThread();
        // Comes last, after the listeners are unlinked and the session is taken down; the session
        // is not touched afterwards.
        session->ReleasedByAppletManager();
    }
}

void QVAppletManager::Relay(int32_t code, intptr_t value, void* data)
{
    if (!data)
        return;
    for (const RelayRoute& route : kRelays)
        if (route.received == code)
            NotifyAllAndKeep(Session::kCategory, route.broadcast, value, data);
}

void QVAppletManager::ConnectionInformationFromClient(intptr_t value, void* data)
{
    Relay(Session::kConnected, value, data);
}

void QVAppletManager::PriorityInformationFromClient(intptr_t value, void* data)
{
    Relay(Session::kBitmapUpdated, value, data);
}

void QVAppletManager::ServerClientOpenedDevice(intptr_t value, void* data)
{
    Relay(Session::kDeviceOpened, value, data);
}

void QVAppletManager::ServerClientClosedDevice(intptr_t value, void* data)
{
    Relay(Session::kDeviceClosed, value, data);
}

void QVAppletManager::ServerClientPossibleDevicePermissionGranted(intptr_t value, void* data)
{
    Relay(Session::kPermissionGranted, value, data);
}

void QVAppletManager::ClientRecorded(const QVClientInformation& information)
{
    // The broadcast gets a local copy, since the caller's record is const. The session is updated
    // first, so a receiver that calls back finds the new information there.
    QVClientInformation copy(information);
    UpdateClientInformation(copy);
    NotifyAllAndKeep(Session::kCategory, Session::kClientInformationUpdated, 0, &copy);
}

void QVAppletManager::PostToManagerThread(int32_t code, const QVClientInformation* information,
                                          const LCDDBDevicePermission* permission)
{
    // Without a manager thread the event is dropped, not run on the sender's thread.
    if (!m_thread)
        return;
    // The item owns copies, because the sender's pointers need not outlive its call. A null
    // pointer leaves its slot empty, which OtherThreadIsRunningRoutine checks for.
    auto item = std::make_unique<QVDataToRunInThread>();
    item->target = this;
    item->category = Store::kCategory;
    item->code = code;
    if (information)
        item->first = QVClientInformation(*information);
    if (permission)
        item->second = *permission;
    // A refused item (the thread has stopped) goes with its copies.
    m_thread->AddObjectToRunInThisThread(std::move(item));
}

// Runs on the sender's thread and returns 1 in each case, handled or not.
int QVAppletManager::CompletionRoutine(int32_t category, int32_t code, intptr_t value, void* data)
{
    if (category == Session::kCategory) {
        if (code == Session::kUnregister) {
            if (!data)
                return 1;
            if (IAppletSession* session = RegisteredSessionFor(data)) {
                UnRegisterClientWithAppletManger(session);
            } else {
                // A session no longer listed, such as one GoDown took, still has its closing
                // broadcast; only the unlinking is skipped.
                std::unique_ptr<QVClientInformation> closed
                    = CopyClientInformation(static_cast<const IAppletSessionRecord*>(data));
                NotifyAllAndKeep(Session::kCategory, Session::kConnectionClosed, 0, closed.get());
            }
        } else {
            Relay(code, value, data);
        }
    } else if (category == Store::kCategory) {
        // Valid only for the cases whose data is client information. For a permission change or a
        // device arrival data points to another type, so those cases cast it anew.
        auto* information = static_cast<const QVClientInformation*>(data);
        switch (code) {
        case Store::kClientRecorded:
            if (information)
                ClientRecorded(*information);
            break;
        case Store::kClientChangedByUser:
            // Posted under kClientRecorded, so a user's change ends in the same ClientRecorded
            // call as a recorded one, but on the manager thread.
            PostToManagerThread(Store::kClientRecorded, information, nullptr);
            break;
        case Store::kConfigureClient:
            PostToManagerThread(Store::kConfigureClient, information, nullptr);
            break;
        case Store::kClientPermissionChangedByUser:
            // Here the client information travels in value and the permission in data.
            PostToManagerThread(Store::kClientPermissionChangedByUser,
                                reinterpret_cast<const QVClientInformation*>(value),
                                static_cast<const LCDDBDevicePermission*>(data));
            break;
        case Store::kDeviceArrivalRecorded:
            // A device id of 0 is ignored, as is a null pointer.
            if (auto* device = static_cast<const LCDDBActiveDeviceSetting*>(data); device && device->deviceId != 0)
                DeviceArrival(device->settings.deviceFamily, device->deviceId);
            break;
        default:
            break;
        }
    }
    return 1;
}

void QVAppletManager::OtherThreadIsRunningRoutine(QVWorkItem item)
{
    if (!item || item->category != Store::kCategory)
        return;
    // The pointer form of any_cast gives null for an empty slot or another type instead of
    // throwing. Both pointers look into the item and last as long as it does.
    const auto* information = std::any_cast<QVClientInformation>(&item->first);
    const auto* permission = std::any_cast<LCDDBDevicePermission>(&item->second);
    if (!information)
        return;
    switch (item->code) {
    case Store::kClientRecorded:
        ClientRecorded(*information);
        break;
    case Store::kConfigureClient:
        ConfigurationChanged(*information);
        break;
    case Store::kClientPermissionChangedByUser:
        // A permission change posted without its permission is dropped.
        if (permission)
            DevicePermissionChanged(*information, *permission);
        break;
    default:
        break;
    }
}
