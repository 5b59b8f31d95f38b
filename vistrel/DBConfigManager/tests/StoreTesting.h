#pragma once

// Shared pieces of the configuration store's tests: a fresh store over a
// file in the test's temporary home, stand-ins for the applet and device
// managers and an applet session, a recorder of the store's events and
// local notifications, python's plistlib as the independent reader and
// writer of the file, and applet scripts that leave a mark when started.

#include "DBConfigManager/QVDBConfigManager.h"
#include "EventBus/QVEventCodes.h"
#include "MainLoop.h"
#include "Python.h"
#include "TestHome.h"
#include "platform/LocalNotificationCenter.h"
#include "platform/Places.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLoggingCategory>

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include <sys/inotify.h>
#include <unistd.h>

namespace storetesting {

namespace Store = QVEvent::ConfigurationStore;

// The store, made without the singleton so that a test can have it go and
// come back (a restart). It can tell whether another thread could take its
// mutex now, which shows whether a listener runs with the mutex released.
class TestStore : public QVDBConfigManager {
public:
    TestStore() : QVDBConfigManager(nullptr) {}

    bool MutexFreeForOtherThreads()
    {
        return std::async(std::launch::async, [this] {
                   const bool free = m_mutex.try_lock();
                   if (free)
                       m_mutex.unlock();
                   return free;
               }).get();
    }
};

// A session as the store sees it: it only holds an applet record.
class StandInSession : public IAppletSessionRecord {
public:
    explicit StandInSession(QVClientInformation record) : m_record(std::move(record)) {}
    QVClientInformation GetCopyOfClientInformation() const override
    {
        std::lock_guard lock(m_mutex);
        return m_record;
    }
    void* AsEventData() { return static_cast<IAppletSessionRecord*>(this); }

private:
    mutable std::mutex m_mutex;
    QVClientInformation m_record;
};

// One event as a listener saw it, with copies of what its pointers held.
struct SeenEvent {
    int32_t category = 0;
    int32_t code = 0;
    intptr_t value = 0;
    void* data = nullptr;
    bool storeMutexFree = false;
    std::optional<LCDDBActiveDeviceSetting> device;
    std::optional<QVClientInformation> client;
    std::optional<LCDDBDevicePermission> permission;
    std::optional<LCDDBClientDevicePermission> entry;
};

// Records the store's events; when given the store, it also notes whether
// the store's mutex was free for other threads during each call.
class EventRecorder : public QVListener {
public:
    explicit EventRecorder(TestStore* probed = nullptr) : m_probed(probed) {}
    ~EventRecorder() override { StopListening(); }

    int CompletionRoutine(int32_t category, int32_t code, intptr_t value, void* data) override
    {
        SeenEvent event;
        event.category = category;
        event.code = code;
        event.value = value;
        event.data = data;
        event.storeMutexFree = m_probed && m_probed->MutexFreeForOtherThreads();
        const bool carriesDevice = code == Store::kDeviceSettings || code == Store::kSettingsChangedWithSoftButtons
            || code == Store::kDeviceArrivalRecorded || code == Store::kDeviceRemovalRecorded;
        const bool carriesClient = code == Store::kClientRecorded || code == Store::kClientConnectionClosed
            || code == Store::kClientChangedByUser || code == Store::kConfigureClient;
        if (data && carriesDevice)
            event.device = *static_cast<LCDDBActiveDeviceSetting*>(data);
        if (data && carriesClient)
            event.client = *static_cast<QVClientInformation*>(data);
        const bool valueIsClient = code == Store::kClientPermissionChangedByUser || code == Store::kClientPermissionsRead;
        if (value && valueIsClient)
            event.client = *reinterpret_cast<QVClientInformation*>(value);
        if (data && (code == Store::kClientPermissionChangedByUser || code == Store::kSessionPermissionChangeHandled))
            event.permission = *static_cast<LCDDBDevicePermission*>(data);
        if (data && code == Store::kClientPermissionsRead)
            event.entry = *static_cast<LCDDBClientDevicePermission*>(data);
        std::lock_guard lock(m_mutex);
        m_events.push_back(event);
        return 1;
    }

    std::vector<SeenEvent> Events()
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    std::vector<int32_t> Codes()
    {
        std::vector<int32_t> codes;
        for (const SeenEvent& event : Events())
            codes.push_back(event.code);
        return codes;
    }
    void Clear()
    {
        std::lock_guard lock(m_mutex);
        m_events.clear();
    }

private:
    TestStore* m_probed;
    std::mutex m_mutex;
    std::vector<SeenEvent> m_events;
};

// The device manager sends arrivals and removals and listens to the store.
class StandInDeviceManager : public QVNotifier, public EventRecorder {};

// Local notifications posted while it lives, as "name" or "name key=value".
class NotificationRecorder {
public:
    NotificationRecorder()
    {
        for (const char* name : {"ShowSystemMenu", "DeviceAlertNotification", "OpenSystemPreference"})
            m_observations.push_back(platform::LocalNotificationCenter::defaultCenter().observe(
                QString::fromLatin1(name), [this](const QString& posted, const QVariantMap& info) {
                    QStringList parts {posted};
                    for (auto it = info.begin(); it != info.end(); ++it)
                        parts.append(it.key() + "=" + it.value().toString());
                    std::lock_guard lock(m_mutex);
                    m_posted.append(parts.join(' '));
                }));
    }
    QStringList Posted()
    {
        std::lock_guard lock(m_mutex);
        return m_posted;
    }
    void Clear()
    {
        std::lock_guard lock(m_mutex);
        m_posted.clear();
    }

private:
    std::mutex m_mutex;
    QStringList m_posted;
    std::vector<platform::LocalNotificationCenter::Observation> m_observations;
};

// The applets the launcher started while it lives, from its log.
class LaunchLog {
public:
    // The store tells of each start on its category's debug line.
    LaunchLog()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("suite.vistrel.database.debug=true"));
        std::lock_guard lock(mutex());
        current() = this;
        m_previous = qInstallMessageHandler(&LaunchLog::handle);
    }
    ~LaunchLog()
    {
        QLoggingCategory::setFilterRules(QString());
        qInstallMessageHandler(m_previous);
        std::lock_guard lock(mutex());
        current() = nullptr;
    }
    QStringList Started()
    {
        std::lock_guard lock(mutex());
        return m_started;
    }

private:
    static std::mutex& mutex()
    {
        static std::mutex shared;
        return shared;
    }
    static LaunchLog*& current()
    {
        static LaunchLog* log = nullptr;
        return log;
    }
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        static const QString prefix = QStringLiteral("started applet ");
        std::lock_guard lock(mutex());
        if (current() && message.startsWith(prefix))
            current()->m_started.append(message.mid(prefix.size()));
        else if (current() && current()->m_previous)
            current()->m_previous(type, context, message);
    }

    QtMessageHandler m_previous = nullptr;
    QStringList m_started;
};

// Runs the main loop until the store has written every change: its saves
// follow changes a moment later, on the main thread.
inline bool Saved(const QVDBConfigManager& store)
{
    return testsupport::runMainLoopUntil([&] { return !store.IsSavePending(); });
}

// Counts the times a file is written whole, as every save writes it (a new
// file linked or renamed into place), from the kernel's change reports on
// its folder.
class FileReplacements {
public:
    explicit FileReplacements(const QString& path)
        : m_name(QFile::encodeName(QFileInfo(path).fileName())), m_inotify(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        EXPECT_GE(m_inotify, 0);
        EXPECT_GE(inotify_add_watch(m_inotify, QFile::encodeName(QFileInfo(path).absolutePath()).constData(),
                                    IN_CREATE | IN_MOVED_TO),
                  0);
    }
    ~FileReplacements() { ::close(m_inotify); }
    FileReplacements(const FileReplacements&) = delete;
    FileReplacements& operator=(const FileReplacements&) = delete;

    int Count()
    {
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(m_inotify, buffer, sizeof buffer);
            if (got <= 0)
                return m_count;
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len && m_name == event->name)
                    ++m_count;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    QByteArray m_name;
    int m_inotify;
    int m_count = 0;
};

inline QString StorePath()
{
    return platform::Places::preferencesFolder() + "/QVLCDDB.plist";
}

// A file's bytes; empty when it cannot be read.
inline QByteArray FileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

using testsupport::PythonRun;
using testsupport::runPython;

// Reads the store's file with plistlib, checks that every value has the type
// the file's schema gives it (decimal strings in "General" and
// "GeneralInfo", integers elsewhere but for the names) and returns its
// contents. Fails the test on any difference.
inline QVariantMap ReadWithPlistlib(const QString& path = StorePath())
{
    static const char* const script = R"(
import json, plistlib, sys
with open(sys.argv[1], 'rb') as f:
    root = plistlib.load(f)
texts = {'name', 'FamilyName', 'ManualModeApplet', 'SystemLanguage'}
def check(where, d, strings):
    for k, v in d.items():
        want = str if strings or k in texts else int
        if type(v) is not want:
            sys.exit('%s/%s is %s, not %s' % (where, k, type(v).__name__, want.__name__))
check('General', root.get('General', {}), True)
for key in ('LCDDefaultDeviceFamilies', 'LCDDeviceFamilies'):
    for i, entry in enumerate(root.get(key, [])):
        check('%s/%d' % (key, i), entry, False)
for i, entry in enumerate(root.get('ClientApplications', [])):
    check('ClientApplications/%d/GeneralInfo' % i, entry['GeneralInfo'], True)
    for j, p in enumerate(entry.get('PermissionDescription', [])):
        check('ClientApplications/%d/PermissionDescription/%d' % (i, j), p, False)
print(json.dumps(root))
)";
    const PythonRun run = runPython(QString::fromLatin1(script), {path});
    EXPECT_TRUE(run.ok) << run.output.toStdString();
    return QJsonDocument::fromJson(run.output.toUtf8()).toVariant().toMap();
}

// Writes `json` (a JSON object) to `path` as an XML property list with
// plistlib.
inline void WriteWithPlistlib(const QByteArray& json, const QString& path = StorePath())
{
    const PythonRun run = runPython(
        QStringLiteral("import json, plistlib, sys\n"
                       "with open(sys.argv[1], 'wb') as f:\n"
                       "    plistlib.dump(json.loads(sys.argv[2]), f, fmt=plistlib.FMT_XML)\n"),
        {path, QString::fromUtf8(json)});
    ASSERT_TRUE(run.ok) << run.output.toStdString();
}

inline QString ScratchFolder(const QString& name)
{
    const QString folder = testsupport::homeFolder() + "/" + name;
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    return folder;
}

// A folder of applet scripts; each one, when started, creates its own mark
// file in the marks folder, holding the value of SUITE_STARTED_IN_BACKGROUND
// it was started with.
class AppletFolder {
public:
    AppletFolder()
        : m_folder(ScratchFolder("applets")), m_marks(ScratchFolder("marks"))
    {
        qputenv("SUITE_APPLET_DIR", QFile::encodeName(m_folder));
    }

    QString Add(const QString& relativePath)
    {
        const QString path = m_folder + "/" + relativePath;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile script(path);
        EXPECT_TRUE(script.open(QIODevice::WriteOnly));
        const QByteArray mark = QFile::encodeName(MarkOf(path));
        script.write("#!/bin/sh\nprintf '%s' \"$SUITE_STARTED_IN_BACKGROUND\" > '" + mark + ".part' && mv '" + mark
                     + ".part' '" + mark + "'\n");
        script.close();
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                        | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
        return path;
    }

    QString MarkOf(const QString& applet) const
    {
        return m_marks + "/" + QFileInfo(applet).fileName() + ".started";
    }

    QString Folder() const { return m_folder; }

private:
    QString m_folder;
    QString m_marks;
};

inline QVClientInformation AppletRecord(const QString& name, const QString& path)
{
    QVClientInformation record;
    record.SetFriendlyName(name);
    record.SetPath(path);
    record.SetVersion(1);
    record.SetDeviceFamilySupported(255);
    record.SetCapabilities(3);
    return record;
}

inline LCDDBActiveDeviceSetting Device(int32_t id, uint32_t family, const char* name, int32_t arrival,
                                       float brightness = 10, float range = 100)
{
    LCDDBActiveDeviceSetting device {};
    device.deviceId = id;
    device.arrivalNumber = arrival;
    device.settings.deviceFamily = family;
    std::strncpy(device.settings.name, name, sizeof device.settings.name - 1);
    device.settings.brightness = brightness;
    device.settings.brightnessRange = range;
    device.settings.contrast = brightness / 2;
    device.settings.contrastRange = range / 2;
    device.settings.algorithm = 2;
    device.settings.delay = 5;
    return device;
}

} // namespace storetesting
