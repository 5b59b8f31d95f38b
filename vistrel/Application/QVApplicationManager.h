#pragma once

#include "platform/LocalNotificationCenter.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <vector>

class DistributedNotificationCenter;
class IAppletSessionFactory;
class IDistributedNotifications;
class QDBusServiceWatcher;
class QMenu;
class QSystemTrayIcon;
class QVHotKey;
class QVServer;
class QVTerminationHandling;
class QVThreadToRunIn;
class QVUINotification;
namespace platform {
class SessionEvents;
}

// What the program is started with; the defaults are the installed
// program's. Tests hand in their own folders, buses and parts.
struct QVApplicationOptions {
    // --emulate: one monochrome and one colour emulated LCD, as the two
    // emulator menu commands make them.
    bool emulate = false;
    // Empty: the suite's plug-in folder.
    QString pluginFolder;
    // Where Facsimor, the settings program and the profiler are; empty: the
    // folder of this program.
    QString programFolder;
    // Empty: the user's applet socket.
    QString socketPath;
    // Null: systemd-logind on the system bus.
    platform::SessionEvents* sessionEvents = nullptr;
    // Null: Vistrel's applet sessions.
    IAppletSessionFactory* sessionFactory = nullptr;
};

// Vistrel's application object. It brings the whole server up and down: the
// device plug-ins, the shared manager thread with the applet manager, the
// device manager and the configuration store, the applet socket, the
// applets that start on their own, and the announcements to the session's
// other programs. It also owns the tray menu and its hidden hot key, the
// control of the emulator program Facsimor, the answers to sleep, session
// switches and power-off, and the one way out, quitVistrel.
//
// Everything here runs on the main thread. Start-up runs init, then
// awakeFromNib, then applicationDidFinishLaunching, each in its own stages.
class QVApplicationManager : public QObject {
    Q_OBJECT

public:
    static inline const QString kBusName = QStringLiteral("com.quorvant.Vistrel");
    static inline const QString kLoginItemId = QStringLiteral("com.quorvant.Vistrel");
    static constexpr int kEmulatorBlack = 0;
    static constexpr int kEmulatorColor = 1;
    // After Facsimor's launch notice, the remembered windows are asked for
    // this much later.
    static constexpr int kEmulatorWindowDelayMs = 100;

    explicit QVApplicationManager(QVApplicationOptions options = {}, QObject* parent = nullptr);
    ~QVApplicationManager() override;

    // The whole start-up. False when Vistrel cannot run (another Vistrel
    // runs, or the applet socket cannot be served): the reason is on
    // standard error and nothing of ours is left running.
    bool launch();

    // Start-up and shutdown, in the order they run.
    bool init();
    bool awakeFromNib();
    bool allocateAllQVApplicationObjects();
    void applicationDidFinishLaunching();
    void deAllocateAllQVApplicationObjects();
    void doDaemonAppRelatedStuff();
    // Posts "VistrelWillTerminate", closes Facsimor's windows, takes
    // everything down, releases the plug-ins and the bus name, and emits
    // finished(0). Later calls do nothing.
    void quitVistrel();
    // The same way out while the process is ending in exit() (its display
    // gone): every step but those on the tray icon, whose parts of Qt may
    // be gone already, and without finished(0), as no loop runs any more.
    void quitAsTheProcessEnds();

    // Sleep, session switches and power-off, by the names the system uses.
    void RegisterForSystemLevelNotifications();
    void UnRegisterForSystemLevelNotification();
    void handleSystemLevelNotifications(const QString& name);
    void RegisterToDeviceAlertNotificationCentre();
    void doDeviceAlertNotification(const QVariantMap& userInfo);

    void applicationShouldTerminateCustom();
    void applicationWillTerminate();

    // Tray menu and hot key.
    void setSystemMenuItem(const QVariantMap& userInfo);
    void registerHotKeys(int install);
    void setStatusItemMenu(bool withEmulator);
    void validateMenuItem();
    void hotKeyPressed(int id);

    // Menu commands.
    void about();
    void openSystemPreferences();
    void launchProfiler();
    void createBWEmulator();
    void createColorEmulator();

    // Emulator control.
    bool launchEmulator();
    void isEmulatorApplicationLaunched();
    void applicationDidLaunch(const QVariantMap& userInfo);
    void applicationDidTerminate(const QVariantMap& userInfo);
    void timerFired();
    bool checkEmulatorQuitOrRunning() const;
    void QuitEmulatorIfAlreadyLaunched();

    void openDevPref();
    // Whether Vistrel starts at login; false when the entry cannot be
    // written or removed.
    bool addAppToLoginItems(bool add);

    // For tests.
    QSystemTrayIcon* statusItem() const { return mStatusItem.get(); }
    QMenu* statusItemMenu() const;
    QMenu* menuWithEmulator() const { return mMenuWithEmulator.get(); }
    QMenu* menuWithOutEmulator() const { return mMenuWithOutEmulator.get(); }
    bool emulatorLaunched() const { return mEmulatorLanched != 0; }
    bool hotKeyRegistered() const;
    QVServer* server() const { return mServer.get(); }

signals:
    // The program is to end with this status.
    void finished(int status);

private:
    bool claimBusName();
    void releaseBusName();
    // The steps of every way out up to Facsimor's windows; false when a way
    // out was taken before.
    bool stopServing();
    void observeLocally(const QString& name, void (*handler)(QVApplicationManager*, const QVariantMap&));
    void buildStatusMenus();
    void createEmulator(int kind);
    void askFacsimor(const char* method, bool wait);
    bool startProgram(const QString& name) const;
    QString programPath(const QString& name) const;

    QVApplicationOptions mOptions;
    QDBusConnection mSessionBus;
    bool mOwnsBusName = false;
    bool mAllocated = false;
    bool mQuitting = false;

    std::unique_ptr<QVThreadToRunIn> mManagersToRuninThread;
    std::unique_ptr<IAppletSessionFactory> mOwnSessionFactory;
    std::unique_ptr<QVServer> mServer;
    std::unique_ptr<QSystemTrayIcon> mStatusItem;
    std::unique_ptr<QMenu> mMenuWithEmulator;
    std::unique_ptr<QMenu> mMenuWithOutEmulator;
    std::unique_ptr<QVHotKey> mHotKey;
    // Made with the first device notice.
    std::unique_ptr<QVUINotification> mNotificationAlertClass;

    signed char mEmulatorLanched = 0;
    // The windows to ask for once Facsimor has announced itself.
    std::vector<int> mEmltrTypes;
    bool mEmulatorLaunchPending = false;

    DistributedNotificationCenter* mCenter = nullptr;
    std::unique_ptr<IDistributedNotifications> mNotifications;
    std::unique_ptr<QVTerminationHandling> mTermination;
    QDBusServiceWatcher* mEmulatorWatcher = nullptr;
    std::unique_ptr<platform::SessionEvents> mOwnSessionEvents;
    platform::SessionEvents* mSessionEvents = nullptr;
    std::vector<QMetaObject::Connection> mSystemConnections;
    std::vector<platform::LocalNotificationCenter::Observation> mObservations;
};
