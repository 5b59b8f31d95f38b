#pragma once

#include "DeviceInterfaces.h"

#include "platform/LoginItems.h"
#include "platform/UserDefaults.h"

#include <QDBusConnection>
#include <QObject>
#include <QPoint>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class AgentClock;
class AgentWelcomeWindow;
class BaloonWindow;
class CustomizedBtn;
class QUrl;
class QVDEDMWrapper;

namespace platform {
class DesktopNotice;
}

// Where the agent finds the suite, and how it was started.
struct QVDDevAgentEnvironment {
    QString programFolder;  // Vistrel and the profiler
    QString appletFolder;   // the applets, colour-only ones in "Color Only/"
    QString dataFolder;     // share/<suite>: the agent's data and the help pages
    QString agentProgram;   // this program, for its login entry
    bool startedAtLogin = false;
    QDBusConnection bus = QDBusConnection::sessionBus();
    AgentClock* clock = nullptr;  // null: the system clock
    // Makes the monitor of the devices in the table, not yet started.
    std::function<std::unique_ptr<DeviceManager>(const ModelTable&)> makeMonitor;

    // The installed places, `arguments` as the program was started.
    static QVDDevAgentEnvironment installed(const QStringList& arguments);
};

// The device agent: when an LCD device arrives it makes sure Vistrel and
// the applets run; when a P-key device arrives after an installation, the
// profiler. It keeps the suite's login entries and greets the user once
// after an installation with a balloon and a welcome window.
//
// Everything runs on the main thread; the first-run state is two settings
// of the user's, true until done.
class QVDDevAgentController : public QObject {
public:
    static inline const QString kBundleIdentifier = QStringLiteral("com.quorvant.QVDDevAgent");
    static inline const QString kVistrelLoginId = QStringLiteral("com.quorvant.Vistrel");
    static inline const QString kProfilerLoginId = QStringLiteral("com.quorvant.HalvexZentrik");
    static inline const QString kVistrelBusName = QStringLiteral("com.quorvant.Vistrel");
    static constexpr const char* kLoginItemArgument = "--login-item";
    // The welcome is still to come (the first LCD device, or the profiler
    // started from the welcome window, ends it).
    static inline const QString kWelcomePendingKey = QStringLiteral("FirstRunWelcomePending");
    // The profiler is still to start for the first P-key device.
    static inline const QString kPKeyLaunchPendingKey = QStringLiteral("FirstPKeyLaunchPending");
    static constexpr int kAppletSpacingMs = 2000;
    static constexpr int kBalloonDelayMs = 3000;
    // A Vistrel just started has this long to claim its bus name before
    // another arrival may start it again.
    static constexpr int kVistrelPatienceMs = 10'000;

    explicit QVDDevAgentController(QVDDevAgentEnvironment environment);
    ~QVDDevAgentController() override;

    // Start-up, in this order.
    void init();
    void awakeFromNib();
    void applicationWillFinishLaunching();

    // Another start of the agent asked for the running one.
    bool applicationShouldHandleReopen();
    void applicationShouldTerminate();

    // The arrivals, on the main thread.
    void lcdDeviceArrived(bool colour);
    void pKeyDeviceArrived();

    void shoot();
    void newDeviceConnected();
    void PKeyDeviceConnected();
    void deviceAddedNotification();
    void go(CustomizedBtn* sender);
    void windowWillClose();

    bool addQVDDevAgent();
    bool addLcdToLoginItems();
    bool addProfilerToLoginItems();
    bool removeVistrelToLoginItems();
    bool removeProfilerToLoginItems();

    BaloonWindow* balloon() const { return mAlertWindow.get(); }
    AgentWelcomeWindow* welcomeWindow() const { return mMainWindow.get(); }
    platform::UserDefaults& defaults() { return mDefaults; }
    bool shouldLaunch() const { return mShouldLaunch; }
    QVDEDMWrapper* wrapper() const { return mEDMWrapper.get(); }

    // The applets of `folder` in folder order: its executables, and those
    // of its sub-folders too when `recursive`. Folders that others may
    // write to are passed over.
    static QStringList GetFilesAtPath(const QString& folder, bool recursive);

    QString profilerPath() const;   // from "Url.plist"
    QString webAddress() const;     // from "Url.plist"

private:
    AgentClock& clock() const;
    bool welcomePending() const;
    void setFirstRunSetting(const QString& key, bool pending);
    bool isVistrelRunning() const;
    void launchVistrelUnlessRunning();
    void launchAppletsOnce(bool colour);
    void launchAppletUnlessRunning(const QString& path);
    bool launch(const QString& program, const char* what) const;
    // Opens a page in the desktop's browser; when it is missing or nothing
    // opens it, a message over the welcome window says so.
    void openPage(const QUrl& page);
    void clearTutorialVideoFlags() const;
    // The balloon is a desktop notice, or the agent's own window where no
    // notification server takes it.
    void showBalloon(const QString& title, const QString& text, const QString& tip);
    void showBalloonWindow(const QString& title, const QString& text, const QString& tip);
    void withdrawBalloon();
    bool balloonShown() const;
    QVariantMap urlSettings() const;

    QVDDevAgentEnvironment mEnvironment;
    platform::UserDefaults mDefaults;
    platform::LoginItems mLoginItems;
    std::unique_ptr<BaloonWindow> mAlertWindow;
    std::unique_ptr<AgentWelcomeWindow> mMainWindow;
    std::unique_ptr<platform::DesktopNotice> mNotice;
    bool mNoticeUp = false;
    // Counts withdrawals, so that a late fallback of a withdrawn notice
    // shows nothing.
    int mBalloonWithdrawals = 0;
    QString mBalloonTitle;
    QString mBalloonText;
    QString mBalloonTip;
    bool mShouldLaunch = false;
    bool mFirstWindowLaunched = false;
    bool mPKeyDeviceConnected = false;
    bool mVistrelStarting = false;
    std::unique_ptr<QVDEDMWrapper> mEDMWrapper;
    QPoint mAlertWindowOrigin;
};
