/*
 * Runs the profiler: it builds the model singletons, device manager, LCD pages and main window,
 * then reacts to what they report. initialize must come before awakeFromNib, which needs the
 * settings and singletons; init claims the single instance. From then on notificationDidOccur
 * passes key presses, recordings, profile changes and stick movements to the playback manager, the
 * recorder or the pointer, while timers, session events and the hot key come in through callbacks
 * of their own. A shift state kept per device family decides which assignment a key has. The
 * destructor cuts the callbacks off before it takes down what they use.
 */
#include "ViewControllers/ZKAppController.h"

#include "ViewControllers/ZKAppHelpers.h"
#include "ViewControllers/ZKMainWindowController.h"
#include "Preferences/ZKPreferenceController.h"

#include "EDM/CQVD_DeviceMgr.h"
#include "EDM/DeviceEvents.h"
#include "LCDUI/CProfileSelectorLCD.h"
#include "LCDUI/CQVDCoreLCD.h"
#include "LCDUI/CScriptLCD.h"
#include "Model/Interface/CQVD_NotificationDispatcher.h"
#include "Model/Interface/IQVD_Assignment.h"
#include "Model/Interface/IQVD_KeyboardModel.h"
#include "Model/Interface/IQVD_MacroFactory.h"
#include "Model/Interface/IQVD_GameKey.h"
#include "Model/Interface/IQVD_Profile.h"
#include "Model/Interface/NotificationIds.h"
#include "Model/Shared/ZKNotificationDispatcher.h"
#include "ProfileMgr/CAssignmentFactory.h"
#include "ProfileMgr/CEventFactory.h"
#include "ProfileMgr/CMacroFactory.h"
#include "ProfileMgr/CProfileFactory.h"
#include "GameSettingsToGo/CProfilesToGoMgr.h"
#include "ProfileMgr/CProfileMgr.h"
#include "ProfileMgr/CQuickMacroRecorder.h"
#include "Model/Shared/CEventSequence.h"
#include "ProfileMgr/ForegroundActivation.h"
#include "ProfileMgr/Playback/CMacroPlayStateFactory.h"
#include "ProfileMgr/Playback/CPlaybackMgr.h"
#include "ProfileMgr/Playback/PlaybackServices.h"
#include "ProfileStore/CQVDProfileStoreMgr.h"
#include "Scripting/CLuaState.h"
#include "Utilities/LocalizedString.h"
#include "Utilities/ProfilerIdentity.h"

#include "platform/DistributedNotificationCenter.h"
#include "platform/FileTrust.h"
#include "platform/Places.h"
#include "platform/SingleInstance.h"
#include "platform/StringTable.h"
#include "platform/UserDefaults.h"
#include "platform/desktop/ApplicationTerminationWatcher.h"
#include "platform/session/SessionEvents.h"

#include <QApplication>
#include <QFile>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QScreen>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

// Information and above by default: the qCDebug line of a background start shows only when debug
// output is switched on for this category.
Q_LOGGING_CATEGORY(lcZentrikApp, "suite.zentrik.app", QtInfoMsg)

namespace {

constexpr std::uint32_t kQuickMacroNameId = 1043;
constexpr std::uint32_t kDefaultProfileNameId = 1080;
// Both the shortest interval and the fallback for an unusable AutoFlashIntervalMin.
constexpr int kAutoSaveMinimumMinutes = 15;
// The steady tick, which runs from awakeFromNib to the destructor; lcdIdleChange adds a second
// timer while a page is showing.
constexpr auto kLCDTick = std::chrono::milliseconds(500);
constexpr auto kBlinkInterval = std::chrono::milliseconds(500);
// Up to 100 pointer steps a second while the stick is held.
constexpr auto kMouseInterval = std::chrono::milliseconds(10);

const QString kVistrelDidLaunch = QStringLiteral("VistrelDidLaunch");
// Indexed by shift state, so the order must stay M1, M2, M3.
const char* const kBacklightKeys[3] = {"BacklightColorOnM1_LHC", "BacklightColorOnM2_LHC", "BacklightColorOnM3_LHC"};

// The notifications the controller observes, in the order it registers them.
constexpr std::uint32_t kObservedNotifications[] = {
    NOTIFY_FOREGROUND_APP_CHANGED, NOTIFY_GAMEKEY_DOWN,        NOTIFY_GAMEKEY_UP,
    NOTIFY_NEW_DEVICE,             NOTIFY_MACRO_RECORD_DOWN,   NOTIFY_QUICKMACRO_RECORDING,
    NOTIFY_QUICKMACRO_ABORTED,     NOTIFY_QUICKMACRO_DONE,     NOTIFY_GAMEKEY_SHIFT_DOWN,
    NOTIFY_PROFILER_LCD_SHOWN,     NOTIFY_SCRIPT_LCD_SHOWN,    NOTIFY_PROFILE_EDITED,
    NOTIFY_PROFILE_ADDED,          NOTIFY_PREFERENCES_CHANGED, NOTIFY_SELECTOR_PROFILE_CHOSEN,
    NOTIFY_JOYSTICK_MOUSE_MOVE,    NOTIFY_JOYSTICK_MOUSE_STOP,
};

// Writes red, green, blue in the order in which colorFrom reads them back.
QVariantList colorValue(const ZKColor& color)
{
    return {color.red, color.green, color.blue};
}

// A stored colour: an array of three reals; anything else is white.
ZKColor colorFrom(const QVariant& value)
{
    // A value that is no list converts to an empty one, so the size test also catches missing
    // settings.
    const QVariantList components = value.toList();
    if (components.size() != 3)
        return {};
    // Filled in a local object: when the third component is bad, the two already read are dropped
    // with it and no mixed colour gets out.
    ZKColor color;
    double* targets[3] = {&color.red, &color.green, &color.blue};
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        const double component = components[i].toDouble(&ok);
        if (!ok || !std::isfinite(component))
            return {};
        *targets[i] = component;
    }
    return color;
}

bool validShiftState(std::uint32_t shiftState)
{
    // One comparison is enough for the unsigned value: a negative enumerator cast to it becomes
    // huge and fails too. What passes may index the three-colour arrays.
    return shiftState <= GAMEKEYSHIFTSTATE_M3;
}

// Must hold before a family is used as an index into mCurrentShiftState.
bool validFamilyIndex(ASSIGNMENT_FAMILY family)
{
    return family >= 0 && family < 5;
}

const QVD_EVENT* deviceEvent(void* context)
{
    // Only right for the game-key and shift notifications, whose context is a QVD_EVENT; other ids
    // pass other types through the same pointer.
    return static_cast<const QVD_EVENT*>(context);
}

} // namespace

// The model singletons, made in their fixed order and destroyed in the
// reverse one when the program ends.
struct ZKModelSingletons
{
    // Stays empty when a dispatcher existed before; that one is then neither owned nor destroyed
    // here.
    std::unique_ptr<CQVD_NotificationDispatcher> notificationBus;
    std::unique_ptr<CAssignmentFactory> assignments;
    std::unique_ptr<CEventFactory> events;
    std::unique_ptr<CMacroFactory> macros;
    std::unique_ptr<CMacroPlayStateFactory> playStates;
    std::unique_ptr<CPlaybackMgr> playback;
    std::unique_ptr<CProfileFactory> profiles;
    std::unique_ptr<CProfileMgr> profileManager;
    std::unique_ptr<ZKNotificationDispatcher> notificationBridge;
    std::unique_ptr<CQVDProfileStoreMgr> profileStore;
    std::unique_ptr<CProfilesToGoMgr> profilesToGo;

    ~ZKModelSingletons()
    {
        // Spelled out, so that the order of destruction does not hang on the order in which the
        // members are declared.
        profilesToGo.reset();
        profileStore.reset();
        notificationBridge.reset();
        profileManager.reset();
        profiles.reset();
        playback.reset();
        playStates.reset();
        macros.reset();
        events.reset();
        assignments.reset();
        // The bus goes last and so outlives every object made after it.
        notificationBus.reset();
    }
};

ZKAppController::ZKAppController(ZKAppEnvironment environment) : mEnvironment(std::move(environment))
{
    // Filled before the instance name, which falls back on this identifier.
    if (mEnvironment.bundleIdentifier.isEmpty())
        mEnvironment.bundleIdentifier = QString::fromLatin1(kProfilerBundleIdentifier);
    if (mEnvironment.instanceName.isEmpty())
        mEnvironment.instanceName = mEnvironment.bundleIdentifier;
    if (mEnvironment.pluginFolder.isEmpty())
        mEnvironment.pluginFolder = platform::Places::pluginFolder();
    // A timer source from the environment takes precedence; the event loop's own is the fallback.
    mTimers = mEnvironment.timers ? mEnvironment.timers : makeEventLoopTimerSource();
    for (auto& state : mCurrentShiftState)
        state = GAMEKEYSHIFTSTATE_M1;
}

// ---------------------------------------------------------------- start-up

void ZKAppController::initialize()
{
    platform::StringTable::setMainTable(platform::StringTable::load(QString::fromLatin1(kProfilerProgramName)));
    mSettings = std::make_unique<platform::UserDefaults>(mEnvironment.bundleIdentifier);
    // Stored as a user value and not left to the registered defaults, because mouseStep uses the
    // setting only when a user value exists.
    if (!mSettings->hasUserValue(QStringLiteral("MouseSpeed"))) {
        mSettings->setValue(QStringLiteral("MouseSpeed"), 100);
        mSettings->synchronize();
    }
    // Goes before the defaults, which need the profile manager for the desktop profile's GUID, and
    // after the settings, which two of the singletons take by reference.
    createSingletons();
    initializeUserDefaults();
}

void ZKAppController::createSingletons()
{
    mSingletons = std::make_unique<ZKModelSingletons>();
    ZKModelSingletons& s = *mSingletons;
    if (!CQVD_NotificationDispatcher::HasInstance())
        s.notificationBus = std::make_unique<CQVD_NotificationDispatcher>();
    s.assignments = std::make_unique<CAssignmentFactory>();
    s.events = std::make_unique<CEventFactory>();
    s.macros = std::make_unique<CMacroFactory>();
    s.playStates = std::make_unique<CMacroPlayStateFactory>();
    s.playback = std::make_unique<CPlaybackMgr>();
    s.profiles = std::make_unique<CProfileFactory>();
    s.profileManager = std::make_unique<CProfileMgr>(*mSettings);
    s.notificationBridge = std::make_unique<ZKNotificationDispatcher>();
    s.profileStore = std::make_unique<CQVDProfileStoreMgr>();
    // After an edit the window shows the change while the disk takes the
    // file.
    s.profileStore->WriteInBackground();
    s.profilesToGo = std::make_unique<CProfilesToGoMgr>(*mSettings);
}

void ZKAppController::initializeUserDefaults()
{
    // Both profile settings start out at the desktop profile, but only the default one is enabled.
    const QString desktop = profileManager()->GetDesktopProfileGUID().c_str();
    const QVariantList white = colorValue(ZKColor{});
    // The keys every part of the profiler reads, with their defaults.
    const std::pair<const char*, QVariant> defaults[] = {
        {"DefaultProfileEnable", true},
        {"DefaultProfile", desktop},
        {"PersistentProfileEnable", false},
        {"PersistentProfile", desktop},
        {"AutostartEnable", true},
        {"QuickMacroDelaysEnable", false},
        {"LastExportDirectory", QString()},
        {"LastImportDirectory", QString()},
        {"LastProfile", QString()},
        {"QuickMacroLCDEnable", true},
        {"QuickMacroLCDEventsEnable", false},
        {"ProfileActivationLCDEnable", true},
        {"MaxMacroEvents", 1024},
        {"PrivilegedUserEnable", true},
        {"MacroDelaysEnable", false},
        {"ActiveProfileLCDTimeoutMs", 5000},
        {"ActiveMacroLCDTimeoutMs", 1000},
        {"MacroActivationLCDEnable", false},
        {"LastPKeyCount", 18},
        {"LastDeviceAttached", 0},
        {"AutoFlashEnable", true},
        {"AutoFlashIntervalMin", 15.0},
        {"AutoFlashLCDEnable", true},
        {"ProfileCyclingCmd", -1},
        {"ScriptLCDOutput", false},
        {"FlashVideoAutoLaunchedLark", false},
        {"FlashVideoAutoLaunchedVireo", false},
        {"BacklightColorOnM1_LHC", white},
        {"BacklightColorOnM2_LHC", white},
        {"BacklightColorOnM3_LHC", white},
        {"MouseSpeed", 100},
    };
    QVariantMap registered;
    for (const auto& [key, value] : defaults)
        registered.insert(QString::fromLatin1(key), value);
    mSettings->registerDefaults(registered);
}

// Sets up the Lua state, claims the single instance and resets the run state. False means that
// this copy is to end; the fields below are then left as they were.
bool ZKAppController::init()
{
    mLuaState = std::make_unique<CLuaState>(nullptr);
    mLuaState->SetHost(this);
    mLuaState->Initialize();
    if (!showLaunchedAppIfMultipleInstance())
        return false;
    mCurrentSignature.clear();
    mLockedProcess.clear();
    mIsProfilerLCDShowing = false;
    mIsScriptingLCDShowing = false;
    // Differs from every interval restartAutoSaveTimer can work out, the smallest being 15.
    mAutoSaveTimeInterval = 0.0;
    mShouldLaunchAssigment = true;
    mDidVistrelNotify = false;
    mTimerValue = false;
    return true;
}

// True when this copy may run: it is the first, or it took over from a copy that no longer
// answers. The takeover is tried after a failed raise request, and also for a background start
// that cannot reach the running copy.
bool ZKAppController::showLaunchedAppIfMultipleInstance()
{
    mSingleInstance = std::make_unique<platform::SingleInstance>(mEnvironment.instanceName);
    if (mSingleInstance->claim() == platform::SingleInstance::Claim::First) {
        mSingleInstance->setRaiseHandler([this] { raiseForAnotherCopy(); });
        return true;
    }
    // A start in the background (Vistrel starts the program for its profile
    // selector) leaves a running copy of this session where it is, and has
    // nothing to tell: what asked for the program has it running.
    if (platform::startedInBackground() && mSingleInstance->runningCopyIsReachable()) {
        qCDebug(lcZentrikApp, "Halvex Zentrik already runs; this copy, started in the background, ends.");
    } else if (!platform::startedInBackground() && mSingleInstance->raiseRunningCopy()) {
        std::printf("Halvex Zentrik already runs; its window was brought forward.\n");
        // Standard output is usually buffered when it is no terminal, and this process is about to
        // end.
        std::fflush(stdout);
    } else {
        // A copy left from an ended session, or hung, would keep every later
        // start out.
        if (mSingleInstance->takeOverFromStaleCopy()) {
            mSingleInstance->setRaiseHandler([this] { raiseForAnotherCopy(); });
            return true;
        }
        qWarning("Halvex Zentrik already runs but did not answer; this copy ends.");
    }
    // A copy that returns false keeps no instance object.
    mSingleInstance.reset();
    return false;
}

void ZKAppController::raiseForAnotherCopy()
{
    qInfo("Halvex Zentrik: another copy was started; showing this one.");
    // A raise request can come before awakeFromNib has made the window. After a start at login
    // this is also a way for the hidden window to appear.
    if (mMainWindowController)
        mMainWindowController->showWindow();
}

// Builds the working parts in order of need: device manager and LCD pages, then the profile,
// playback and profiles-to-go managers, then the window, the observers and the hot key. The two
// calls at the end set it all going: the first applies the preferences, the second picks a profile
// for the program in front.
void ZKAppController::awakeFromNib()
{
    ZKPreferenceController::followLoginSetting(*mSettings);
    mDeviceMgr = std::make_unique<CQVD_DeviceMgr>(mEnvironment.pluginFolder);
    mQuickMacroRecorder = std::make_unique<CQuickMacroRecorder>();
    ZKLCDHost lcdHost;
    lcdHost.settings = mSettings.get();
    lcdHost.updateLCD = [this] { updateLCD(); };
    lcdHost.vistrelDidNotify = [this] { return getVistrelDidNotifyFlag(); };
    lcdHost.setVistrelDidNotify = [this](bool flag) { setVistrelDidNotifyFlag(flag); };
    // Gives an empty path until registerForNotifications has made the foreground watcher.
    lcdHost.foregroundAppPath = [this] { return foregroundApplication(); };
    mLCDOutput = std::make_unique<CQVDCoreLCD>(std::move(lcdHost));
    mLCDOutput->Initialize();
    mScriptLCD = std::make_unique<CScriptLCD>(mSettings.get());
    mScriptLCD->Initialize();
    ZKSelectorHost selectorHost;
    selectorHost.settings = mSettings.get();
    selectorHost.foregroundAppPath = [this] { return foregroundApplication(); };
    // The edit window is known by its title alone. Without a localized title the answer is no,
    // since otherwise any untitled modal window would match.
    selectorHost.editWindowIsModal = [] {
        const QWidget* modal = QApplication::activeModalWidget();
        const QString title = platform::localizedString(QStringLiteral("Edit_Profile_Window_Title"), QString());
        return modal && !title.isEmpty() && modal->windowTitle() == title;
    };
    mProfileSelectorLCD = std::make_unique<CProfileSelectorLCD>(std::move(selectorHost));
    mProfileSelectorLCD->Initialize();
    mLCDTickTimer = mTimers->scheduleRepeating(kLCDTick, [this] { lcdUpdate(); });

    // The cast down is valid because createSingletons put a CProfileMgr behind this interface.
    auto* profiles = static_cast<CProfileMgr*>(profileManager());
    profiles->SetHost(this);
    profiles->Initialize();
    mSingletons->playback->Initialize();
    mSingletons->profilesToGo->Initialize();
    // The lambda captures this, so the destructor has to take the gate away again; the same goes
    // for the shift-state switch below.
    PlaybackServices::SetLaunchGate([this] { return mShouldLaunchAssigment.load(); });
    PlaybackServices::SetShiftStateSwitch([this](GAMEKEY_SHIFTSTATE state) {
        const std::uint32_t device = currentDevice();
        // False tells the caller that there was no device to switch.
        if (device == 0 || !mDeviceMgr)
            return false;
        mDeviceMgr->SetMKeyState(device, state);
        return true;
    });

    for (auto& state : mCurrentShiftState)
        state = GAMEKEYSHIFTSTATE_M1;
    // Loaded before the window and the observers exist, because a family without an entry here
    // would get black.
    initializeShiftStateColors();
    mMainWindowController = mEnvironment.makeMainWindow ? mEnvironment.makeMainWindow(this)
                                                        : std::make_unique<ZKMainWindowController>(this);
    showMainWindow();
    registerForNotifications();
    // Made before the preferences notification below, whose handling reads the keystroke and
    // starts the watching.
    mHotkeyHandler = std::make_unique<ZKHotKeyHandler>(*mSettings, this);
    // From here on the playback manager asks for the keys to be armed
    // whenever they may have changed (the activation below is the first
    // time), and a device's input thread may start an armed press.
    CPlaybackMgr* playback = mSingletons->playback.get();
    playback->SetArmer([this] { armPresses(); });
    // Captures the playback manager itself and not the controller: it runs on an input thread and
    // must not touch main-thread state. The pointer stays valid because the destructor ends the
    // device manager before the singletons.
    mDeviceMgr->SetEarlyPressHandler([playback](std::uint32_t, ASSIGNMENT_FAMILY family, std::uint16_t key) {
        return playback->StartArmedPress(family, static_cast<GAMEKEY_CODE>(key));
    });
    // The controller observes this itself by now, so it starts the auto-save timer, sets the
    // recorder's pauses and arms the hot key.
    SendNotification(NOTIFY_PREFERENCES_CHANGED, nullptr);
    // The watcher reports only changes of the front program, so the one
    // already in front when the profiler starts would never be reported: it
    // is taken here, as if it had just come to the front, and its profile
    // (or the default one) becomes active.
    const QString front = foregroundApplication();
    foregroundApplicationChanged(front.isEmpty() ? nullptr : &front);
}

// The controller is made on the first request and kept for later ones; without a factory in the
// environment the call does nothing.
void ZKAppController::showPreferencesPanel()
{
    if (!mPreferenceController && mEnvironment.makePreferences)
        mPreferenceController = mEnvironment.makePreferences(this);
    if (mPreferenceController)
        mPreferenceController->showWindow();
}

void ZKAppController::showMainWindow()
{
    // Started at login: no window until the user asks for it.
    if (mEnvironment.arguments.contains(QString::fromLatin1(kLoginItemArgument)))
        return;
    mMainWindowController->showWindow();
}

// Connects the sources outside the model, which are session changes, ending programs, the front
// program and other processes, and then observes the model's notifications through the bridge.
void ZKAppController::registerForNotifications()
{
    platform::SessionEvents* session = mEnvironment.sessionEvents;
    if (!session) {
        mOwnSessionEvents = std::make_unique<platform::LogindSessionEvents>(QStringLiteral("Halvex Zentrik"));
        session = mOwnSessionEvents.get();
    }
    // The context object of the three connections below. Destroying it breaks them, which matters
    // when the session source belongs to the environment and outlives this controller.
    mSessionReceiver = std::make_unique<QObject>();
    QObject::connect(session, &platform::SessionEvents::sessionDidBecomeActive, mSessionReceiver.get(),
                     [this] { sessionDidBecomeActive(); });
    QObject::connect(session, &platform::SessionEvents::sessionDidResignActive, mSessionReceiver.get(),
                     [this] { sessionDidResignActive(); });
    QObject::connect(session, &platform::SessionEvents::didWake, mSessionReceiver.get(), [this] { machineDidWake(); });

    mTerminationWatcher = std::make_unique<platform::ApplicationTerminationWatcher>();
    mTerminationWatcher->setListener([this](const QString& path) { applicationTerminatedInWorkspace(path); });

    // The application in front comes as notification 8.
    mForeground = std::make_unique<ForegroundActivation>(NOTIFY_FOREGROUND_APP_CHANGED);

    mDistributedCenter = std::make_unique<DistributedNotificationCenter>();
    mDistributedCenter->addObserver(kVistrelDidLaunch, [this](const DistributedNotification&) { vistrelDidLaunch(); });
    // Called once by hand, so that the flag is set and the LCDs refreshed even when the launch was
    // announced before this observer existed.
    vistrelDidLaunch();

    ZKNotificationDispatcher* bridge = ZKNotificationDispatcher::GetInstance();
    for (std::uint32_t id : kObservedNotifications)
        bridge->AddObserverForNotification(this, id);
    // Tells the destructor that there is an observer to take off the bridge.
    mRegistered = true;
}

void ZKAppController::vistrelDidLaunch()
{
    mDidVistrelNotify = true;
    updateLCD();
}

QString ZKAppController::firstRunMarkerPath() const
{
    return platform::Places::applicationSupportFolder() + QStringLiteral("/HalvexZentrik.launched");
}

void ZKAppController::applicationDidFinishLaunching()
{
    // Once per user: the marker lives with the user's data, not the program.
    // It is written only when the scan is offered, so that a window that
    // cannot offer it yet, or a system without any of its games yet, leaves
    // the first start to come.
    QFile marker(firstRunMarkerPath());
    if (marker.exists() || !mMainWindowController->canScanForGames() || !mMainWindowController->hasGamesToOffer())
        return;
    // Without a marker the scan would be offered again at every start, so a failed write gives it
    // up for this one.
    if (!marker.open(QIODevice::WriteOnly)) {
        qWarning("%s: %s", qPrintable(marker.fileName()), qPrintable(marker.errorString()));
        return;
    }
    // An empty file will do, as only its existence is tested. It is written before the scan, so
    // that a scan broken off is not offered again.
    marker.close();
    mMainWindowController->scanForGames();
}

// ------------------------------------------------------------- termination

void ZKAppController::applicationWillTerminate()
{
    if (mMainWindowController)
        mMainWindowController->sendQuitEventToScriptEditor();
    // Sent while the singletons still stand, so that observers can finish their work before the
    // destructor runs.
    SendNotification(NOTIFY_APP_TERMINATING, nullptr);
}

// Takes the controller down in an order that matters: first the sources that call into it, then
// the timers, then the workers and devices, and the singletons near the end. Members may be empty
// when start-up stopped early, hence the tests.
ZKAppController::~ZKAppController()
{
    if (mRegistered && ZKNotificationDispatcher::HasInstance())
        ZKNotificationDispatcher::GetInstance()->RemoveObserver(this);
    // Breaks the session connections, so that none of their lambdas runs on a half-destroyed
    // controller.
    mSessionReceiver.reset();
    mOwnSessionEvents.reset();
    mTerminationWatcher.reset();
    mDistributedCenter.reset();
    mForeground.reset();
    mHotkeyHandler.reset();
    mLuaState.reset();
    mShiftStateColors.clear();
    mPreferenceController.reset();
    // Goes before the recorder, which the timer's callback uses without a test.
    mQuickMacroBlinkTimer.reset();
    mQuickMacroRecorder.reset();
    mouseTimer.reset();
    mLCDTimer.reset();
    mLCDTickTimer.reset();
    // Its callback uses the profiles-to-go manager, which is shut down below.
    mAutoSaveTimer.reset();
    // An empty armer keeps the playback manager from calling armPresses from here on.
    if (mSingletons && mSingletons->playback)
        mSingletons->playback->SetArmer({});
    // The profiles-to-go worker calls into the plug-ins (a flash write may
    // still be under way): it ends before the device manager unloads them.
    if (mSingletons)
        mSingletons->profilesToGo->Shutdown();
    // Goes before the singletons, since its early-press handler holds a plain pointer to the
    // playback manager.
    mDeviceMgr.reset();
    mMainWindowController.reset();
    if (mLCDOutput)
        mLCDOutput->Shutdown();
    if (mScriptLCD)
        mScriptLCD->Shutdown();
    mLCDOutput.reset();
    mScriptLCD.reset();
    mProfileSelectorLCD.reset();
    if (mSingletons) {
        // The gate, the switch and the host all point back to this object and are cleared while
        // the singletons remain.
        PlaybackServices::SetLaunchGate({});
        PlaybackServices::SetShiftStateSwitch({});
        static_cast<CProfileMgr*>(profileManager())->SetHost(nullptr);
    }
    // Has to precede the next line, which may destroy the notification bus.
    UnregisterForAllNotifications();
    mSingletons.reset();
    // The claim is held until the model is gone.
    mSingleInstance.reset();
    // The settings are written last, as the objects destroyed above held references to them and
    // could still change them.
    if (mSettings)
        mSettings->synchronize();
}

// ----------------------------------------------------------- notifications

void ZKAppController::notificationDidOccur(std::uint32_t id, IQVD_Object* sender, void* context)
{
    (void)sender;
    // What context points to depends on the id: a QVD_EVENT for keys, a path for the front
    // program, a profile for edits, a packed word for the stick. For the two LCD ids only null or
    // not null counts.
    switch (id) {
    case NOTIFY_QUICKMACRO_RECORDING:
        // A timer that already runs is kept, so that a repeated notification does not upset the
        // blinking.
        if (!mQuickMacroBlinkTimer)
            mQuickMacroBlinkTimer = mTimers->scheduleRepeating(kBlinkInterval, [this] { quickMacroBlinkTimerFired(); });
        break;
    case NOTIFY_QUICKMACRO_DONE:
        invalidateQuickMacroBlinkTimer();
        saveQuickMacro();
        break;
    case NOTIFY_QUICKMACRO_ABORTED:
        invalidateQuickMacroBlinkTimer();
        if (IQVD_Profile* active = profileManager()->GetActiveProfile())
            active->Activate();
        break;
    case NOTIFY_PREFERENCES_CHANGED:
        // These settings take effect without a restart: the auto-save interval, the recorder's
        // pauses and the hot key.
        restartAutoSaveTimer();
        refreshQuickMacroDefaults();
        if (mHotkeyHandler)
            mHotkeyHandler->startSendingHotKeyEvents();
        break;
    case NOTIFY_FOREGROUND_APP_CHANGED:
        // The path may be null, which stands for no known program in front.
        foregroundApplicationChanged(static_cast<const QString*>(context));
        break;
    case NOTIFY_PROFILE_EDITED:
    case NOTIFY_PROFILE_ADDED:
        profileBookkeeping(id, context);
        break;
    case NOTIFY_MACRO_RECORD_DOWN:
        if (context)
            quickMacroRecordDown();
        break;
    case NOTIFY_GAMEKEY_UP:
        // The data word is the key code here and in the key-down case, but the shift state for
        // NOTIFY_GAMEKEY_SHIFT_DOWN.
        if (context)
            gameKeyUpOccurredForDevice(deviceEvent(context)->device, static_cast<GAMEKEY_CODE>(deviceEvent(context)->data),
                                       deviceEvent(context)->time);
        break;
    case NOTIFY_GAMEKEY_DOWN:
        if (context)
            gameKeyDownOccurredForDevice(deviceEvent(context)->device,
                                         static_cast<GAMEKEY_CODE>(deviceEvent(context)->data), deviceEvent(context)->time);
        break;
    case NOTIFY_GAMEKEY_SHIFT_DOWN:
        if (context)
            gameKeyShiftDownForDevice(deviceEvent(context)->device, deviceEvent(context)->data);
        break;
    case NOTIFY_PROFILER_LCD_SHOWN:
        // The pointer serves as a flag and is not followed: null means that the page has gone.
        mIsProfilerLCDShowing = context != nullptr;
        lcdIdleChange();
        break;
    case NOTIFY_SCRIPT_LCD_SHOWN:
        mIsScriptingLCDShowing = context != nullptr;
        lcdIdleChange();
        break;
    case NOTIFY_JOYSTICK_MOUSE_MOVE:
        if (context) {
            std::uint32_t word = 0;
            // Copied byte by byte, so that nothing is assumed about the type or alignment behind
            // the pointer.
            std::memcpy(&word, context, sizeof word);
            // Only the first move after a stop starts the timer, as moveMouse sets mTimerValue.
            // The timer then repeats the last position between reports.
            if (!mTimerValue && !mouseTimer)
                mouseTimer = mTimers->scheduleRepeating(kMouseInterval, [this] { mouse(); });
            // Moves at once and does not wait for the first tick.
            moveMouse(word);
        }
        break;
    case NOTIFY_JOYSTICK_MOUSE_STOP:
        // Both are cleared, because the next move starts a timer only when neither is set.
        mTimerValue = false;
        mouseTimer.reset();
        break;
    case NOTIFY_SELECTOR_PROFILE_CHOSEN:
        // Unlocking comes first and empties mLockedProcess, so that the bookkeeping does not
        // unlock a second time.
        unlockProfile();
        profileBookkeeping(id, context);
        break;
    default:
        // 21 (a device arrived) among them: nothing to do here.
        break;
    }
}

// ----------------------------------------------------------- device events

ASSIGNMENT_FAMILY ZKAppController::familyOfDevice(std::uint32_t device)
{
    // With no device to ask, the keyboard family is assumed.
    if (device == 0 || !mDeviceMgr)
        return QVDAF_KEYBOARD;
    return mDeviceMgr->GetAssignmentFamily(device);
}

// Finds what a key does now: active profile, device family, key in that family's model, then the
// assignment for the family's shift state. Each missing link gives nullptr, and the output
// arguments may then be only partly filled, so callers use them only after a non-null result.
IQVD_Assignment* ZKAppController::assignmentForKey(std::uint32_t device, GAMEKEY_CODE keyCode, IQVD_Profile*& profile,
                                                   IQVD_GameKey*& key, ASSIGNMENT_FAMILY& family)
{
    profile = profileManager()->GetActiveProfile();
    if (!profile)
        return nullptr;
    family = familyOfDevice(device);
    if (!IsAssignableFamily(family))
        return nullptr;
    IQVD_KeyboardModel* model = profileManager()->GetKeyboardModel(family);
    key = model ? model->GetGameKeyByCode(keyCode) : nullptr;
    if (!key)
        return nullptr;
    return profile->GetAssignment(key, getCurrentShiftStateForAssignmentFamily(family), family);
}

void ZKAppController::gameKeyDownOccurredForDevice(std::uint32_t device, GAMEKEY_CODE keyCode, std::uint32_t timeStamp)
{
    if (mQuickMacroRecorder && mQuickMacroRecorder->IsRecording()) {
        // Read before the press goes to the recorder, which may take it as the target key and stop
        // waiting.
        const bool choosing = mQuickMacroRecorder->IsWaitingForGameKey();
        mQuickMacroRecorder->OnGameKeyDown(device, keyCode, timeStamp);
        // The target key is chosen: its device's family is kept now, since
        // the device may be gone when MR ends the recording.
        if (choosing && !mQuickMacroRecorder->IsWaitingForGameKey())
            mQuickMacroFamily = familyOfDevice(device);
        // While a recording runs, a press starts no macro.
        return;
    }
    IQVD_Profile* profile = nullptr;
    IQVD_GameKey* key = nullptr;
    ASSIGNMENT_FAMILY family = QVDAF_NULL;
    IQVD_Assignment* assignment = assignmentForKey(device, keyCode, profile, key, family);
    if (!assignment)
        return;
    // A press whose macro the device's input thread started already is not
    // started twice; the rest happens as for any press.
    if (!mDeviceMgr || !mDeviceMgr->IsDeliveringEarlyPress())
        mSingletons->playback->StartMacro(PlaybackDevice(device), profile, assignment);
    SendNotification(NOTIFY_MACRO_ACTIVATED,
                     profile->GetMacroOnGameKey(key, getCurrentShiftStateForAssignmentFamily(family), family));
}

// Lists every assigned key of the active profile, so that an input thread can start a macro
// without asking the model. It runs as the playback manager's armer.
void ZKAppController::armPresses()
{
    std::vector<CPlaybackMgr::ArmedKey> keys;
    IQVD_Profile* profile = profileManager()->GetActiveProfile();
    // While the quick-macro recorder records, every press goes to it.
    const bool recording = mQuickMacroRecorder && mQuickMacroRecorder->IsRecording();
    if (profile && !recording) {
        for (const ASSIGNMENT_FAMILY family : {QVDAF_KEYBOARD, QVDAF_LHC}) {
            IQVD_KeyboardModel* model = profileManager()->GetKeyboardModel(family);
            if (!model)
                continue;
            // Each family has its own shift state, so the keyboard may be in M1 while the other
            // family is in M3.
            const GAMEKEY_SHIFTSTATE shiftState = getCurrentShiftStateForAssignmentFamily(family);
            for (int n = 0; n < model->GetGameKeyCount(); ++n) {
                IQVD_GameKey* key = model->GetGameKeyByNo(n);
                if (!key)
                    continue;
                // The same lookup as in assignmentForKey, so an early start and the later delivery
                // of that press agree on the assignment.
                if (IQVD_Assignment* assignment = profile->GetAssignment(key, shiftState, family))
                    keys.push_back(CPlaybackMgr::ArmedKey{family, key->GetCode(), profile, assignment});
            }
        }
    }
    // Handed on even when empty, which is what the manager gets while a recording runs or no
    // profile is active.
    mSingletons->playback->ArmPresses(keys);
}

void ZKAppController::gameKeyUpOccurredForDevice(std::uint32_t device, GAMEKEY_CODE keyCode, std::uint32_t timeStamp)
{
    // A release belongs to the recording just as the press does, so it stops no macro here.
    if (mQuickMacroRecorder && mQuickMacroRecorder->IsRecording()) {
        mQuickMacroRecorder->OnGameKeyUp(device, keyCode, timeStamp);
        return;
    }
    IQVD_Profile* profile = nullptr;
    IQVD_GameKey* key = nullptr;
    ASSIGNMENT_FAMILY family = QVDAF_NULL;
    if (IQVD_Assignment* assignment = assignmentForKey(device, keyCode, profile, key, family))
        mSingletons->playback->StopMacro(PlaybackDevice(device), profile, assignment);
}

void ZKAppController::gameKeyShiftDownForDevice(std::uint32_t device, std::uint32_t shiftState)
{
    // The raw number from the device is checked before it is cast to the enumeration.
    if (!validShiftState(shiftState))
        return;
    setShiftState(static_cast<GAMEKEY_SHIFTSTATE>(shiftState), familyOfDevice(device));
}

GAMEKEY_SHIFTSTATE ZKAppController::getCurrentShiftState(std::uint32_t device)
{
    return getCurrentShiftStateForAssignmentFamily(familyOfDevice(device));
}

GAMEKEY_SHIFTSTATE ZKAppController::getCurrentShiftStateForAssignmentFamily(ASSIGNMENT_FAMILY family) const
{
    // A family outside the table counts as being in M1, so callers need no test of their own.
    if (!validFamilyIndex(family))
        return GAMEKEYSHIFTSTATE_M1;
    return static_cast<GAMEKEY_SHIFTSTATE>(mCurrentShiftState[static_cast<std::size_t>(family)].load());
}

// Changes the state of one family, then its LED and backlight. Invalid values are dropped before
// they can serve as an index.
void ZKAppController::setShiftState(GAMEKEY_SHIFTSTATE shiftState, ASSIGNMENT_FAMILY family)
{
    if (!validShiftState(static_cast<std::uint32_t>(shiftState)) || !validFamilyIndex(family))
        return;
    // Presses read in the old shift state are not started elsewhere once
    // it changes.
    mSingletons->playback->DisarmPresses();
    mCurrentShiftState[static_cast<std::size_t>(family)] = shiftState;
    // The state is kept even without a device manager; only the lights need one.
    if (!mDeviceMgr)
        return;
    // The shift state is added to LED_M1, so the M LEDs must have consecutive ids: state 2 lights
    // the one two after LED_M1.
    mDeviceMgr->EnableLEDByFamily(family, static_cast<eLEDID>(int(LED_M1) + int(shiftState)), true);
    applyColor(family, shiftStateColorForShiftState(shiftState, family));
}

// ----------------------------------------------------------------- colours

void ZKAppController::initializeShiftStateColors()
{
    // One array held under two keys, each the family number as text, as QString::number gives it
    // in the lookups.
    auto colors = std::make_shared<std::array<ZKColor, 3>>();
    for (int i = 0; i < 3; ++i)
        (*colors)[static_cast<std::size_t>(i)] = colorFrom(mSettings->value(QString::fromLatin1(kBacklightKeys[i])));
    // The keyboards and the gameboard share one set.
    mShiftStateColors[QStringLiteral("2")] = colors;
    mShiftStateColors[QStringLiteral("1")] = colors;
}

// Black for a family without stored colours or for an invalid state.
ZKColor ZKAppController::shiftStateColorForShiftState(GAMEKEY_SHIFTSTATE shiftState, ASSIGNMENT_FAMILY family) const
{
    const auto found = mShiftStateColors.find(QString::number(family));
    if (found == mShiftStateColors.end() || !validShiftState(static_cast<std::uint32_t>(shiftState)))
        return ZKColor{0.0, 0.0, 0.0};
    return (*found->second)[static_cast<std::size_t>(shiftState)];
}

// Changes the colour in memory, in the settings and on the devices, so that the new colour shows
// at once and is loaded again at the next start.
void ZKAppController::setShiftStateColor(const ZKColor& color, GAMEKEY_SHIFTSTATE shiftState, ASSIGNMENT_FAMILY family)
{
    if (!validShiftState(static_cast<std::uint32_t>(shiftState)))
        return;
    const auto found = mShiftStateColors.find(QString::number(family));
    // Writes into the shared array, so the other family's lookups give the new colour too.
    if (found != mShiftStateColors.end())
        (*found->second)[static_cast<std::size_t>(shiftState)] = color;
    mSettings->setValue(QString::fromLatin1(kBacklightKeys[shiftState]), colorValue(color));
    mSettings->synchronize();
    applyColor(family, color);
}

ZKAppController::BacklightBytes ZKAppController::backlightBytes(const ZKColor& color)
{
    // Pure white has a fixed triple of its own. The comparison is exact: red at 0.999 already
    // takes the scaled way below and gives 254, 255, 255.
    if (color.red == 1.0 && color.green == 1.0 && color.blue == 1.0)
        return {90, 255, 110};
    const auto byte = [](double component) {
        // Held within 0 to 1 first, because converting an out-of-range or NaN value to a byte is
        // undefined. The product is truncated: 0.5 gives 127, and 1.2 is held at 1 and gives 255.
        const double held = std::isfinite(component) ? std::clamp(component, 0.0, 1.0) : 0.0;
        return static_cast<std::uint8_t>(held * 255.0);
    };
    return {byte(color.red), byte(color.green), byte(color.blue)};
}

void ZKAppController::applyColor(ASSIGNMENT_FAMILY family, const ZKColor& color)
{
    if (!mDeviceMgr)
        return;
    const BacklightBytes bytes = backlightBytes(color);
    mDeviceMgr->SetBackLightColorByFamily(family, bytes.red, bytes.green, bytes.blue);
}

void ZKAppController::resetBacklightColor()
{
    applyColor(QVDAF_LHC, shiftStateColorForShiftState(getCurrentShiftStateForAssignmentFamily(QVDAF_LHC), QVDAF_LHC));
}

// ------------------------------------------------------------- quick macro

void ZKAppController::quickMacroRecordDown()
{
    // MR is the target page's own key while that page is up.
    if (mLCDOutput && mLCDOutput->IsProfileTargetScreenActive())
        return;
    // Forgotten only when a new recording begins. The press that ends one must keep the family,
    // which saveQuickMacro still needs.
    if (!mQuickMacroRecorder->IsRecording())
        mQuickMacroFamily = QVDAF_NULL;
    mQuickMacroRecorder->ToggleQuickMacro();
    // Waiting for a key right after the toggle means that a recording has just begun; otherwise
    // this press ended one.
    mQMLEDEnabled = mQuickMacroRecorder->IsWaitingForGameKey();
    if (mQMLEDEnabled) {
        // The P-keys send nothing of their own while a target is chosen.
        for (GAMEKEY_CODE code = 0; code <= 17; ++code)
            mDeviceMgr->SetPKeyMap(0, code, 0);
        mDeviceMgr->FlushPKeyMappingTable(0);
    } else {
        // The profiles put their key maps back.
        SendNotification(NOTIFY_PREFERENCES_CHANGED, nullptr);
    }
    quickMacroLEDChanged();
}

void ZKAppController::quickMacroLEDChanged()
{
    if (mDeviceMgr)
        mDeviceMgr->EnableLED(0, LED_MR, mQMLEDEnabled);
}

void ZKAppController::quickMacroBlinkTimerFired()
{
    // While the target key is being chosen the LED stays lit; it blinks only once the recording
    // proper has begun.
    if (!mQuickMacroRecorder->IsRecording() || mQuickMacroRecorder->IsWaitingForGameKey())
        return;
    // Flipped every 500 ms, so one full blink takes a second. The LCD's sign below follows the
    // same flag.
    mQMLEDEnabled = !mQMLEDEnabled;
    quickMacroLEDChanged();
    if (mLCDOutput)
        mLCDOutput->ToggleQuickMacroLED(mQMLEDEnabled ? 1 : 0);
}

void ZKAppController::invalidateQuickMacroBlinkTimer()
{
    mQuickMacroBlinkTimer.reset();
}

void ZKAppController::refreshQuickMacroDefaults()
{
    if (mQuickMacroRecorder)
        mQuickMacroRecorder->SetRecordPauses(mSettings->boolean(QStringLiteral("QuickMacroDelaysEnable")));
}

// Makes a one-shot macro of the recorded events and puts it on the chosen key, in the active
// profile or else the desktop profile. Without a profile, events, a usable family or the key it
// returns before anything is built.
void ZKAppController::saveQuickMacro()
{
    IQVD_ProfileMgr* profiles = profileManager();
    IQVD_Profile* profile = profiles->GetActiveProfile();
    if (!profile)
        profile = profiles->GetDesktopProfile();
    if (!profile)
        return;
    CEventSequence& recorded = mQuickMacroRecorder->GetEventSequence();
    if (recorded.GetCount() == 0)
        return;
    // Only the families with a keyboard model have keys to assign to.
    const ASSIGNMENT_FAMILY family = mQuickMacroFamily;
    if (!IsAssignableFamily(family))
        return;
    IQVD_KeyboardModel* model = profiles->GetKeyboardModel(family);
    // The key is looked up by code in the model of the family noted when it was chosen, so the
    // device itself need not be attached any more.
    IQVD_GameKey* key = model ? model->GetGameKeyByCode(mQuickMacroRecorder->GetGameKeyCode()) : nullptr;
    if (!key)
        return;

    IQVD_String base;
    LoadLocalizedString(kQuickMacroNameId, base);
    IQVD_String name;
    // Made unique within this profile, so that several quick macros can share the same base name.
    profile->GenerateUniqueMacroName(base.c_str(), name);
    IQVD_MacroFactory* macros = IQVD_MacroFactory::GetInstance();
    // The factory builds one macro at a time: begin, set its parts, then fetch the product. The
    // setters in between act on that one macro.
    macros->BeginConstruction();
    macros->SetMacroFamily(QVDM_MULTI_KEY);
    macros->SetName(name.c_str());
    macros->GenerateSID();
    macros->SetEventSequence(recorded);
    IQVD_Macro* macro = macros->GetProduct();
    if (!macro)
        return;
    // The profile hands back a macro it held under the same SID; it is destroyed through the
    // factory, as nothing else here refers to it.
    if (IQVD_Macro* replaced = profile->ReplaceMacroBySID(macro))
        macros->Destroy(replaced);
    // The state in force when the recording is saved counts, not the one in which the key was
    // chosen.
    const GAMEKEY_SHIFTSTATE shift = getCurrentShiftStateForAssignmentFamily(family);
    profile->SetAssignment(key, shift, macro, family);
    // The play mode belongs to the assignment and not to the macro, so the assignment just made is
    // fetched to set it.
    if (IQVD_Assignment* assignment = profile->GetAssignment(key, shift, family))
        assignment->SetPlayMode(QVDAPM_ONESHOT);
    SendNotification(NOTIFY_QUICKMACRO_SAVED, macro);
    SendNotification(NOTIFY_PROFILE_CHANGED, profile);
}

// ------------------------------------------ foreground application and lock

void ZKAppController::sendActivateForApplication(const QString& path)
{
    // The context is not const, so a local copy is passed. It lives only for this call, and a
    // receiver must copy the path to keep it.
    QString copy = path;
    // Null and empty differ here: a null string is sent as no application, an empty one as a
    // pointer to an empty path.
    SendNotification(NOTIFY_ACTIVATE_FOR_APPLICATION, path.isNull() ? nullptr : &copy);
}

// Asks for the profile that fits the program in front and, when that profile is locked to the
// program, holds on to it until the program ends or the user chooses another.
void ZKAppController::foregroundApplicationChanged(const QString* path)
{
    // A locked profile stays, whatever comes to the front, until unlockProfile empties this path.
    if (!mLockedProcess.isEmpty())
        return;
    // The same program reported again must not activate its profile anew.
    if (path && *path == mCurrentSignature)
        return;
    if (path)
        mCurrentSignature = *path;
    // Goes before the active profile is read, so that the lock test below looks at the profile
    // chosen for this program.
    sendActivateForApplication(path ? *path : QString());
    IQVD_Profile* active = profileManager()->GetActiveProfile();
    if (!active || !path)
        return;
    IQVD_String target;
    active->GetTarget(target);
    // The active profile may be a fallback made for no program or another one; only a profile
    // whose target is this very program can lock. Case is ignored, as the target may be spelled
    // differently from the reported path.
    if (QString(target.c_str()).compare(*path, Qt::CaseInsensitive) == 0 && active->GetProcessLocked()) {
        mLockedProcess = *path;
        mTerminationWatcher->watch(mLockedProcess);
    }
}

void ZKAppController::applicationTerminatedInWorkspace(const QString& path)
{
    // Takes the same way as a choice in the profile selector, but with a null context: the lock is
    // released and the settings are checked. The match is exact because mLockedProcess is the path
    // as it was reported.
    if (!mLockedProcess.isEmpty() && path == mLockedProcess)
        notificationDidOccur(NOTIFY_SELECTOR_PROFILE_CHOSEN, this, nullptr);
}

void ZKAppController::unlockProfile()
{
    if (mTerminationWatcher)
        mTerminationWatcher->stop();
    // Emptied before the activation below is sent, since a lock still set would make
    // foregroundApplicationChanged ignore the front program.
    mLockedProcess.clear();
    // Asked afresh, because changes that came during the lock were not recorded in
    // mCurrentSignature.
    const QString front = foregroundApplication();
    if (!front.isEmpty())
        mCurrentSignature = front;
    sendActivateForApplication(front);
}

// Keeps settings, lock and window in step with the profiles. context is compared as a pointer and
// followed only once it is known to be the active profile.
void ZKAppController::profileBookkeeping(std::uint32_t id, void* context)
{
    IQVD_ProfileMgr* profiles = profileManager();
    IQVD_Profile* active = profiles->GetActiveProfile();
    // With a null context the comparison holds when the lookup gives no profile, so a
    // DefaultProfile setting that leads nowhere is pointed at another one.
    if (mSettings->boolean(QStringLiteral("DefaultProfileEnable"))
        && profiles->GetProfileBySID(mSettings->string(QStringLiteral("DefaultProfile"))) == context) {
        IQVD_String name;
        LoadLocalizedString(kDefaultProfileNameId, name);
        // The profile with the localized default name is preferred, then the first in the list;
        // with neither, the setting stays as it is.
        IQVD_Profile* replacement = profiles->GetProfileByName(name.c_str());
        if (!replacement)
            replacement = profiles->GetProfileByNo(0);
        if (replacement) {
            profiles->ActivateProfile(replacement);
            IQVD_String sid;
            replacement->GetSID(sid);
            mSettings->setValue(QStringLiteral("DefaultProfile"), QString(sid.c_str()));
            mSettings->synchronize();
        }
    }
    // No replacement is looked for here: the persistent profile is simply switched off.
    if (mSettings->boolean(QStringLiteral("PersistentProfileEnable"))
        && profiles->GetProfileBySID(mSettings->string(QStringLiteral("PersistentProfile"))) == context) {
        mSettings->setValue(QStringLiteral("PersistentProfileEnable"), false);
        mSettings->synchronize();
    }
    // The lock ends when the active profile is reported as added, or when it no longer asks to be
    // locked.
    if (!mLockedProcess.isEmpty() && context && context == active
        && (id == NOTIFY_PROFILE_ADDED || !static_cast<IQVD_Profile*>(context)->GetProcessLocked()))
        unlockProfile();
    if (mMainWindowController)
        mMainWindowController->refreshProfileDictionary();
}

void ZKAppController::activateNextProfile(ZKHotKeyHandler* sender)
{
    (void)sender;
    // The switch itself is announced only after the front program has been
    // asked of the X server, which a busy machine may take long to answer:
    // a P-key pressed meanwhile must wait for the main thread and play in the
    // profile switched to, not start the old one's macro on its device's
    // thread only for the switch to cut it off before it has typed anything.
    mSingletons->playback->DisarmPresses();
    profileManager()->ActivateNextProfile();
    sendActivateForApplication(foregroundApplication());
}

QString ZKAppController::foregroundApplication()
{
    // The controller's own watcher answers: a connection made once for the
    // whole program and kept past every controller would stay with the
    // display it first found, or with none if none answered then.
    return mForeground ? mForeground->currentSignature() : QString();
}

// ------------------------------------------------------ session and machine

void ZKAppController::sessionDidBecomeActive()
{
    // The devices are opened first, since the assignments are then downloaded to them. The last
    // program noted is used for the activation, so its profile returns with the session.
    mDeviceMgr->OpenDevice();
    if (IQVD_Profile* active = profileManager()->GetActiveProfile())
        active->DownloadAssignments();
    sendActivateForApplication(mCurrentSignature);
}

void ZKAppController::sessionDidResignActive()
{
    // A recording cannot go on without its devices. The LED is put out while they are still open.
    if (mQuickMacroRecorder->IsRecording()) {
        mQuickMacroRecorder->AbortRecording();
        mQMLEDEnabled = false;
        quickMacroLEDChanged();
    }
    mDeviceMgr->CloseDevice();
}

void ZKAppController::machineDidWake()
{
    // Sends the gameboard family the colour of its current shift state again after sleep.
    resetBacklightColor();
}

// ------------------------------------------------------------------ timers

void ZKAppController::restartAutoSaveTimer()
{
    const double value = mSettings->real(QStringLiteral("AutoFlashIntervalMin"));
    // Whole minutes from 15 up to a year: 20.7 gives 20, while 3, 15 and NaN all give 15.
    const double minutes = std::isfinite(value) && value > kAutoSaveMinimumMinutes
                               ? std::min(std::trunc(value), 60.0 * 24 * 365)
                               : double(kAutoSaveMinimumMinutes);
    // Every preference change comes through here; restarting an unchanged timer would put off the
    // next save each time.
    if (minutes == mAutoSaveTimeInterval && mAutoSaveTimer)
        return;
    mAutoSaveTimeInterval = minutes;
    // 20 minutes are 1200000 ms. The year's 31536000000 ms would not fit in 32 bits, hence the
    // 64-bit cast.
    mAutoSaveTimer = mTimers->scheduleRepeating(
        std::chrono::milliseconds(static_cast<std::int64_t>(minutes * 60'000)), [this] { autoSaveTimerFired(); });
}

void ZKAppController::autoSaveTimerFired()
{
    mSingletons->profilesToGo->CommitAllDevices(false);
}

bool ZKAppController::ParseDeviceProfiles(void* deviceHandle, IQVD_ProfileContainer& into)
{
    return mSingletons->profilesToGo->ParseDeviceProfiles(deviceHandle, into);
}

void ZKAppController::lcdUpdate()
{
    // Both the steady and the fast timer end here. This only announces the tick, while updateLCD
    // calls the two outputs directly.
    SendNotification(NOTIFY_LCD_TICK, nullptr);
}

void ZKAppController::lcdIdleChange()
{
    // Either page keeps the fast timer going: when the profiler page goes while the script page is
    // up, nothing stops.
    const bool showing = mIsProfilerLCDShowing || mIsScriptingLCDShowing;
    if (!mLCDTimer && showing)
        mLCDTimer = mTimers->scheduleRepeating(kFastLCDInterval, [this] { lcdUpdate(); });
    else if (mLCDTimer && !showing)
        invalidateUpdateTimer();
}

void ZKAppController::invalidateUpdateTimer()
{
    // One last update before the timer goes, so that the displays do not stay at an old picture.
    updateLCD();
    mLCDTimer.reset();
}

void ZKAppController::updateLCD()
{
    if (mLCDOutput)
        mLCDOutput->OnLCDUpdate();
    if (mScriptLCD)
        mScriptLCD->OnLCDUpdate();
}

bool ZKAppController::IsLCDDeviceAvailable() const
{
    return mLCDOutput && mLCDOutput->HasLCDAttached();
}

std::uint32_t ZKAppController::currentDevice()
{
    // 0 stands for no device, which familyOfDevice and the shift-state switch both allow for.
    return mMainWindowController ? mMainWindowController->currentDevice() : 0;
}

void ZKAppController::updateScriptEditor()
{
    if (mMainWindowController)
        mMainWindowController->sendProfileToScriptEditor();
}

// Turns one axis of the stick, 0 to 255 with its centre at 128, into pixels for one step. The gain
// grows with the deflection in four bands, and up to 10 from the centre nothing moves. At 100
// percent 218 gives 90 * 0.09 = 8.1, so 8, and 0 gives -128 * 0.12 = -15.36, so -15.
int ZKAppController::stickStep(int value, int speedPercent)
{
    const int deflection = value - 128;
    const int sign = deflection < 0 ? -1 : 1;
    const int amount = std::abs(deflection);
    double gain = 0.0;
    if (amount >= 101)
        gain = 0.12;
    else if (amount >= 61)
        gain = 0.09;
    else if (amount >= 31)
        gain = 0.05;
    else if (amount >= 11)
        gain = 0.02;
    // Truncation towards zero treats both directions alike. It also widens the dead zone: a
    // deflection of 30 gives 0.6 and so 0 at 100 percent, but 1.2 and so 1 at 200 percent.
    return static_cast<int>(std::trunc(sign * amount * (speedPercent / 100.0) * gain));
}

QPoint ZKAppController::stickTarget(QPoint from, int x, int y, int speedPercent, QSize display)
{
    // Keeps the target on the display: on a width of 1920, 1915 plus 15 is held at 1919. The inner
    // maximum keeps the upper bound from falling below the lower one, which std::clamp does not
    // allow.
    const auto hold = [](int value, int size) { return std::clamp(value, 0, std::max(0, size - 1)); };
    return {hold(from.x() + stickStep(x, speedPercent), display.width()),
            hold(from.y() + stickStep(y, speedPercent), display.height())};
}

void ZKAppController::moveMouse(std::uint32_t stickWord)
{
    mTimerValue = true;
    // The second-lowest byte is x and the lowest y: 0xE480 means x 228 and y 128, a push along x
    // alone.
    const int x = static_cast<int>((stickWord >> 8) & 0xFF);
    const int y = static_cast<int>(stickWord & 0xFF);
    mouseStep(x, y);
    // Kept for mouse, which repeats this position at each tick, so the pointer goes on moving
    // while the stick is held still.
    m_Last_x = x;
    m_Last_y = y;
}

void ZKAppController::mouse()
{
    mouseStep(m_Last_x, m_Last_y);
}

void ZKAppController::mouseStep(int x, int y)
{
    // Held to 0 to 10000 percent while still 64 bits wide, so the narrowing to int cannot change
    // it. At 0 the pointer does not move.
    const int speed = mSettings->hasUserValue(QStringLiteral("MouseSpeed"))
                          ? static_cast<int>(std::clamp<qint64>(mSettings->integer(QStringLiteral("MouseSpeed")), 0, 10'000))
                          : 100;
    // A stick near its centre ends here, before the desktop is asked for anything.
    if (stickStep(x, speed) == 0 && stickStep(y, speed) == 0)
        return;
    // The shared pointer is held locally, so the poster lives until the move is posted even if
    // playback lets go of it.
    const std::shared_ptr<platform::input::EventPoster> poster = PlaybackServices::DesktopPoster();
    if (!poster)
        return;
    const std::optional<QPoint> from = poster->pointerPosition();
    if (!from)
        return;
    QSize display;
    if (mEnvironment.displaySize)
        display = mEnvironment.displaySize();
    else if (const QScreen* screen = QGuiApplication::primaryScreen())
        display = screen->geometry().size();
    // The step is relative, but the pointer is placed absolutely, which is why its position had to
    // be read first.
    poster->movePointerTo(stickTarget(*from, x, y, speed, display));
}

IQVD_ProfileMgr* ZKAppController::profileManager() const
{
    // Usable only after createSingletons and until the destructor drops the singletons;
    // mSingletons is not tested here.
    return mSingletons->profileManager.get();
}
