// The store's applets: the applet list, each applet's device permissions,
// and the launches at start, on the first colour device and after a change
// of the user's language.

#include "DBConfigManager/QVAppletLauncher.h"
#include "DBConfigManager/QVDBConfigManager.h"
#include "DBConfigManager/QVDBFileValues.h"
#include "DBConfigManager/QVDBLog.h"
#include "EventBus/QVEventCodes.h"
#include "platform/Places.h"
#include "platform/SuiteTrees.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <algorithm>

namespace {

namespace Store = QVEvent::ConfigurationStore;

// Loading and saving share these two keys: each applet is one map with its settings under the
// first and its list of device permissions under the second.
const QString kGeneralInfo = QStringLiteral("GeneralInfo");
const QString kPermissionDescription = QStringLiteral("PermissionDescription");

// Fills only what the file holds. Version, capabilities, persistent state and the like keep their
// defaults until the applet connects and HandleNewClientConnection copies them over.
QVClientInformation clientFromGeneralInfo(const QVariantMap& info)
{
    QVClientInformation client;
    client.SetPath(FileString(info, "StrPath"));
    client.SetFriendlyName(FileString(info, "StrFriendlyName"));
    client.SetIconPath(FileString(info, "IconPath"));
    client.SetActualDeviceCapabilities(static_cast<uint32_t>(FileInteger(info, "ActualDeviceCapabilities")));
    client.SetMethodOfStart(FileInteger(info, "MethodOfStart"));
    // Flags are brought down to 0 or 1 because the launch code compares with 1: a stored 5 becomes
    // 1 and still counts as enabled.
    client.SetEnableState(FileInteger(info, "Enabled") != 0 ? 1 : 0);
    client.SetAutoStartItState(static_cast<signed char>(FileInteger(info, "AutoStartIt")));
    client.SetCanLockLCDState(FileInteger(info, "CanLockLCD") != 0 ? 1 : 0);
    return client;
}

LCDDBDevicePermission permissionFromFile(const QVariantMap& description)
{
    // Just 0 and 1 are taken over as stored. Another number, say 7, is read as refused, so a
    // damaged file never grants a device.
    const int32_t stored = FileInteger(description, "Permission");
    return {static_cast<uint32_t>(FileInteger(description, "DeviceFamilId")), FileInteger(description, "DeviceId"),
            stored == 0 || stored == 1 ? stored : LCDDBDevicePermission::kRefused, {}};
}

// The inverse of permissionFromFile. The key "DeviceFamilId" has to keep this spelling in both
// functions, or stored permissions no longer find their device family.
QVariantMap GetFormatedDescriptionOfPermission(const LCDDBDevicePermission& permission)
{
    return {{QStringLiteral("DeviceFamilId"), qint64(permission.deviceFamily)},
            {QStringLiteral("DeviceId"), qint64(permission.deviceId)},
            {QStringLiteral("Permission"), qint64(permission.permission)}};
}

// Name and path must both match. An empty name or path matches nothing, not even another empty
// one, so incomplete records never share permissions.
bool namesSameApplet(const LCDDBClientDevicePermission& entry, const QVClientInformation& client)
{
    return !entry.friendlyName.isEmpty() && !entry.path.isEmpty() && entry.friendlyName == client.GetFriendlyName()
        && entry.path == client.GetPath();
}

} // namespace

void QVDBConfigManager::LoadPersistantClientList(const QVariantMap& root)
{
    StLock lock(m_mutex);
    m_clients.clear();
    // A record of a program that is gone, or of another copy of the suite
    // (a build tree, another install), names the program of that name in
    // this copy's applets folder, keeping its permissions. Records that
    // name a program as stored come first, so one found again never takes
    // the place of a record of the same applet.
    struct Loaded {
        // The permission descriptions stay in their file form until the order of the records is
        // settled and it is known which of them are kept.
        QVClientInformation client;
        QVariantList descriptions;
        bool foundAgain;
    };
    std::vector<Loaded> loaded;
    for (const QVariant& item : root.value(kClientApplications).toList()) {
        const QVariantMap entry = item.toMap();
        QVClientInformation client = clientFromGeneralInfo(entry.value(kGeneralInfo).toMap());
        // A record without a path cannot be started or matched to a program, so it is dropped
        // without a warning.
        if (client.GetPath().isEmpty())
            continue;
        QString why;
        const QString program = platform::SuiteTrees::resolveStoredApplet(client.GetPath(), &why);
        if (program.isEmpty()) {
            qCWarning(lcConfigurationStore, "applet \"%s\" is not started: %s", qPrintable(client.GetFriendlyName()),
                      qPrintable(why));
            // A record left out here is missing from m_clients and therefore also from the next
            // save.
            continue;
        }
        const bool foundAgain = program != client.GetPath();
        if (foundAgain) {
            qCInfo(lcConfigurationStore, "applet \"%s\": %s is now %s", qPrintable(client.GetFriendlyName()),
                   qPrintable(client.GetPath()), qPrintable(program));
            // The new path has to be set before the records are compared, since the permission
            // entry below is stored under it and later looked up by it.
            client.SetPath(program);
        }
        loaded.push_back({client, entry.value(kPermissionDescription).toList(), foundAgain});
    }
    // The partition is stable so that file order still decides within each group. With A found
    // again, B as stored and C found again, the order becomes B, A, C; if A and B are the same
    // applet, B is kept.
    std::stable_partition(loaded.begin(), loaded.end(), [](const Loaded& record) { return !record.foundAgain; });
    for (const Loaded& record : loaded) {
        // A duplicate loses its permission descriptions too: the first record of an applet decides
        // both.
        if (findClient(record.client))
            continue;
        m_clients.push_back(record.client);
        LCDDBClientDevicePermission permissions {record.client.GetFriendlyName(), record.client.GetPath(), {}};
        for (const QVariant& description : record.descriptions)
            permissions.permissions.push_back(permissionFromFile(description.toMap()));
        m_clientPermissions.push_back(std::move(permissions));
    }
}

QVariantList QVDBConfigManager::saveClientApplications()
{
    // Held for the whole save. GetClientDevicePermissions takes the same mutex again on this
    // thread, so m_mutex must allow nested locking.
    StLock lock(m_mutex);
    QVariantList applications;
    // Asking for an entry may create it and announce it; take the list first.
    const std::vector<QVClientInformation> clients = m_clients;
    for (const QVClientInformation& client : clients) {
        QVariantMap info;
        client.GetYourFormatedDescription(info);
        QVariantMap entry {{kGeneralInfo, info}};
        LCDDBClientDevicePermission permissions;
        // Returns 0 for an applet without a name or path. Its entry is then written without a
        // permission list, which loading reads as an empty one.
        if (GetClientDevicePermissions(&client, permissions)) {
            QVariantList descriptions;
            for (const LCDDBDevicePermission& permission : permissions.permissions)
                descriptions.append(GetFormatedDescriptionOfPermission(permission));
            entry.insert(kPermissionDescription, descriptions);
        }
        applications.append(entry);
    }
    return applications;
}

// Call with m_mutex held. The result points into m_clients, so it is good only until the lock is
// released or the vector gains or loses an element.
QVClientInformation* QVDBConfigManager::findClient(const QVClientInformation& client)
{
    const auto found = std::find_if(m_clients.begin(), m_clients.end(),
                                    [&](const QVClientInformation& stored) { return stored.IsSameApplet(client); });
    return found == m_clients.end() ? nullptr : &*found;
}

// The same rules as for findClient: hold m_mutex, and drop the pointer before m_clientPermissions
// changes.
LCDDBClientDevicePermission* QVDBConfigManager::findPermissionEntry(const QVClientInformation& client)
{
    const auto found = std::find_if(m_clientPermissions.begin(), m_clientPermissions.end(),
                                    [&](const auto& entry) { return namesSameApplet(entry, client); });
    return found == m_clientPermissions.end() ? nullptr : &*found;
}

// Looking up an entry can create one. An applet without an entry gets one that allows each device
// seen so far: with two seen devices it starts with two allowed permissions. Only a newly created
// entry is announced; an existing one is just copied out.
int QVDBConfigManager::GetClientDevicePermissions(const QVClientInformation* client,
                                                  LCDDBClientDevicePermission& entry)
{
    if (!client || client->GetFriendlyName().isEmpty() || client->GetPath().isEmpty())
        return 0;
    LCDDBClientDevicePermission created;
    {
        StLock lock(m_mutex);
        if (const LCDDBClientDevicePermission* existing = findPermissionEntry(*client)) {
            entry = *existing;
            return kResultSuccess;
        }
        created = {client->GetFriendlyName(), client->GetPath(), {}};
        for (const LCDDBDeviceSeenInDataBaseSetting& seen : m_seenDevices)
            created.permissions.push_back(
                {seen.device.settings.deviceFamily, seen.device.deviceId, LCDDBDevicePermission::kAllowed, {}});
        m_clientPermissions.push_back(created);
        entry = created;
    }
    // Inside a save the save still holds the mutex here.
    QVClientInformation announced(*client);
    // Both pointers lead to locals, so receivers may use them only during the call. As `entry` was
    // filled before, nothing a receiver does to `created` reaches the caller.
    NotifyAllAndKeep(Store::kCategory, Store::kClientPermissionsRead, reinterpret_cast<intptr_t>(&announced),
                     &created);
    return kResultSuccess;
}

int QVDBConfigManager::HandleNewClientConnection(const IAppletSessionRecord* session)
{
    // Copied before m_mutex is taken, so the session's own lock and the store's are not held
    // together here.
    const QVClientInformation connecting = session->GetCopyOfClientInformation();
    QVClientInformation recorded;
    {
        StLock lock(m_mutex);
        // A known applet refreshes what it reports about itself. Enable state, auto-start, LCD
        // locking and priority stay as recorded, so reconnecting does not undo the user's choices.
        if (QVClientInformation* stored = findClient(connecting)) {
            stored->SetConfigurableState(connecting.GetConfigurableState());
            stored->SetVersion(connecting.GetVersion());
            stored->SetMethodOfStart(connecting.GetMethodOfStart());
            stored->SetPersistentState(connecting.GetPersistentState());
            stored->SetDeviceFamilySupported(connecting.GetDeviceFamilySupported());
            stored->SetCapabilities(connecting.GetCapabilities());
            stored->SetActualDeviceCapabilities(connecting.GetActualDeviceCapabilities());
            stored->SetIconPath(connecting.GetIconPath());
            stored->SetRunningState(1);
            // The flag is only ever raised here: a later connection that lacks it does not clear
            // it.
            if (connecting.GetPathIsPeersExecutable())
                stored->SetPathIsPeersExecutable(true);
            // Copied under the lock because `stored` may dangle once another thread changes the
            // list; the event below is sent without the lock.
            recorded = *stored;
        } else {
            QVClientInformation added;
            added.SetPath(connecting.GetPath());
            added.SetFriendlyName(connecting.GetFriendlyName());
            added.SetConfigurableState(connecting.GetConfigurableState());
            added.SetVersion(connecting.GetVersion());
            added.SetMethodOfStart(connecting.GetMethodOfStart());
            // For a first connection the applet's own auto-start wish is taken, as there is no
            // choice of the user to keep yet.
            added.SetAutoStartItState(connecting.GetAutoStartItState());
            added.SetPersistentState(connecting.GetPersistentState());
            added.SetDeviceFamilySupported(connecting.GetDeviceFamilySupported());
            added.SetCapabilities(connecting.GetCapabilities());
            added.SetActualDeviceCapabilities(connecting.GetActualDeviceCapabilities());
            added.SetIconPath(connecting.GetIconPath());
            added.SetRunningState(1);
            added.SetPathIsPeersExecutable(connecting.GetPathIsPeersExecutable());
            // A new applet starts out enabled, allowed to lock the LCD and with priority 0.
            added.SetEnableState(1);
            added.SetCanLockLCDState(1);
            added.SetPriority(0);
            m_clients.push_back(added);
            recorded = added;
        }
    }
    NotifyAllAndKeep(Store::kCategory, Store::kClientRecorded, 0, &recorded);
    return kResultSuccess;
}

int QVDBConfigManager::HandleClientConnectionClosed(const QVClientInformation* client)
{
    // Starts as the caller's data, so the event has something to carry even when no record
    // matches.
    QVClientInformation closed(*client);
    {
        StLock lock(m_mutex);
        if (QVClientInformation* stored = findClient(*client)) {
            stored->SetRunningState(0);
            // Has to come before the erase below, which destroys the record `stored` points to.
            closed = *stored;
            // Only persistent applets outlive their connection in the list. For the others the
            // pointer is turned into an index, so the third element gives 2, and that element is
            // erased.
            if (stored->GetPersistentState() != 1)
                m_clients.erase(m_clients.begin() + (stored - m_clients.data()));
        }
    }
    NotifyAllAndKeep(Store::kCategory, Store::kClientConnectionClosed, 0, &closed);
    return kResultSuccess;
}

// Nothing is announced, and an unknown applet is ignored with the same success result.
int QVDBConfigManager::HandleClientPriorityChange(const QVClientInformation* client)
{
    StLock lock(m_mutex);
    if (QVClientInformation* stored = findClient(*client))
        stored->SetPriority(client->GetPriority());
    return kResultSuccess;
}

// Takes over just the four settings below; anything else in the passed copy leaves the record
// alone. The event goes out even when no record matches and carries the passed copy, not the
// stored record.
int QVDBConfigManager::ClientInformationChangedByUser(QVClientInformation client)
{
    {
        StLock lock(m_mutex);
        if (QVClientInformation* stored = findClient(client)) {
            stored->SetMethodOfStart(client.GetMethodOfStart());
            stored->SetEnableState(client.GetEnableState());
            stored->SetAutoStartItState(client.GetAutoStartItState());
            stored->SetCanLockLCDState(client.GetCanLockLCDState());
        }
    }
    NotifyAllAndKeep(Store::kCategory, Store::kClientChangedByUser, 0, &client);
    return kResultSuccess;
}

// Changes nothing in the store: the request is handed on as an event with the caller's own
// pointer.
int QVDBConfigManager::ClientConfigurationRequestedByUser(QVClientInformation* client)
{
    NotifyAllAndKeep(Store::kCategory, Store::kConfigureClient, 0, client);
    return kResultSuccess;
}

// A save is asked for whether or not a record was found. Since saveClientApplications writes
// permissions beneath their applet, they leave the file together with it.
int QVDBConfigManager::RemoveClientFromDatabase(const QVClientInformation* client)
{
    StLock lock(m_mutex);
    if (QVClientInformation* stored = findClient(*client))
        m_clients.erase(m_clients.begin() + (stored - m_clients.data()));
    SaveSoon();
    return kResultSuccess;
}

// Changes one device's permission in an existing entry; unlike GetClientDevicePermissions it
// creates no entry and returns false instead.
bool QVDBConfigManager::applyPermission(const QVClientInformation& client, const LCDDBDevicePermission& permission)
{
    StLock lock(m_mutex);
    LCDDBClientDevicePermission* entry = findPermissionEntry(client);
    if (!entry)
        return false;
    // Family and id together name a device: the same id in another family is a different device
    // with its own permission.
    const auto stored =
        std::find_if(entry->permissions.begin(), entry->permissions.end(), [&](const LCDDBDevicePermission& held) {
            return held.deviceFamily == permission.deviceFamily && held.deviceId == permission.deviceId;
        });
    // A device never decided on does not become refused here.
    if (stored == entry->permissions.end()) {
        // Changed in a copy, so the caller's permission, which is announced afterwards, keeps the
        // value that was asked for.
        LCDDBDevicePermission added = permission;
        if (added.permission == LCDDBDevicePermission::kRefused)
            added.permission = LCDDBDevicePermission::kNotDecided;
        entry->permissions.push_back(added);
    } else if (!(stored->permission == LCDDBDevicePermission::kNotDecided
                 && permission.permission == LCDDBDevicePermission::kRefused)) {
        // Undecided plus refused stays undecided, while undecided plus allowed becomes allowed and
        // allowed plus refused becomes refused.
        stored->permission = permission.permission;
    }
    return true;
}

// The event is sent in either case; only the result tells whether the applet had an entry. It
// carries the requested value, which may differ from the stored one when an undecided device is
// refused.
int QVDBConfigManager::ClientDevicePermissionUpdatedByUser(QVClientInformation* client,
                                                           LCDDBDevicePermission* permission)
{
    const bool found = applyPermission(*client, *permission);
    NotifyAllAndKeep(Store::kCategory, Store::kClientPermissionChangedByUser, reinterpret_cast<intptr_t>(client),
                     permission);
    return found ? kResultSuccess : kResultNoPermissionEntry;
}

int QVDBConfigManager::HandlePossibleClientDevPermissionChange(LCDDBDevicePermission* permission,
                                                               const IAppletSessionRecord* session,
                                                               signed char notify)
{
    if (!permission)
        return 0;
    QVClientInformation client = session->GetCopyOfClientInformation();
    const bool found = applyPermission(client, *permission);
    // With `notify` at 0 the store changes silently. Otherwise two events follow: the first names
    // the applet by a local copy, valid only during the call, the second names the session itself.
    if (notify) {
        NotifyAllAndKeep(Store::kCategory, Store::kClientPermissionChangedByUser,
                         reinterpret_cast<intptr_t>(&client), permission);
        NotifyAllAndKeep(Store::kCategory, Store::kSessionPermissionChangeHandled,
                         reinterpret_cast<intptr_t>(session), permission);
    }
    return found ? kResultSuccess : kResultNoPermissionEntry;
}

int QVDBConfigManager::GetCopyOfCurrentListOfClients(std::vector<QVClientInformation>& clients)
{
    StLock lock(m_mutex);
    // Appends to what the caller's vector already holds: two elements and three recorded applets
    // make five. Pass an empty vector to get the list alone.
    clients.insert(clients.end(), m_clients.begin(), m_clients.end());
    return kResultSuccess;
}

int QVDBConfigManager::GetCopyOfCurrentListOfClientDevicePermissions(
    std::vector<LCDDBClientDevicePermission>& entries)
{
    StLock lock(m_mutex);
    entries.insert(entries.end(), m_clientPermissions.begin(), m_clientPermissions.end());
    return kResultSuccess;
}

// Returns the paths that were started, in the order given. Must be called without m_mutex, since a
// started applet that connects needs it in HandleNewClientConnection.
QStringList QVDBConfigManager::launchApplets(const QStringList& paths)
{
    // One program may serve several applets (each registers on its own), and
    // the applet folder may hold a program a record names too: each program
    // starts once.
    QStringList launched;
    QSet<QString> seen;
    for (const QString& path : paths) {
        // The cleaned path serves only for comparison: "/a//b" and "/a/./b" both become "/a/b", so
        // the second is skipped. It is a text operation and does not follow symbolic links.
        const QString program = QDir::cleanPath(path);
        if (seen.contains(program))
            continue;
        // Noted before the launch, so a program that fails to start is not tried again under a
        // second record.
        seen.insert(program);
        if (LaunchApplet(path))
            launched.append(path);
    }
    return launched;
}

QStringList QVDBConfigManager::LaunchAutoStartableAndDefaultClients()
{
    // A language change replaces the normal start altogether and leaves m_firstRun untouched.
    if (HasSystemLanguageChanged())
        return HandleSystemLanguageChangedScenario();
    std::vector<QVClientInformation> clients;
    bool firstRun = false;
    {
        StLock lock(m_mutex);
        clients = m_clients;
        // Read and cleared under one lock, so only one caller gets to do the first-run launch.
        firstRun = m_firstRun != 0;
        m_firstRun = 0;
    }
    QStringList paths;
    // All three conditions must hold: enabled, a start method of 1 or 2, and auto-start exactly 1.
    // Method 2 with auto-start 0 is not launched.
    for (const QVClientInformation& client : clients)
        if (client.GetEnableState() == 1 && (client.GetMethodOfStart() == 1 || client.GetMethodOfStart() == 2)
            && client.GetAutoStartItState() == 1)
            paths.append(client.GetPath());
    // The folder's programs come after the recorded ones; launchApplets drops those already
    // listed.
    if (firstRun)
        paths.append(GetAppletsAtPath(platform::Places::appletFolder()));
    return launchApplets(paths);
}

QStringList QVDBConfigManager::LaunchColorApplets()
{
    // The folder listing does not descend, so LaunchAutoStartableAndDefaultClients does not pick
    // up this subfolder's applets.
    return launchApplets(GetAppletsAtPath(platform::Places::appletFolder() + QStringLiteral("/Color Only")));
}

QStringList QVDBConfigManager::HandleSystemLanguageChangedScenario()
{
    std::vector<QVClientInformation> clients;
    {
        StLock lock(m_mutex);
        // The copy must be made before the clear, as it is the only remaining source of the paths
        // to start.
        clients = m_clients;
        m_clientPermissions.clear();
        // Emptied before the launches, so that each applet connecting again is recorded as new,
        // with default settings and fresh permissions, instead of matching its old record.
        m_clients.clear();
        m_languageChanged = 0;
        SaveSoon();
    }
    QStringList paths;
    // Only the start method counts here, not the enable or auto-start state: everything except
    // method 3 is started.
    for (const QVClientInformation& client : clients)
        if (client.GetMethodOfStart() != 3)
            paths.append(client.GetPath());
    return launchApplets(paths);
}
