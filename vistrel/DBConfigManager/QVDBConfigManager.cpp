/*
 * Loads the store's property-list file into memory, answers for the general settings and writes
 * everything back. StartDataBase makes the single instance, Init then chooses the file and loads
 * it, and DestroyDataBaseManager ends with a last save. In between, CompletionRoutine passes
 * events to the device and applet handlers, which change the lists in memory, and SaveSoon arms a
 * timer that leads to SaveDataBase. A save reads the file again, replaces the store's own keys and
 * writes the result. The methods nest their locks on one recursive mutex, and the helpers that
 * take no lock rely on the caller holding it.
 */
#include "DBConfigManager/QVDBConfigManager.h"

#include "DBConfigManager/QVDBFileValues.h"
#include "DBConfigManager/QVDBLog.h"
#include "EventBus/QVEventCodes.h"
#include "Server/QVUtilities.h"
#include "platform/LocalNotificationCenter.h"
#include "platform/Places.h"
#include "platform/PropertyList.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

Q_LOGGING_CATEGORY(lcConfigurationStore, "suite.vistrel.database", QtInfoMsg)

std::atomic<QVDBConfigManager*> QVDBConfigManager::mDBManager {nullptr};
QVThreadToRunIn* QVDBConfigManager::mThraedToRunIn = nullptr;

namespace {

const QString kFileName = QStringLiteral("QVLCDDB.plist");
const QString kGeneral = QStringLiteral("General");
const QString kShowSystemMenu = QStringLiteral("ShowSystemMenu");

// The general flags are stored as decimal text, so 1 becomes "1", the same form ResetDBFile
// writes.
QString flagText(uint8_t flag)
{
    return QString::number(static_cast<int>(flag));
}

// A name beside `path` that no file has yet: `path` + `suffix`, then with
// ".1", ".2" and so on, so that nothing set aside is ever replaced.
QString freeNameBeside(const QString& path, const QString& suffix)
{
    QString candidate = path + suffix;
    // The plain suffix is tried first. If both "x.corrupt" and "x.corrupt.1" exist, the loop ends
    // with "x.corrupt.2".
    for (int number = 1; QFileInfo::exists(candidate); ++number)
        candidate = path + suffix + QLatin1Char('.') + QString::number(number);
    return candidate;
}

// Moves a file that is not a readable property-list dictionary out of the
// way, so that saves can go on and the damaged file stays for inspection.
void moveAsideUnreadable(const QString& path, const QString& why)
{
    const QString aside = freeNameBeside(path, QStringLiteral(".corrupt"));
    // QFile::rename refuses to overwrite an existing file. Once it succeeds nothing is left at the
    // path, so the next read there reports Missing.
    if (QFile::rename(path, aside))
        qCWarning(lcConfigurationStore, "%s cannot be read (%s); moved to %s, starting from a fresh file",
                  qPrintable(path), qPrintable(why), qPrintable(aside));
    else
        qCWarning(lcConfigurationStore, "%s cannot be read (%s) and cannot be moved aside", qPrintable(path),
                  qPrintable(why));
}

// Missing is kept apart from Unreadable because an absent file is an ordinary case, while an
// unreadable one has to be moved aside or reported.
enum class ReadResult { Read, Missing, Unreadable };

// Fills root only when it returns Read and why only when it returns Unreadable, so callers that go
// on after a failure work with the empty dictionary they passed in.
ReadResult readDictionary(const QString& path, QVariantMap& root, QString& why)
{
    if (!QFileInfo::exists(path))
        return ReadResult::Missing;
    platform::PropertyListError error;
    const std::optional<QVariant> value = platform::PropertyList::readFile(path, &error);
    if (!value) {
        why = error.toString();
        return ReadResult::Unreadable;
    }
    // A property list may validly have an array or a string at its top, but loading and saving
    // look up keys, so anything except a dictionary counts as unreadable.
    if (value->typeId() != QMetaType::QVariantMap) {
        why = QStringLiteral("the top level is not a dictionary");
        return ReadResult::Unreadable;
    }
    root = value->toMap();
    return ReadResult::Read;
}

} // namespace

QVDBConfigManager::QVDBConfigManager(QVThreadToRunIn* thread)
{
    mThraedToRunIn = thread;
    if (QCoreApplication* application = QCoreApplication::instance()) {
        m_saveTimer = std::make_unique<QTimer>();
        m_saveTimer->setSingleShot(true);
        m_saveTimer->setInterval(kSaveDelay);
        // The timer is also the context object of the connection, so the save runs on the thread
        // the timer lives on, and the connection ends when the timer is deleted.
        QObject::connect(m_saveTimer.get(), &QTimer::timeout, m_saveTimer.get(), [this] { savePendingChanges(); });
        // A QObject can only be pushed to another thread from the one it lives on, so the timer is
        // set up completely before it is handed over.
        m_saveTimer->moveToThread(application->thread());
    }
}

QVDBConfigManager::~QVDBConfigManager()
{
    StopListening();
    RemoveAllListeners();
    // No delayed save may start once destruction has begun; this one
    // writes whatever is pending.
    m_saveTimer.reset();
    StLock lock(m_mutex);
    // The save does not depend on m_savePending: the file is written even when nothing is waiting.
    // If no path was ever set, SaveDataBase returns before touching the disk.
    SaveDataBase();
}

// A second call returns the existing store and ignores its argument. The test and the store of the
// pointer are separate steps, which relies on calls coming from one thread. No file is read until
// Init.
QVDBConfigManager* QVDBConfigManager::StartDataBase(QVThreadToRunIn* thread)
{
    if (!mDBManager.load())
        mDBManager.store(new QVDBConfigManager(thread));
    return mDBManager.load();
}

// Gives null before StartDataBase and again as soon as destruction begins.
QVDBConfigManager* QVDBConfigManager::GetDataBase()
{
    return mDBManager.load();
}

void QVDBConfigManager::DestroyDataBaseManager()
{
    // The pointer is cleared before the destructor runs, so GetDataBase no longer hands out a
    // store that is busy with its last save. A repeated call deletes null, which does nothing.
    delete mDBManager.exchange(nullptr);
}

int QVDBConfigManager::Init(QVNotifier* appletManager, QVNotifier* deviceManager)
{
    int result = kResultSuccess;
    bool postMenuSetting = false;
    {
        StLock lock(m_mutex);
        m_appletManager = appletManager;
        m_deviceManager = deviceManager;
        // load refills the device lists only from a file of the current version, so they are
        // emptied here to keep earlier entries from outliving an older or missing file.
        m_familyDefaults.clear();
        m_activeDevices.clear();
        m_seenDevices.clear();
        m_clientPermissions.clear();
        // The managers are joined before the file is read, but the mutex stays held: a device
        // event from another thread waits in its handler until loading is done.
        for (QVNotifier* manager : {appletManager, deviceManager})
            if (manager)
                manager->AddListener(this);

        const QString programFolder = GetCurretDirectory();
        if (programFolder.isEmpty())
            return kResultFailed;
        m_filePath = platform::Places::preferencesFolder() + QLatin1Char('/') + kFileName;

        if (!QFileInfo::exists(m_filePath)) {
            m_firstRun = 1;
            QDir().mkpath(QFileInfo(m_filePath).absolutePath());
            // Writing the defaults first means that a readable file exists at the new place.
            // Without a former file, the LoadDataBase call below simply reads these defaults back
            // and succeeds.
            ResetDBFile();
            const QString former = programFolder + QStringLiteral("/Quorvant/Halvex Software/LCD/") + kFileName;
            if (QFileInfo::exists(former)) {
                // load makes the path it is given the file in use, so the new path is remembered
                // and put back before the save. Otherwise the save would go to the former file.
                const QString inUse = m_filePath;
                result = load(former, Origin::FormerLocation);
                m_filePath = inUse;
                // The former file is never written: take its data over now,
                // so that it is not lost if Vistrel ends before the next change.
                SaveDataBase();
                return result;
            }
        }
        result = LoadDataBase(m_filePath);
        postMenuSetting = true;
    }
    // Called for its side effect, posting the icon setting to the menu; the returned flag is not
    // needed. It stands outside the block so that the notification goes out with the mutex
    // released.
    if (postMenuSetting)
        GetVistrelInSystemMenuFlag();
    return result;
}

QString QVDBConfigManager::GetFilePath() const
{
    StLock lock(m_mutex);
    return m_filePath;
}

int QVDBConfigManager::LoadDataBase(const QString& path)
{
    return load(path, Origin::InUse);
}

// The version decides how much is taken. Version 30 gives device and applet lists and success;
// version 20 gives the applets only, also with success; version 0 or 31 gives kResultNotLoaded.
// The general settings are taken in each case. Origin::FormerLocation leaves the file on disk
// untouched, whatever its state.
int QVDBConfigManager::load(const QString& path, Origin origin)
{
    StLock lock(m_mutex);
    m_filePath = path;
    QVariantMap root;
    QString why;
    const ReadResult read = readDictionary(path, root, why);
    if (read == ReadResult::Unreadable) {
        if (origin == Origin::InUse)
            moveAsideUnreadable(path, why);
        else
            qCWarning(lcConfigurationStore, "%s cannot be read (%s)", qPrintable(path), qPrintable(why));
    }
    // After a missing or unreadable file root is empty, so this is an empty dictionary and the
    // lookups below find no keys.
    const QVariantMap general = root.value(kGeneral).toMap();
    const int32_t version = FileInteger(general, "Version");
    m_deviceConnectionAlerts = static_cast<uint8_t>(FileInteger(general, "DeviceConnectionAlerts"));
    m_deviceConnectionPreference = static_cast<uint8_t>(FileInteger(general, "DeviceConnectionPreference"));
    m_systemMenuIcon = static_cast<uint8_t>(FileInteger(general, "SystemMenuIcon"));
    m_everColorDevice = static_cast<uint8_t>(FileInteger(general, "IsEverColordeviceConnected"));

    const QString current = GetCurrentLanguage();
    m_systemLanguage = FileString(general, "SystemLanguage");
    // With no language stored there is nothing to compare, so the current one is adopted and no
    // change is reported. With "de" stored and "en" current, the change flag is set and "en" goes
    // into the next save.
    if (m_systemLanguage.isNull())
        m_systemLanguage = current;
    if (m_systemLanguage != current) {
        m_languageChanged = 1;
        m_systemLanguage = current;
    }

    // Device records are read only from exactly the current version; the applet list below is also
    // accepted from older ones.
    if (version == kFileVersion) {
        LoadDefaultDeviceFamilySettings(root);
        LoadAllIndividualDeviceSettings(root);
    }
    if (version != 0 && version <= kFileVersion) {
        LoadPersistantClientList(root);
        return kResultSuccess;
    }
    if (version > kFileVersion && origin == Origin::InUse) {
        // The first save would drop what this newer file holds beyond the
        // general settings: keep a copy of it as it is.
        const QString copy = freeNameBeside(path, QStringLiteral(".v") + QString::number(version));
        if (QFile::copy(path, copy))
            qCWarning(lcConfigurationStore, "%s has version %d, newer than %d; a copy is kept in %s",
                      qPrintable(path), version, kFileVersion, qPrintable(copy));
        else
            qCWarning(lcConfigurationStore, "%s has version %d, newer than %d, and cannot be copied aside",
                      qPrintable(path), version, kFileVersion);
    }
    return kResultNotLoaded;
}

// Gives the current contents as the base for a save. A missing file, or an unreadable one that is
// set aside first, gives an empty dictionary, so the save then writes only the store's own keys.
// The caller holds the mutex, which guards m_filePath.
QVariantMap QVDBConfigManager::readForUpdate()
{
    QVariantMap root;
    QString why;
    if (readDictionary(m_filePath, root, why) == ReadResult::Unreadable)
        moveAsideUnreadable(m_filePath, why);
    return root;
}

bool QVDBConfigManager::writeRoot(const QVariantMap& root)
{
    platform::PropertyListError error;
    if (platform::PropertyList::writeFile(m_filePath, root, &error))
        return true;
    qCWarning(lcConfigurationStore, "cannot save %s: %s; the file is left as it was", qPrintable(m_filePath),
              qPrintable(error.toString()));
    return false;
}

// Version is written as kFileVersion whatever was loaded, so the first save turns an older file
// into a version 30 file. The caller holds the mutex.
QVariantMap QVDBConfigManager::generalDictionary() const
{
    return {
        {QStringLiteral("Version"), QString::number(kFileVersion)},
        {QStringLiteral("DeviceConnectionAlerts"), flagText(m_deviceConnectionAlerts)},
        {QStringLiteral("DeviceConnectionPreference"), flagText(m_deviceConnectionPreference)},
        {QStringLiteral("SystemMenuIcon"), flagText(m_systemMenuIcon)},
        {QStringLiteral("IsEverColordeviceConnected"), flagText(m_everColorDevice)},
        {QStringLiteral("SystemLanguage"), m_systemLanguage},
    };
}

// The first change starts the delay and later ones join it without restarting it: changes at 0, 30
// and 90 ms lead to one write at about 100 ms. A steady stream of changes therefore cannot put the
// save off for ever.
void QVDBConfigManager::SaveSoon()
{
    if (!m_saveTimer) {
        SaveDataBase();
        return;
    }
    StLock lock(m_mutex);
    if (m_savePending)
        return;
    m_savePending = true;
    // The timer is started from its own thread: a queued call to it, which
    // goes with the timer.
    QMetaObject::invokeMethod(m_saveTimer.get(), qOverload<>(&QTimer::start), Qt::QueuedConnection);
}

// A direct SaveDataBase may have written the change before the timer fires; the flag is then
// already false and no second write is made.
void QVDBConfigManager::savePendingChanges()
{
    StLock lock(m_mutex);
    if (m_savePending)
        SaveDataBase();
}

bool QVDBConfigManager::IsSavePending() const
{
    StLock lock(m_mutex);
    return m_savePending;
}

int QVDBConfigManager::SaveDataBase()
{
    StLock lock(m_mutex);
    // This save takes every change made so far, also when it fails: the
    // next change tries again, as it always has.
    m_savePending = false;
    // The path is empty until Init or LoadDataBase has set one, for example when Init could not
    // find the program folder.
    if (m_filePath.isEmpty())
        return kResultFailed;
    if (!QFileInfo::exists(m_filePath)) {
        QDir().mkpath(QFileInfo(m_filePath).absolutePath());
        ResetDBFile();
    }
    // One atomic write replaces the four keys and keeps any other key the
    // file holds.
    QVariantMap root = readForUpdate();
    root.insert(kGeneral, generalDictionary());
    root.insert(kFamilyDefaults, SaveDefaultDeviceFamilySettings());
    root.insert(kDevices, SaveIndividualDeviceSettings());
    root.insert(kClientApplications, saveClientApplications());
    return writeRoot(root) ? kResultSuccess : kResultWriteFailed;
}

// Puts the alert, preference and menu icon flags back to 1, 0 and 1 in memory as well as on disk.
// The device and applet lists stay in memory, so the next SaveDataBase writes them again.
void QVDBConfigManager::ResetDBFile()
{
    StLock lock(m_mutex);
    QFile::remove(m_filePath);
    m_deviceConnectionAlerts = 1;
    m_deviceConnectionPreference = 0;
    m_systemMenuIcon = 1;
    writeRoot({{kGeneral, QVariantMap{{QStringLiteral("Version"), QString::number(kFileVersion)},
                                      {QStringLiteral("DeviceConnectionAlerts"), QStringLiteral("1")},
                                      {QStringLiteral("DeviceConnectionPreference"), QStringLiteral("0")},
                                      {QStringLiteral("SystemMenuIcon"), QStringLiteral("1")}}}});
}

void QVDBConfigManager::ShowDeviceConnectionAlerts(signed char show)
{
    StLock lock(m_mutex);
    m_deviceConnectionAlerts = static_cast<uint8_t>(show);
    // SaveSoon is called with the mutex held, which works because the mutex is recursive:
    // SaveSoon, or SaveDataBase when there is no timer, takes it again.
    SaveSoon();
}

void QVDBConfigManager::ShowPreferenceForNewDevices(signed char show)
{
    StLock lock(m_mutex);
    m_deviceConnectionPreference = static_cast<uint8_t>(show);
    SaveSoon();
}

void QVDBConfigManager::ShowVistrelInSystemMenu(signed char show)
{
    {
        StLock lock(m_mutex);
        m_systemMenuIcon = static_cast<uint8_t>(show);
    }
    // Posted after the lock is released, so an observer that waits for another thread using the
    // store does not block it.
    PostSystemMenuNotification(show);
    SaveSoon();
}

signed char QVDBConfigManager::GetDeviceConnectionAlertsFlag()
{
    StLock lock(m_mutex);
    return static_cast<signed char>(m_deviceConnectionAlerts);
}

signed char QVDBConfigManager::GetPreferenceForNewDevicesFlag()
{
    StLock lock(m_mutex);
    return static_cast<signed char>(m_deviceConnectionPreference);
}

// More than a getter: each call also posts the menu notification, which Init uses to announce the
// loaded setting. The value is copied under the lock and posted after it.
signed char QVDBConfigManager::GetVistrelInSystemMenuFlag()
{
    signed char show = 0;
    {
        StLock lock(m_mutex);
        show = static_cast<signed char>(m_systemMenuIcon);
    }
    PostSystemMenuNotification(show);
    return show;
}

// The same string serves as the notification's name and as the key of its value, which is sent as
// an int.
void QVDBConfigManager::PostSystemMenuNotification(signed char show)
{
    platform::LocalNotificationCenter::defaultCenter().post(kShowSystemMenu,
                                                            {{kShowSystemMenu, static_cast<int>(show)}});
}

bool QVDBConfigManager::IsFirstRun()
{
    StLock lock(m_mutex);
    return m_firstRun != 0;
}

bool QVDBConfigManager::HasSystemLanguageChanged()
{
    StLock lock(m_mutex);
    return m_languageChanged != 0;
}

// The meaning of data depends on the category and code, so it is cast to each possible type up
// front and only the matching pointer is used. The sender must have passed exactly that type,
// since a cast from void* adjusts nothing. Null data and unknown codes are ignored, and the result
// is 1 in every case.
int QVDBConfigManager::CompletionRoutine(int32_t category, int32_t code, intptr_t value, void* data)
{
    namespace Session = QVEvent::AppletSession;
    namespace Devices = QVEvent::DeviceManager;
    auto* client = static_cast<QVClientInformation*>(data);
    auto* session = static_cast<const IAppletSessionRecord*>(data);
    auto* device = static_cast<LCDDBActiveDeviceSetting*>(data);
    auto* permission = reinterpret_cast<LCDDBDevicePermission*>(value);

    if (category == Session::kCategory && data) {
        switch (code) {
        case Session::kNewConnection:
            HandleNewClientConnection(session);
            SaveSoon();
            break;
        case Session::kConnectionClosed:
            HandleClientConnectionClosed(client);
            SaveSoon();
            break;
        case Session::kPriorityInformation:
            HandleClientPriorityChange(client);
            break;
        case Session::kPermissionGrantedBroadcast:
        case Session::kPermissionChanged:
            // For the permission codes, value carries a pointer to the permission while data is
            // the session. The last argument is 1 only for the broadcast code.
            HandlePossibleClientDevPermissionChange(permission, session,
                                                    code == Session::kPermissionGrantedBroadcast ? 1 : 0);
            SaveSoon();
            break;
        default:
            break;
        }
    } else if (category == Devices::kCategory && data) {
        if (code == Devices::kDeviceAdded) {
            HandleDeviceArrival(device);
            SaveSoon();
        } else if (code == Devices::kDeviceRemoved) {
            HandleDeviceRemoval(device);
            SaveSoon();
        }
    }
    return 1;
}

// Type 1 announces an arrival and 0 a removal. Both handlers call this after releasing the mutex.
void QVDBConfigManager::postDeviceAlert(int type, const QString& name)
{
    platform::LocalNotificationCenter::defaultCenter().post(
        QStringLiteral("DeviceAlertNotification"),
        {{QStringLiteral("DeviceAlertType"), type}, {QStringLiteral("FamilyName"), LoadCFLocalizedString(name)}});
}
