#pragma once

#include "Model/Interface/GameKeyTypes.h"
#include "Model/Interface/IQVD_Object.h"
#include "Model/Interface/ZKCocoaNotifListener.h"
#include "ProfileMgr/IQVD_ProfileMgrHost.h"
#include "Scripting/CLuaState.h"
#include "Utilities/ZKHotKeyHandler.h"
#include "ViewControllers/ZKTimers.h"

#include <QObject>
#include <QPoint>
#include <QSize>
#include <QString>
#include <QStringList>

#include <array>
#include <chrono>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>

class AEController;
class ZKAppController;
class IQVD_Assignment;
class IQVD_GameKey;
class IQVD_Profile;
class CProfileSelectorLCD;
class CQVDCoreLCD;
class CQVD_DeviceMgr;
class CQuickMacroRecorder;
class CScriptLCD;
class DistributedNotificationCenter;
class ForegroundActivation;
class IQVD_ProfileMgr;
class ZKMainWindowController;
class ZKPreferenceController;
struct ZKModelSingletons;

namespace platform {
class ApplicationTerminationWatcher;
class SessionEvents;
class SingleInstance;
class UserDefaults;
} // namespace platform

// A backlight colour, each component 0.0 to 1.0.
struct ZKColor
{
    double red = 1.0;
    double green = 1.0;
    double blue = 1.0;
    bool operator==(const ZKColor&) const = default;
};

// What the program around the controller decides; tests give their own.
struct ZKAppEnvironment
{
    // The device plug-ins' folder; empty: the installation's.
    QString pluginFolder;
    // Bundle identifier of the settings; empty: the profiler's.
    QString bundleIdentifier;
    // Bus name and lock of the single instance; empty: the bundle identifier.
    QString instanceName;
    // The command line: a login start carries kLoginItemArgument.
    QStringList arguments;
    // Null: timers on the main thread's event loop.
    std::shared_ptr<ZKTimerSource> timers;
    // The main display's size in pixels; empty: the primary screen's.
    std::function<QSize()> displaySize;
    // Sleep, wake and the login session; null: logind's, on the system bus.
    platform::SessionEvents* sessionEvents = nullptr;
    // Makes the main window; empty: the null window.
    std::function<std::unique_ptr<ZKMainWindowController>(ZKAppController*)> makeMainWindow;
    // Makes the preferences window on first use; empty: no preferences.
    std::function<std::unique_ptr<ZKPreferenceController>(ZKAppController*)> makePreferences;
};

// The application delegate of Halvex Zentrik: brings the profiler up in its
// fixed order, one function per stage, and then turns device events into
// played macros, shift states, LED and backlight changes and quick macros,
// follows the application in front, drives the mouse from the gameboard's
// stick and keeps the autosave and LCD timers. Lives on the main thread.
class ZKAppController final : public IQVD_Object,
                              public ZKCocoaNotifListener,
                              public IQVD_ProfileMgrHost,
                              public ZKHotKeyHandlerDelegate,
                              public ILuaHost
{
public:
    // Marks the command line of a start at login (the autostart entry).
    static constexpr const char* kLoginItemArgument = "--login-item";
    // How often the fast LCD timer refreshes a page that is shown.
    static constexpr std::chrono::milliseconds kFastLCDInterval{25};

    explicit ZKAppController(ZKAppEnvironment environment = {});
    ~ZKAppController() override; // the teardown

    // --- start-up, in this order ---
    // Class initialisation: "MouseSpeed", the singletons, the defaults.
    void initialize();
    void createSingletons();
    void initializeUserDefaults();
    // Instance creation: the Lua engine, then the single-instance check.
    // False when another copy runs: it was asked to come forward and this
    // one must end (status 0) without going on.
    bool init();
    bool showLaunchedAppIfMultipleInstance();
    void awakeFromNib();
    void showMainWindow();
    void registerForNotifications();
    void applicationDidFinishLaunching();
    // --- termination ---
    void applicationWillTerminate();

    // --- notifications ---
    void notificationDidOccur(std::uint32_t id, IQVD_Object* sender, void* context) override;

    // --- menu commands ---
    // Makes the preferences window on first use and runs it.
    void showPreferencesPanel();
    ZKPreferenceController* preferenceController() const { return mPreferenceController.get(); }

    // --- accessors of the other parts ---
    ZKMainWindowController* mainWindowController() const { return mMainWindowController.get(); }
    QString currentSignature() override { return mCurrentSignature; }
    std::uint32_t currentDevice() override;
    void updateScriptEditor() override;
    bool ParseDeviceProfiles(void* deviceHandle, IQVD_ProfileContainer& into) override;
    bool shouldLaunchAssigment() const { return mShouldLaunchAssigment; }
    void setShouldLaunchAssigment(bool launch) { mShouldLaunchAssigment = launch; }
    void clearLockedProcess() { mLockedProcess.clear(); }
    void updateLCD();
    bool IsLCDDeviceAvailable() const;
    // Safe from any thread (the profile script asks from its own).
    GAMEKEY_SHIFTSTATE getCurrentShiftState(std::uint32_t device) override;
    GAMEKEY_SHIFTSTATE getCurrentShiftStateForAssignmentFamily(ASSIGNMENT_FAMILY family) const override;
    void setShiftState(GAMEKEY_SHIFTSTATE shiftState, ASSIGNMENT_FAMILY family);
    ZKColor shiftStateColorForShiftState(GAMEKEY_SHIFTSTATE shiftState, ASSIGNMENT_FAMILY family) const;
    void setShiftStateColor(const ZKColor& color, GAMEKEY_SHIFTSTATE shiftState, ASSIGNMENT_FAMILY family);
    void activateNextProfile(ZKHotKeyHandler* sender = nullptr) override;
    CQuickMacroRecorder* quickMacroRecorder() const { return mQuickMacroRecorder.get(); }
    ZKHotKeyHandler* hotKeyHandler() const { return mHotkeyHandler.get(); }
    bool getVistrelDidNotifyFlag() const { return mDidVistrelNotify; }
    void setVistrelDidNotifyFlag(bool flag) { mDidVistrelNotify = flag; }
    const QString& lockedProcess() const { return mLockedProcess; }
    platform::UserDefaults& userDefaults() { return *mSettings; }
    CQVD_DeviceMgr* deviceManager() const { return mDeviceMgr.get(); }
    CLuaState* luaState() const { return mLuaState.get(); }

    // --- session and machine (the login session and sleep) ---
    void sessionDidBecomeActive();
    void sessionDidResignActive();
    void machineDidWake();
    // The single instance: another copy asked for this one.
    void raiseForAnotherCopy();

    // The bytes a colour reaches the device as: exact white as 90, 255, 110,
    // anything else each component (held to 0.0 to 1.0) times 255.
    struct BacklightBytes
    {
        std::uint8_t red, green, blue;
        bool operator==(const BacklightBytes&) const = default;
    };
    static BacklightBytes backlightBytes(const ZKColor& color);
    // One stick-as-mouse step of one axis (0 to 255, rest at 128) at a speed
    // in percent: whole pixels, toward zero.
    static int stickStep(int value, int speedPercent);
    // A stick step from `from`, held to the display.
    static QPoint stickTarget(QPoint from, int x, int y, int speedPercent, QSize display);

private:
    // The device event handlers.
    void gameKeyDownOccurredForDevice(std::uint32_t device, GAMEKEY_CODE keyCode, std::uint32_t timeStamp);
    void gameKeyUpOccurredForDevice(std::uint32_t device, GAMEKEY_CODE keyCode, std::uint32_t timeStamp);
    void gameKeyShiftDownForDevice(std::uint32_t device, std::uint32_t shiftState);
    IQVD_Assignment* assignmentForKey(std::uint32_t device, GAMEKEY_CODE keyCode, IQVD_Profile*& profile,
                                      IQVD_GameKey*& key, ASSIGNMENT_FAMILY& family);
    // Tells the playback manager what each P-key would start now, so that a
    // device's input thread can start a press without the main thread.
    void armPresses();
    ASSIGNMENT_FAMILY familyOfDevice(std::uint32_t device);

    void initializeShiftStateColors();
    void resetBacklightColor();
    void applyColor(ASSIGNMENT_FAMILY family, const ZKColor& color);

    // Quick macro.
    void quickMacroRecordDown();
    void quickMacroLEDChanged();
    void quickMacroBlinkTimerFired();
    void invalidateQuickMacroBlinkTimer();
    void refreshQuickMacroDefaults();
    void saveQuickMacro();

    // Foreground application and the profile lock.
    void foregroundApplicationChanged(const QString* path);
    void applicationTerminatedInWorkspace(const QString& path);
    void unlockProfile();
    // The executable of the application in front; empty without one (or
    // before the watcher starts and after it ends).
    QString foregroundApplication();
    void profileBookkeeping(std::uint32_t id, void* context);

    // Timers.
    void autoSaveTimerFired();
    void restartAutoSaveTimer();
    void lcdUpdate();
    void lcdIdleChange();
    void invalidateUpdateTimer();
    void moveMouse(std::uint32_t stickWord);
    void mouse();
    void mouseStep(int x, int y);

    void vistrelDidLaunch();
    void sendActivateForApplication(const QString& path);
    IQVD_ProfileMgr* profileManager() const;
    QString firstRunMarkerPath() const;

    ZKAppEnvironment mEnvironment;
    std::shared_ptr<ZKTimerSource> mTimers;
    std::unique_ptr<platform::UserDefaults> mSettings;
    std::unique_ptr<ZKModelSingletons> mSingletons;

    // The fields of the application delegate.
    double mAutoSaveTimeInterval = 0.0;
    std::unique_ptr<ZKTimer> mAutoSaveTimer;
    std::unique_ptr<ZKMainWindowController> mMainWindowController;
    std::unique_ptr<ZKPreferenceController> mPreferenceController;
    std::unique_ptr<CQVD_DeviceMgr> mDeviceMgr;
    std::array<std::atomic<std::int32_t>, 5> mCurrentShiftState{};
    std::map<QString, std::shared_ptr<std::array<ZKColor, 3>>> mShiftStateColors;
    bool mQMLEDEnabled = false;
    std::unique_ptr<CQuickMacroRecorder> mQuickMacroRecorder;
    std::unique_ptr<ZKTimer> mQuickMacroBlinkTimer;
    QString mCurrentSignature;
    QString mLockedProcess;
    std::unique_ptr<ZKHotKeyHandler> mHotkeyHandler;
    std::unique_ptr<CQVDCoreLCD> mLCDOutput;
    std::unique_ptr<CScriptLCD> mScriptLCD;
    bool mIsProfilerLCDShowing = false;
    bool mIsScriptingLCDShowing = false;
    std::unique_ptr<ZKTimer> mLCDTimer;
    std::atomic<bool> mShouldLaunchAssigment{true};
    std::unique_ptr<CLuaState> mLuaState;
    bool mDidVistrelNotify = false;
    std::unique_ptr<CProfileSelectorLCD> mProfileSelectorLCD;
    int m_Last_x = 128;
    int m_Last_y = 128;
    std::unique_ptr<ZKTimer> mouseTimer;
    bool mTimerValue = false;

    // What stands in for the platform's facilities.
    std::unique_ptr<ZKTimer> mLCDTickTimer;
    std::unique_ptr<platform::SingleInstance> mSingleInstance;
    std::unique_ptr<ForegroundActivation> mForeground;
    std::unique_ptr<platform::ApplicationTerminationWatcher> mTerminationWatcher;
    std::unique_ptr<DistributedNotificationCenter> mDistributedCenter;
    std::unique_ptr<platform::SessionEvents> mOwnSessionEvents;
    std::unique_ptr<QObject> mSessionReceiver; // ends the session connections with the controller
    // The family of the device a quick macro records on, kept from its start
    // (the device may leave before MR ends it).
    ASSIGNMENT_FAMILY mQuickMacroFamily = QVDAF_NULL;
    bool mRegistered = false;
};
