/*
 * Runs Vistrel from start-up to exit: it claims the session-bus name, builds the managers and the
 * applet server, and takes them down in a fixed order. launch() goes through init, awakeFromNib
 * and applicationDidFinishLaunching, and undoes what was done when the second fails. quitVistrel
 * and quitAsTheProcessEnds share stopServing, where mQuitting lets the teardown run once. Emulator
 * commands go straight to Facsimor while mEmulatorLanched is set; otherwise they wait in
 * mEmltrTypes until Facsimor announces itself and a timer replays them.
 */
#include "Application/QVApplicationManager.h"

#include "Application/QVHotKey.h"
#include "Application/QVUINotification.h"

#include "DBConfigManager/QVDBConfigManager.h"
#include "EDMVistrelLayerAPI/VistrelInterface.h"
#include "IPCClass/QVDistributedNotifications.h"
#include "IPCClass/QVServer.h"
#include "IPCClass/QVSignalHandling.h"
#include "Server/QVAppletClient.h"
#include "Server/QVAppletManager.h"
#include "Server/QVDeviceManager.h"
#include "Threads/QVThreadToRunIn.h"
#include "UIController/QVUIController.h"
#include "platform/DetachedStart.h"
#include "platform/SessionBusEnd.h"
#include "platform/LoginItems.h"
#include "platform/MainThreadExecutor.h"
#include "platform/Places.h"
#include "platform/session/SessionEvents.h"

#include <QApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>

#include <cstdio>
#include <map>

namespace {

Q_LOGGING_CATEGORY(lcVistrel, "quorvant.vistrel", QtInfoMsg)

const QString kVistrelDidLaunch = QStringLiteral("VistrelDidLaunch");
const QString kVistrelWillTerminate = QStringLiteral("VistrelWillTerminate");
const QString kEmulatorLaunchNotification = QStringLiteral("EmulatorLaunchNotification");
const QString kEmulatorApplicationTerminated = QStringLiteral("EmulatorApplicationTerminated");
const QString kApplicationNameKey = QStringLiteral("NSApplicationName");
const QString kFacsimor = QStringLiteral("Facsimor");
const QString kFacsimorService = QStringLiteral("com.quorvant.Facsimor");
const QString kFacsimorPath = QStringLiteral("/EmulatorConnection");
const QString kFacsimorInterface = QStringLiteral("com.quorvant.Facsimor.EmulatorConnection");
// Bounds the blocking calls to Facsimor, so one that hangs holds up Vistrel's start or exit by two
// seconds and not for good.
constexpr int kFacsimorCallTimeoutMs = 2000;

// The names the system's news arrive under.
const QString kDidWake = QStringLiteral("did wake");
const QString kWillSleep = QStringLiteral("will sleep");
const QString kSessionDidBecomeActive = QStringLiteral("session did become active");
const QString kSessionDidResignActive = QStringLiteral("session did resign active");
const QString kWillPowerOff = QStringLiteral("will power off");

// The settings program and the profiler, beside Vistrel.
const QString kSettingsProgram = QStringLiteral("VistrelPane");
const QString kProfilerProgram = QStringLiteral("HalvexZentrik");

// Cross-program notifications through the session bus; without a session
// bus they stay inside Vistrel, so that an interrupt still ends it.
class ApplicationNotifications final : public IDistributedNotifications {
public:
    explicit ApplicationNotifications(DistributedNotificationCenter& center) : m_center(center), m_bus(center) {}

    void PostNotification(const QString& name) override
    {
        if (m_center.isConnected()) {
            m_bus.PostNotification(name);
            return;
        }
        // Local observers run at once on the poster's thread, in the order they were added, since
        // a multimap keeps equal keys in insertion order.
        for (auto [it, end] = m_local.equal_range(name); it != end; ++it)
            it->second();
    }
    void AddObserver(const QString& name, std::function<void()> observer) override
    {
        if (m_center.isConnected())
            m_bus.AddObserver(name, std::move(observer));
        else
            m_local.emplace(name, std::move(observer));
    }

private:
    DistributedNotificationCenter& m_center;
    QVDistributedNotifications m_bus;
    std::multimap<QString, std::function<void()>> m_local;
};

// Our own tray picture: a small device with a lit LCD.
QIcon MenuLogo()
{
    QPixmap picture(22, 22);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(40, 40, 40), 1.5));
    painter.setBrush(QColor(70, 70, 70));
    // The pen is 1.5 wide and so reaches 0.75 beyond the rectangle: the outline spans 0.75 to
    // 21.25 across and stays inside the 22 pixels.
    painter.drawRoundedRect(QRectF(1.5, 4.5, 19, 13), 2.5, 2.5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(120, 200, 255));
    painter.drawRect(QRectF(4, 7, 14, 8));
    return QIcon(picture);
}

} // namespace

// Stores the options and takes the bus connection, no more. The steps that can fail are left to
// launch(), which can report it.
QVApplicationManager::QVApplicationManager(QVApplicationOptions options, QObject* parent)
    : QObject(parent), mOptions(std::move(options)), mSessionBus(QDBusConnection::sessionBus())
{
}

QVApplicationManager::~QVApplicationManager()
{
    // Also when start-up stopped half-way.
    if (mAllocated)
        deAllocateAllQVApplicationObjects();
    // Does nothing when a quit or a failed launch has already given the name back.
    releaseBusName();
}

bool QVApplicationManager::launch()
{
    // init fails only at the bus name, its first step, so there is nothing to undo here.
    if (!init())
        return false;
    if (!awakeFromNib()) {
        deAllocateAllQVApplicationObjects();
        registerHotKeys(0);
        // Given back last: another Vistrel can start as soon as the name is free, and by then this
        // one's server and managers are gone.
        releaseBusName();
        return false;
    }
    applicationDidFinishLaunching();
    return true;
}

// ---- start-up and shutdown ------------------------------------------------

bool QVApplicationManager::init()
{
    // One Vistrel per session: the bus name says who runs. Claimed before
    // anything else, so that a second Vistrel touches nothing of the first.
    if (!claimBusName())
        return false;
    // A starting value that holds until isEmulatorApplicationLaunched asks the bus in
    // awakeFromNib.
    mEmulatorLanched = 0;
    registerHotKeys(1);
    // Needs the session bus alone, so it can run before doDaemonAppRelatedStuff makes the
    // notification centre.
    QuitEmulatorIfAlreadyLaunched();
    doDaemonAppRelatedStuff();
    observeLocally(QStringLiteral("OpenSystemPreference"), [](QVApplicationManager* self, const QVariantMap&) {
        self->openDevPref();
    });
    observeLocally(QStringLiteral("ShowSystemMenu"),
                   [](QVApplicationManager* self, const QVariantMap& userInfo) { self->setSystemMenuItem(userInfo); });
    RegisterToDeviceAlertNotificationCentre();
    return true;
}

void QVApplicationManager::doDaemonAppRelatedStuff()
{
    // The order matters: mNotifications keeps a reference to the centre, and mTermination is given
    // mNotifications, so each must exist before the next is made.
    mCenter = new DistributedNotificationCenter(mSessionBus, this);
    mNotifications = std::make_unique<ApplicationNotifications>(*mCenter);
    // SIGINT, SIGTERM and the session's "AppShouldTerminate" all end here.
    mTermination = std::make_unique<QVTerminationHandling>(*mNotifications, [this] { applicationShouldTerminateCustom(); });
    mCenter->addObserver(kEmulatorLaunchNotification,
                         [this](const DistributedNotification& notification) { applicationDidLaunch(notification.userInfo); });
    observeLocally(kEmulatorApplicationTerminated, [](QVApplicationManager* self, const QVariantMap& userInfo) {
        self->applicationDidTerminate(userInfo);
    });
    // The name given here is Vistrel's own; applicationDidLaunch acts on Facsimor's name and
    // passes over others.
    platform::LocalNotificationCenter::defaultCenter().post(kEmulatorLaunchNotification,
                                                            {{kApplicationNameKey, QStringLiteral("Vistrel")}});
    // The session's end takes the bus along: Vistrel ends as on SIGTERM.
    new platform::SessionBusEnd(mSessionBus, [this] { applicationShouldTerminateCustom(); }, this);
    // Facsimor's end is its bus name losing its owner.
    mEmulatorWatcher =
        new QDBusServiceWatcher(kFacsimorService, mSessionBus, QDBusServiceWatcher::WatchForUnregistration, this);
    connect(mEmulatorWatcher, &QDBusServiceWatcher::serviceUnregistered, this, [this] {
        // Asks the bus again because a new Facsimor may own the name by the time this signal is
        // handled; mEmulatorLanched must then stay set.
        if (!checkEmulatorQuitOrRunning())
            platform::LocalNotificationCenter::defaultCenter().post(kEmulatorApplicationTerminated,
                                                                    {{kApplicationNameKey, kFacsimor}});
    });
}

bool QVApplicationManager::awakeFromNib()
{
    // The tray icon starts hidden; a ShowSystemMenu notification with a value other than 0 brings
    // it up.
    mStatusItem.reset();
    if (!allocateAllQVApplicationObjects())
        return false;
    // Comes after the managers are made, because the handlers pass the news on to the device
    // manager. The server has started by now too, so the applet socket exists before the clients
    // launched below.
    RegisterForSystemLevelNotifications();
    // Each start logs its own line.
    QVDBConfigManager::GetDataBase()->LaunchAutoStartableAndDefaultClients();
    isEmulatorApplicationLaunched();
    // Posted last, so a program that reacts to it finds the managers and the server up.
    mNotifications->PostNotification(kVistrelDidLaunch);
    return true;
}

bool QVApplicationManager::allocateAllQVApplicationObjects()
{
    // Set before the first step, not after the last, so that a failure at any step below is still
    // cleaned up by deAllocateAllQVApplicationObjects.
    mAllocated = true;
    const QString pluginFolder =
        mOptions.pluginFolder.isEmpty() ? platform::Places::pluginFolder() : mOptions.pluginFolder;
    EDMInit(QFile::encodeName(pluginFolder).constData());

    mManagersToRuninThread = std::make_unique<QVThreadToRunIn>();
    if (!mManagersToRuninThread->Start()) {
        std::fprintf(stderr, "Vistrel: cannot start the manager thread\n");
        return false;
    }
    // All three managers are made before the first Init, because the store's Init takes pointers
    // to the other two.
    QVAppletManager* applets = QVAppletManager::StartAppletManager(mManagersToRuninThread.get());
    QVDeviceManager* devices = QVDeviceManager::StartDeviceManager(mManagersToRuninThread.get());
    QVDBConfigManager* store = QVDBConfigManager::StartDataBase(mManagersToRuninThread.get());

    store->Init(applets, devices);
    applets->Init();
    devices->Init();
    QVUIController::GetUIController().SetMenusEnabled(true);
    QVUIController::GetUIController().Init(mSessionBus);

    // Subscribed after the Init calls, so that a device reported at once meets managers that are
    // set up.
    devices->RegisterToEDMNotifications();

    // A factory from the options stays the caller's; without one Vistrel makes its own and keeps
    // it in mOwnSessionFactory for as long as the server uses it.
    IAppletSessionFactory* factory = mOptions.sessionFactory;
    if (!factory) {
        mOwnSessionFactory = std::make_unique<QVAppletClientFactory>();
        factory = mOwnSessionFactory.get();
    }
    // The server comes last, since a client may connect as soon as it starts. A failed start
    // leaves mServer set, and the caller's cleanup removes it.
    mServer = std::make_unique<QVServer>(*factory, mOptions.socketPath);
    if (const QVServer::StartResult result = mServer->StartServer(); result != QVServer::StartResult::Started) {
        std::fprintf(stderr, "Vistrel: %s\n", qPrintable(mServer->ErrorText()));
        return false;
    }
    return true;
}

void QVApplicationManager::applicationDidFinishLaunching()
{
    if (!mOptions.emulate)
        return;
    // Both emulator commands. A Facsimor that already runs is asked at once:
    // windows it opens before the emulator plug-in has subscribed get their
    // devices when it does.
    createBWEmulator();
    // Without a running Facsimor the call above has started it, and this one just adds its kind to
    // the queue.
    createColorEmulator();
}

void QVApplicationManager::deAllocateAllQVApplicationObjects()
{
    // Clearing mAllocated first makes a repeated call return at once, so the destructor does
    // nothing more after a normal quit.
    if (!mAllocated)
        return;
    mAllocated = false;
    QVUIController::GetUIController().DestroyUIController();
    // The manager thread is stopped and waited for, and its queue emptied, before the managers go:
    // a request still running or queued could otherwise reach a destroyed one.
    if (mManagersToRuninThread) {
        mManagersToRuninThread->StopThreadFromRunning();
        mManagersToRuninThread->WaitOnThreadToFinish();
        mManagersToRuninThread->DeleteAnyPendingRequestsInQueue();
    }
    // The server goes while the managers still exist, and ahead of the session factory, to which
    // it was given a reference.
    mServer.reset();
    // The managers may be missing here: when the manager thread cannot start, allocation stops
    // before they are made.
    if (QVAppletManager* applets = QVAppletManager::GetAppletManager())
        applets->GoDown();
    if (QVDeviceManager* devices = QVDeviceManager::GetDeviceManager())
        devices->GoDown();
    // The plug-ins call the device manager from their own threads until they
    // are released, so they go before it does.
    EDMDeIntialize();
    QVAppletManager::DestroyAppletManager();
    QVDeviceManager::DestroyDeviceManager();
    QVDBConfigManager::DestroyDataBaseManager();
    // The managers were started with a pointer to this thread object, so it outlives them.
    mManagersToRuninThread.reset();
    mOwnSessionFactory.reset();
}

void QVApplicationManager::applicationShouldTerminateCustom()
{
    quitVistrel();
}

void QVApplicationManager::applicationWillTerminate()
{
    // Needs mNotifications, which init makes, so a quit must come after init has succeeded.
    mNotifications->PostNotification(kVistrelWillTerminate);
}

void QVApplicationManager::quitVistrel()
{
    // A second request to quit ends here, so finished is emitted once.
    if (!stopServing())
        return;
    registerHotKeys(0);
    mStatusItem.reset();
    releaseBusName();
    emit finished(0);
}

// The same teardown as quitVistrel, but it leaves the tray icon alone and emits no finished
// signal, so nobody connected to that signal is called.
void QVApplicationManager::quitAsTheProcessEnds()
{
    if (!stopServing())
        return;
    registerHotKeys(0);
    releaseBusName();
}

bool QVApplicationManager::stopServing()
{
    if (mQuitting)
        return false;
    // Set before the teardown begins, so that a further request made while it runs, such as a
    // signal or the end of the session bus, returns false and does not start it again.
    mQuitting = true;
    // Every way out says so, whoever asked for it.
    applicationWillTerminate();
    // Cut off before the managers are destroyed, so that no news of sleep or session changes comes
    // in halfway through the teardown.
    UnRegisterForSystemLevelNotification();
    // The devices send their last frames and the emulator plug-in says
    // goodbye before the windows close: closed first, Facsimor would refuse
    // the frames still on their way as a stranger's.
    deAllocateAllQVApplicationObjects();
    if (checkEmulatorQuitOrRunning())
        askFacsimor("CloseAllEmulators", true);
    return true;
}

bool QVApplicationManager::claimBusName()
{
    // Start-up goes on without a bus. mOwnsBusName stays false, so releaseBusName later has
    // nothing to do.
    if (!mSessionBus.isConnected()) {
        // The applet socket's lock still keeps a second Vistrel out.
        qCWarning(lcVistrel, "no session bus: the other programs of the suite cannot see Vistrel");
        return true;
    }
    // Without queueing, a claim on a taken name fails at once instead of waiting for the owner to
    // leave; without replacement, a later Vistrel cannot take the name from this one.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> claimed = mSessionBus.interface()->registerService(
        kBusName, QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
    if (!claimed.isValid()) {
        // No answer at all: the bus went, or refused the claim.
        std::fprintf(stderr, "Vistrel: the session bus did not answer Vistrel's claim of its name: %s\n",
                     qPrintable(claimed.error().message()));
        return false;
    }
    if (claimed.value() != QDBusConnectionInterface::ServiceRegistered) {
        std::fprintf(stderr, "Vistrel: Vistrel is already running in this session\n");
        return false;
    }
    mOwnsBusName = true;
    return true;
}

void QVApplicationManager::releaseBusName()
{
    // The flag is set after a successful claim and cleared on release, so this may be called from
    // several ways out and still unregisters once.
    if (!mOwnsBusName)
        return;
    mOwnsBusName = false;
    mSessionBus.interface()->unregisterService(kBusName);
}

// Handlers are plain function pointers that receive the manager as their first argument, so the
// lambdas passed in cannot capture anything. The observation is kept in mObservations.
void QVApplicationManager::observeLocally(const QString& name,
                                          void (*handler)(QVApplicationManager*, const QVariantMap&))
{
    // Posters may run on any thread; the handlers touch windows and timers.
    mObservations.push_back(platform::LocalNotificationCenter::defaultCenter().observe(
        name, [this, handler](const QString&, const QVariantMap& userInfo) {
            // On the main thread the handler runs right here. From another thread it is queued
            // with its own copy of userInfo, and Qt drops the call if this object is destroyed
            // first.
            if (platform::MainThreadExecutor::isMainThread())
                handler(this, userInfo);
            else
                QMetaObject::invokeMethod(this, [this, handler, userInfo] { handler(this, userInfo); },
                                          Qt::QueuedConnection);
        }));
}

// ---- the system's news ------------------------------------------------------

void QVApplicationManager::RegisterForSystemLevelNotifications()
{
    // An event source from the options is borrowed; otherwise one that listens to logind is made
    // and owned here.
    mSessionEvents = mOptions.sessionEvents;
    if (!mSessionEvents) {
        mOwnSessionEvents = std::make_unique<platform::LogindSessionEvents>(QStringLiteral("Vistrel"));
        mSessionEvents = mOwnSessionEvents.get();
    }
    using platform::SessionEvents;
    // Builds one slot for each name. The name is captured by value because the parameter is gone
    // when the signal comes.
    const auto forward = [this](const QString& name) { return [this, name] { handleSystemLevelNotifications(name); }; };
    // Direct connections run the handler before the emitter goes on, so HandleSessionSleep(true)
    // has returned by the time the emit of willSleep does. The handles are kept for disconnecting.
    mSystemConnections = {
        connect(mSessionEvents, &SessionEvents::didWake, this, forward(kDidWake), Qt::DirectConnection),
        connect(mSessionEvents, &SessionEvents::willSleep, this, forward(kWillSleep), Qt::DirectConnection),
        connect(mSessionEvents, &SessionEvents::sessionDidBecomeActive, this, forward(kSessionDidBecomeActive),
                Qt::DirectConnection),
        connect(mSessionEvents, &SessionEvents::sessionDidResignActive, this, forward(kSessionDidResignActive),
                Qt::DirectConnection),
        connect(mSessionEvents, &SessionEvents::willPowerOff, this, forward(kWillPowerOff), Qt::DirectConnection),
    };
}

void QVApplicationManager::UnRegisterForSystemLevelNotification()
{
    // Disconnected one by one because a source from the options is not destroyed here and could go
    // on emitting. The list is empty when nothing was registered.
    for (const QMetaObject::Connection& connection : mSystemConnections)
        disconnect(connection);
    mSystemConnections.clear();
    mOwnSessionEvents.reset();
    mSessionEvents = nullptr;
}

void QVApplicationManager::handleSystemLevelNotifications(const QString& name)
{
    // Null before the managers are made and after they are destroyed; the news is then dropped.
    QVDeviceManager* devices = QVDeviceManager::GetDeviceManager();
    if (!devices)
        return;
    // In all three calls true means going away and false means coming back: "session did resign
    // active" gives HandleSessionChange(true), "did wake" gives HandleSessionSleep(false). Power
    // off has no counterpart.
    if (name == kDidWake)
        devices->HandleSessionSleep(false);
    else if (name == kWillSleep)
        devices->HandleSessionSleep(true);
    else if (name == kSessionDidBecomeActive)
        devices->HandleSessionChange(false);
    else if (name == kSessionDidResignActive)
        devices->HandleSessionChange(true);
    else if (name == kWillPowerOff)
        devices->HandlePowerChange(true);
}

void QVApplicationManager::RegisterToDeviceAlertNotificationCentre()
{
    observeLocally(QStringLiteral("DeviceAlertNotification"), [](QVApplicationManager* self, const QVariantMap& info) {
        self->doDeviceAlertNotification(info);
    });
}

void QVApplicationManager::doDeviceAlertNotification(const QVariantMap& userInfo)
{
    // Made at the first alert and kept for the later ones.
    if (!mNotificationAlertClass)
        mNotificationAlertClass = std::make_unique<QVUINotification>(
            mSessionBus, platform::Places::programDataFolder(QStringLiteral("Vistrel")) + QStringLiteral("/Orvella.png"));
    const QString family = userInfo.value(QStringLiteral("FamilyName")).toString();
    // Type 1 is an arrival. Other values count as a removal, and so does a missing entry, which
    // toInt turns into 0.
    if (userInfo.value(QStringLiteral("DeviceAlertType")).toInt() == 1)
        mNotificationAlertClass->showDeviceArrivalNotification(family);
    else
        mNotificationAlertClass->showDeviceRemovalNotification(family);
}

// ---- tray menu and hot key --------------------------------------------------

void QVApplicationManager::buildStatusMenus()
{
    // Both menus are built together once and outlive the tray icon, which may be hidden and shown
    // again. QSystemTrayIcon does not take ownership of its context menu, so they are held here.
    if (mMenuWithEmulator)
        return;
    mMenuWithEmulator = std::make_unique<QMenu>();
    mMenuWithOutEmulator = std::make_unique<QMenu>();
    for (QMenu* menu : {mMenuWithEmulator.get(), mMenuWithOutEmulator.get()}) {
        menu->addAction(tr("About Vistrel"), this, &QVApplicationManager::about);
        menu->addAction(tr("Vistrel Preferences…"), this, &QVApplicationManager::openSystemPreferences);
        menu->addAction(tr("Open Halvex Zentrik"), this, &QVApplicationManager::launchProfiler);
        if (menu == mMenuWithEmulator.get()) {
            menu->addSeparator();
            menu->addAction(tr("New Monochrome Emulator"), this, &QVApplicationManager::createBWEmulator);
            menu->addAction(tr("New Colour Emulator"), this, &QVApplicationManager::createColorEmulator);
        }
        menu->addSeparator();
        menu->addAction(tr("Quit Vistrel"), this, &QVApplicationManager::quitVistrel);
        connect(menu, &QMenu::aboutToShow, this, &QVApplicationManager::validateMenuItem);
    }
}

void QVApplicationManager::setSystemMenuItem(const QVariantMap& userInfo)
{
    // A missing entry reads as 0 and hides the icon as well.
    if (userInfo.value(QStringLiteral("ShowSystemMenu")).toInt() == 0) {
        mStatusItem.reset();
        return;
    }
    // Asking again while the icon shows changes nothing, so a menu swapped in by the hot key
    // stays.
    if (mStatusItem)
        return;
    buildStatusMenus();
    mStatusItem = std::make_unique<QSystemTrayIcon>(MenuLogo());
    mStatusItem->setToolTip(QStringLiteral("Vistrel"));
    mStatusItem->setContextMenu(mMenuWithOutEmulator.get());
    // Without a tray (yet) the icon waits for one.
    mStatusItem->show();
}

QMenu* QVApplicationManager::statusItemMenu() const
{
    // Null while the tray icon is hidden, even if the menus have been built.
    return mStatusItem ? mStatusItem->contextMenu() : nullptr;
}

void QVApplicationManager::registerHotKeys(int install)
{
    if (!install) {
        mHotKey.reset();
        return;
    }
    // Installing twice keeps the key that is already there; 0 releases it.
    if (mHotKey)
        return;
    constexpr std::uint32_t kKeyZ = 0x7a; // XK_z
    // The 1 is the hot key's id, the value hotKeyPressed compares with to choose the emulator
    // menu.
    mHotKey = std::make_unique<QVHotKey>(kKeyZ, QVHotKey::kControl | QVHotKey::kShift | QVHotKey::kSuper, 1,
                                         [this](int id) { hotKeyPressed(id); });
}

bool QVApplicationManager::hotKeyRegistered() const
{
    // Having the object is not enough: it may exist without holding the key.
    return mHotKey && mHotKey->isGrabbed();
}

void QVApplicationManager::hotKeyPressed(int id)
{
    setStatusItemMenu(id == 1);
}

void QVApplicationManager::setStatusItemMenu(bool withEmulator)
{
    // Without an icon the hot key has no effect. With one the menus exist too, since
    // setSystemMenuItem builds them before it makes the icon.
    if (!mStatusItem)
        return;
    mStatusItem->setContextMenu(withEmulator ? mMenuWithEmulator.get() : mMenuWithOutEmulator.get());
}

void QVApplicationManager::validateMenuItem()
{
    // The emulator commands show only until the next menu after the hot key.
    setStatusItemMenu(false);
    for (QMenu* menu : {mMenuWithEmulator.get(), mMenuWithOutEmulator.get()})
        for (QAction* action : menu->actions())
            action->setEnabled(true);
}

// ---- menu commands ----------------------------------------------------------

void QVApplicationManager::about()
{
    // Shown without a nested event loop, so Vistrel goes on working while the box is open. The box
    // has no parent and deletes itself when closed.
    auto* box = new QMessageBox(QMessageBox::NoIcon, tr("About Vistrel"),
                                tr("<b>Vistrel</b><p>Version %1</p><p>Shares the LCDs of your keyboards, gameboard "
                                   "and speakers among the LCD applets.</p>")
                                    .arg(QStringLiteral(SUITE_VERSION)),
                                QMessageBox::Ok);
    box->setObjectName(QStringLiteral("aboutVistrel"));
    box->setIconPixmap(MenuLogo().pixmap(44, 44));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show();
}

void QVApplicationManager::openSystemPreferences()
{
    if (!startProgram(kSettingsProgram))
        qCInfo(lcVistrel, "the settings program is not installed");
}

void QVApplicationManager::openDevPref()
{
    openSystemPreferences();
}

void QVApplicationManager::launchProfiler()
{
    if (!startProgram(kProfilerProgram))
        qCInfo(lcVistrel, "Halvex Zentrik is not installed");
}

QString QVApplicationManager::programPath(const QString& name) const
{
    const QString folder =
        mOptions.programFolder.isEmpty() ? platform::Places::executableFolder() : mOptions.programFolder;
    return folder + QLatin1Char('/') + name;
}

bool QVApplicationManager::startProgram(const QString& name) const
{
    const QFileInfo program(programPath(name));
    // QFileInfo follows links, so a link to an executable file counts. True from this method means
    // the program was started, not that it is ready.
    if (!program.isFile() || !program.isExecutable())
        return false;
    return platform::startDetachedProgram(program.absoluteFilePath());
}

// ---- emulator control -------------------------------------------------------

void QVApplicationManager::createBWEmulator()
{
    createEmulator(kEmulatorBlack);
}

void QVApplicationManager::createColorEmulator()
{
    createEmulator(kEmulatorColor);
}

void QVApplicationManager::createEmulator(int kind)
{
    if (mEmulatorLanched) {
        // D-Bus tells upper and lower case apart in method names, so the two spellings must not be
        // made alike.
        askFacsimor(kind == kEmulatorColor ? "createColorEmulator" : "CreateBlackEmulator", false);
        return;
    }
    // With no Facsimor running, a monochrome and then a colour command leave both kinds in the
    // list but start one process: the second finds mEmulatorLaunchPending set. timerFired later
    // sends both.
    mEmltrTypes.push_back(kind);
    if (!mEmulatorLaunchPending)
        mEmulatorLaunchPending = launchEmulator();
    // When the start fails the waiting kinds are dropped, so they do not open as extra windows
    // after some later start.
    if (!mEmulatorLaunchPending)
        mEmltrTypes.clear();
}

void QVApplicationManager::askFacsimor(const char* method, bool wait)
{
    const QDBusMessage call =
        QDBusMessage::createMethodCall(kFacsimorService, kFacsimorPath, kFacsimorInterface, QLatin1String(method));
    // The waiting form returns when Facsimor has answered or the time is up, and the answer is not
    // looked at. The other form hands the message over and goes on.
    if (wait)
        mSessionBus.call(call, QDBus::Block, kFacsimorCallTimeoutMs);
    else
        mSessionBus.send(call);
}

bool QVApplicationManager::launchEmulator()
{
    // Started on its own, not waited for: it announces itself when ready.
    if (startProgram(kFacsimor))
        return true;
    qCWarning(lcVistrel, "cannot start the emulator %s", qPrintable(programPath(kFacsimor)));
    return false;
}

void QVApplicationManager::isEmulatorApplicationLaunched()
{
    // A Facsimor from before was asked to close its windows, not to end, so it may still run;
    // commands then go to it directly instead of starting another.
    mEmulatorLanched = checkEmulatorQuitOrRunning() ? 1 : 0;
}

bool QVApplicationManager::checkEmulatorQuitOrRunning() const
{
    if (!mSessionBus.isConnected())
        return false;
    const QDBusReply<bool> owned = mSessionBus.interface()->isServiceRegistered(kFacsimorService);
    // A query that gets no valid answer counts as not running, the same as having no bus.
    return owned.isValid() && owned.value();
}

void QVApplicationManager::QuitEmulatorIfAlreadyLaunched()
{
    // A Facsimor left from before closes its windows; it is never signalled,
    // since the process of that name may be anyone's.
    if (checkEmulatorQuitOrRunning())
        askFacsimor("CloseAllEmulators", true);
}

void QVApplicationManager::applicationDidLaunch(const QVariantMap& userInfo)
{
    if (userInfo.value(kApplicationNameKey).toString().compare(kFacsimor, Qt::CaseInsensitive) != 0)
        return;
    // Set before the timer starts, because timerFired goes through createEmulator, which would
    // queue the kinds again if this were 0. Commands that come during the delay already go
    // straight to Facsimor.
    mEmulatorLanched = 1;
    mEmulatorLaunchPending = false;
    QTimer::singleShot(kEmulatorWindowDelayMs, this, [this] { timerFired(); });
}

void QVApplicationManager::timerFired()
{
    // The list is emptied before the loop because createEmulator may add to it: if Facsimor ended
    // during the delay, the first kind starts it again and all of them wait for its next
    // announcement.
    const std::vector<int> kinds = std::exchange(mEmltrTypes, {});
    for (int kind : kinds)
        createEmulator(kind);
}

void QVApplicationManager::applicationDidTerminate(const QVariantMap& userInfo)
{
    // With the flag back at 0, the next emulator command starts Facsimor anew.
    if (userInfo.value(kApplicationNameKey).toString().compare(kFacsimor, Qt::CaseInsensitive) == 0)
        mEmulatorLanched = 0;
}

bool QVApplicationManager::addAppToLoginItems(bool add)
{
    // The path is made absolute because a relative program folder would be looked up from a
    // different working directory at login.
    const platform::LoginItem vistrel {kLoginItemId, QStringLiteral("Vistrel"),
                                       QFileInfo(programPath(QStringLiteral("Vistrel"))).absoluteFilePath(), {}};
    return platform::LoginItems().setEnabled(vistrel, add);
}
