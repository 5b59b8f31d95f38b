/*
 * Turns device arrivals and the user's clicks into program launches, login entries and a one-time
 * greeting. init() makes the monitor's wrapper and, while the welcome is pending, resets the login
 * entries; awakeFromNib() builds the windows, and applicationWillFinishLaunching() schedules the
 * balloon. An LCD arrival starts Vistrel, opens the pending welcome window and queues the applets;
 * a P-key arrival may start the profiler and takes the balloon down. Two saved settings carry the
 * first-run state between runs, while mShouldLaunch, mFirstWindowLaunched and mPKeyDeviceConnected
 * steer the balloon and the profiler within one run.
 */
#include "QVDDevAgentController.h"

#include "AgentClock.h"
#include "AgentDevices.h"
#include "AgentWelcomeWindow.h"
#include "BaloonWindow.h"
#include "QVDEDMWrapper.h"

#include "platform/FileTrust.h"
#include "platform/Places.h"
#include "platform/PropertyList.h"
#include "platform/StringTable.h"
#include "platform/desktop/ApplicationTerminationWatcher.h"
#include "platform/desktop/DesktopNotice.h"
#include "platform/desktop/DesktopOpener.h"

#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QApplication>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QUrl>

Q_LOGGING_CATEGORY(lcAgent, "suite.agent")

namespace {

const QString kProgramName = QStringLiteral("QVDDevAgent");
const QString kProfilerBundleIdentifier = QStringLiteral("com.quorvant.HalvexZentrik");
const QString kProfilerProgram = QStringLiteral("HalvexZentrik");

QString agentData(const QString& dataFolder, const QString& name)
{
    return dataFolder + QLatin1Char('/') + kProgramName + QLatin1Char('/') + name;
}

} // namespace

// Leaves the clock null and makeMonitor empty. The caller has to supply makeMonitor, as init()
// creates no wrapper without it and launchAppletsOnce() then does nothing.
QVDDevAgentEnvironment QVDDevAgentEnvironment::installed(const QStringList& arguments)
{
    QVDDevAgentEnvironment environment;
    environment.programFolder = platform::Places::programFolder();
    environment.appletFolder = platform::Places::appletFolder();
    environment.dataFolder = platform::Places::installedDataFolder();
    environment.agentProgram = platform::Places::executablePath();
    environment.startedAtLogin = arguments.contains(QLatin1String(QVDDevAgentController::kLoginItemArgument));
    return environment;
}

QVDDevAgentController::QVDDevAgentController(QVDDevAgentEnvironment environment)
    : mEnvironment(std::move(environment)), mDefaults(kBundleIdentifier)
{
    // Both steps count as pending until a stored value says otherwise, so a user without saved
    // settings gets the full first run.
    mDefaults.registerDefaults({{kWelcomePendingKey, true}, {kPKeyLaunchPendingKey, true}});
}

QVDDevAgentController::~QVDDevAgentController()
{
    // The monitor stops before the windows go.
    mEDMWrapper.reset();
}

AgentClock& QVDDevAgentController::clock() const
{
    // A clock from the environment is not owned here and must outlive the controller.
    return mEnvironment.clock ? *mEnvironment.clock : AgentClock::system();
}

// ---- start-up ---------------------------------------------------------------

void QVDDevAgentController::init()
{
    if (mEnvironment.makeMonitor)
        mEDMWrapper = std::make_unique<QVDEDMWrapper>(this, mEnvironment.makeMonitor(AgentModelTable()));
    // After an installation only the agent starts at login, until a device
    // is seen.
    if (welcomePending()) {
        addQVDDevAgent();
        // Arrivals bring these entries back: newDeviceConnected() adds both, PKeyDeviceConnected()
        // the profiler's alone.
        removeVistrelToLoginItems();
        removeProfilerToLoginItems();
    }
    // A cleared setting means that an earlier run already dealt with the first P-key device, so
    // this run starts as if one were connected and shoot() and applicationShouldHandleReopen()
    // show no balloon.
    mPKeyDeviceConnected = !mDefaults.boolean(kPKeyLaunchPendingKey);
}

// Until this has run, showBalloon() returns at once and deviceAddedNotification() leaves the
// welcome pending, because the notice and the windows do not exist yet.
void QVDDevAgentController::awakeFromNib()
{
    const platform::StringTable strings = platform::StringTable::load(kProgramName);
    const auto text = [strings](const QString& key) { return strings.lookup(key, QString()); };
    mBalloonTitle = text(QStringLiteral("QVD_Systray_Title"));
    mBalloonText = text(QStringLiteral("QVD_Systray_Text"));
    mBalloonTip = text(QStringLiteral("QVD_Systray_Tolltip"));
    const QString data = mEnvironment.dataFolder;
    mAlertWindow = std::make_unique<BaloonWindow>(QPixmap(agentData(data, QStringLiteral("Orvella.png"))));
    mAlertWindow->setTexts(mBalloonTitle, mBalloonText, QString());
    const CustomizedBtn::Pictures pictures {QPixmap(agentData(data, QStringLiteral("button_large_normal.png"))),
                                            QPixmap(agentData(data, QStringLiteral("button_large_over.png"))),
                                            QPixmap(agentData(data, QStringLiteral("button_large_pressed.png")))};
    mMainWindow = std::make_unique<AgentWelcomeWindow>(text, pictures);
    mMainWindow->setGo([this](CustomizedBtn* sender) { go(sender); });
    mMainWindow->setWillClose([this] { windowWillClose(); });
    mNotice = std::make_unique<platform::DesktopNotice>(kProgramName, mEnvironment.bus);
    // These resets are why applicationWillFinishLaunching() has to come later: it raises
    // mShouldLaunch, which would be lost here.
    mShouldLaunch = false;
    mFirstWindowLaunched = false;
    const QScreen* screen = QGuiApplication::primaryScreen();
    // The place is worked out once and kept. Without a primary screen the assumed 1280 by 1024
    // frame puts the balloon at 970, 864.
    mAlertWindowOrigin = BaloonWindow::originOnScreen(screen ? screen->geometry() : QRect(0, 0, 1280, 1024));
}

void QVDDevAgentController::applicationWillFinishLaunching()
{
    if (!welcomePending())
        return;
    clearTutorialVideoFlags();
    // From here on, closing the welcome window starts the profiler.
    mShouldLaunch = true;
    clock().after(kBalloonDelayMs, this, [this] { shoot(); });
}

void QVDDevAgentController::shoot()
{
    // A device that arrived during the delay has set one of these flags, and the invitation to
    // connect one is then out of place.
    if (mFirstWindowLaunched || mPKeyDeviceConnected)
        return;
    showBalloon(mBalloonTitle, mBalloonText, QString());
}

bool QVDDevAgentController::applicationShouldHandleReopen()
{
    // With the tip as the sole text, the desktop notice uses it as its title and the fallback
    // window shows just that label.
    if (!balloonShown() && !mFirstWindowLaunched && !mPKeyDeviceConnected)
        showBalloon(QString(), QString(), mBalloonTip);
    return true;
}

void QVDDevAgentController::applicationShouldTerminate()
{
    // Windows that close while the agent shuts down must not start the profiler through
    // windowWillClose().
    mShouldLaunch = false;
}

// ---- first-run state ----------------------------------------------------------

bool QVDDevAgentController::welcomePending() const
{
    return mDefaults.boolean(kWelcomePendingKey);
}

void QVDDevAgentController::setFirstRunSetting(const QString& key, bool pending)
{
    mDefaults.setValue(key, pending);
    // A failed save is logged and the run goes on; the next start may then find the step still
    // pending.
    if (!mDefaults.synchronize())
        qCWarning(lcAgent, "cannot save the agent's settings");
}

void QVDDevAgentController::clearTutorialVideoFlags() const
{
    platform::UserDefaults profiler(kProfilerBundleIdentifier);
    // A user without a profiler settings file has no flags to clear, and none is created for it.
    if (profiler.filePath().isEmpty() || !QFileInfo::exists(profiler.filePath()))
        return;
    for (const char* key : {"FlashVideoAutoLaunchedLark", "FlashVideoAutoLaunchedVireo", "FlashVideoAutoLaunchedTern",
                            "FlashVideoAutoLaunchedFinch"})
        profiler.remove(QLatin1String(key));
    profiler.synchronize();
}

// ---- arrivals -------------------------------------------------------------------

void QVDDevAgentController::lcdDeviceArrived(bool colour)
{
    launchVistrelUnlessRunning();
    // With the check marked as done, a P-key device that comes after an LCD device does not start
    // the profiler in pKeyDeviceArrived().
    if (mEDMWrapper)
        mEDMWrapper->pKeyCheckDone = true;
    newDeviceConnected();
    launchAppletsOnce(colour);
}

void QVDDevAgentController::pKeyDeviceArrived()
{
    // Only a start at login launches the profiler: someone who started the
    // agent by hand is already at the desk.
    if (mEnvironment.startedAtLogin && mEDMWrapper && !mEDMWrapper->pKeyCheckDone) {
        // Marked before the settings are read, so the first P-key arrival settles the matter even
        // when nothing is launched.
        mEDMWrapper->pKeyCheckDone = true;
        if (welcomePending() && mDefaults.boolean(kPKeyLaunchPendingKey)) {
            launch(mEnvironment.programFolder + QLatin1Char('/') + kProfilerProgram, "the profiler");
            // Cleared whatever launch() returned, so there is one attempt. The welcome stays
            // pending, since a P-key device does not open the welcome window.
            setFirstRunSetting(kPKeyLaunchPendingKey, false);
        }
    }
    // Runs for every P-key arrival, also when the agent was started by hand.
    PKeyDeviceConnected();
}

void QVDDevAgentController::newDeviceConnected()
{
    addProfilerToLoginItems();
    addLcdToLoginItems();
    deviceAddedNotification();
}

void QVDDevAgentController::PKeyDeviceConnected()
{
    addProfilerToLoginItems();
    // Set before the balloon goes, and it also stops a shoot() that is still waiting on the clock.
    mPKeyDeviceConnected = true;
    withdrawBalloon();
}

void QVDDevAgentController::deviceAddedNotification()
{
    if (!welcomePending() || mFirstWindowLaunched || !mMainWindow)
        return;
    withdrawBalloon();
    // Saved before the window appears, so neither a later arrival nor the next start greets the
    // user again.
    setFirstRunSetting(kWelcomePendingKey, false);
    mFirstWindowLaunched = true;
    mMainWindow->show();
    // Centred by the outer frame, so the title bar counts too. Without a primary screen the window
    // stays where the desktop put it.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = mMainWindow->frameGeometry();
        frame.moveCenter(screen->geometry().center());
        mMainWindow->move(frame.topLeft());
    }
    mMainWindow->raise();
    mMainWindow->activateWindow();
}

bool QVDDevAgentController::isVistrelRunning() const
{
    // Without a session bus Vistrel counts as not running, so an arrival still tries to start it.
    const QDBusConnectionInterface* bus = mEnvironment.bus.isConnected() ? mEnvironment.bus.interface() : nullptr;
    return bus && bus->isServiceRegistered(kVistrelBusName).value();
}

void QVDDevAgentController::launchVistrelUnlessRunning()
{
    // A second arrival right after the first finds Vistrel still starting.
    if (mVistrelStarting || isVistrelRunning())
        return;
    if (!launch(mEnvironment.programFolder + QStringLiteral("/Vistrel"), "Vistrel"))
        return;
    // Set after a successful start only; after a failed one the next arrival may try again at
    // once.
    mVistrelStarting = true;
    // With a start at 0 s, an arrival at 3 s is ignored, while one at 12 s goes by the bus name
    // again.
    clock().after(kVistrelPatienceMs, this, [this] { mVistrelStarting = false; });
}

void QVDDevAgentController::launchAppletsOnce(bool colour)
{
    if (!mEDMWrapper || mEDMWrapper->appletsLaunched)
        return;
    // Raised before anything is queued, so arrivals during the staggered start do not queue the
    // applets a second time.
    mEDMWrapper->appletsLaunched = true;
    // Three applets start after 2000, 4000 and 6000 ms, in the order of this list. Each timer
    // holds its own copy of the path, as the list is gone by then.
    const QStringList applets = GetFilesAtPath(mEnvironment.appletFolder, colour);
    // One applet every two seconds, from the main loop, which meanwhile goes
    // on handling arrivals.
    for (qsizetype index = 0; index < applets.size(); ++index)
        clock().after(static_cast<int>(index + 1) * kAppletSpacingMs, this,
                      [this, path = applets[index]] { launchAppletUnlessRunning(path); });
}

void QVDDevAgentController::launchAppletUnlessRunning(const QString& path)
{
    // The canonical path resolves symbolic links, so it can be compared with running programs, and
    // is empty if the file has gone since it was listed. The check happens when the timer fires,
    // not when it is set, so an applet started meanwhile is not doubled.
    const QString program = QFileInfo(path).canonicalFilePath();
    if (program.isEmpty() || !platform::ApplicationTerminationWatcher::processesRunning(program).empty())
        return;
    launch(path, "an applet");
}

bool QVDDevAgentController::launch(const QString& program, const char* what) const
{
    // All program starts of this class pass through here. A failure is logged;
    // launchVistrelUnlessRunning() is the one caller that acts on the result.
    if (!platform::startTrustedExecutable(program)) {
        qCWarning(lcAgent, "cannot start %s, %s", what, qPrintable(program));
        return false;
    }
    qCInfo(lcAgent, "started %s", qPrintable(program));
    return true;
}

QStringList QVDDevAgentController::GetFilesAtPath(const QString& folder, bool recursive)
{
    QStringList files;
    // The recursion repeats this test for each sub-folder, so one that fails it drops out with
    // everything below it while its siblings stay.
    if (!platform::isTrustedFolder(folder))
        return files;
    // Files of a sub-folder come where its name sorts: "Alpha", "Color Only/Beta" and "Gamma" keep
    // that order when recursive, and without recursion "Alpha" and "Gamma" remain.
    const QDir directory(folder);
    for (const QFileInfo& entry :
         directory.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name)) {
        if (entry.isDir()) {
            if (recursive)
                files += GetFilesAtPath(entry.absoluteFilePath(), true);
        } else if (entry.isFile() && entry.isExecutable()) {
            files.append(entry.absoluteFilePath());
        }
    }
    return files;
}

// ---- the welcome window ------------------------------------------------------------

void QVDDevAgentController::go(CustomizedBtn* sender)
{
    if (!sender)
        return;
    const QString data = mEnvironment.dataFolder;
    switch (sender->tag()) {
    case AgentWelcomeWindow::kViewWebPage:
        openPage(QUrl(webAddress()));
        break;
    case AgentWelcomeWindow::kProfilerGuide:
        // The profiler's help that the build installs: its getting-started
        // page tells how profiles give the P-keys their macros.
        openPage(QUrl::fromLocalFile(data + QLatin1Char('/') + kProfilerProgram
                                     + QStringLiteral("/Help Files/html_kbdonly/tutorials.html")));
        break;
    case AgentWelcomeWindow::kLCDGuide:
        openPage(QUrl::fromLocalFile(data + QStringLiteral("/VistrelPane/LCDHelp/User Guide.html")));
        break;
    case AgentWelcomeWindow::kLaunchProfiler:
        launch(profilerPath(), "the profiler");
        setFirstRunSetting(kWelcomePendingKey, false);
        // The profiler was just asked for, so closing the window afterwards must not start it a
        // second time.
        mShouldLaunch = false;
        break;
    default:
        break;
    }
}

void QVDDevAgentController::openPage(const QUrl& page)
{
    // The opener may answer after the window is gone; the guarded pointer is null then, and the
    // message appears without a parent.
    QPointer<QWidget> over = mMainWindow.get();
    const auto tell = [over, page](const QString& why) {
        qCWarning(lcAgent, "cannot open %s: %s", qPrintable(page.toString()), qPrintable(why));
        auto* box = new QMessageBox(QMessageBox::Warning, QObject::tr("The page could not be opened"),
                                    why + QLatin1Char('.'), QMessageBox::Ok, over);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(over ? Qt::WindowModal : Qt::ApplicationModal);
        // open() returns at once, so arrivals are still handled while the message is up, and the
        // box deletes itself when closed.
        box->open();
    };
    // Checked first for local pages, so a missing help file gets its own message instead of being
    // blamed on the browser.
    if (page.isLocalFile() && !QFileInfo(page.toLocalFile()).isFile()) {
        tell(QObject::tr("The page %1 is not installed").arg(page.toLocalFile()));
        return;
    }
    // The callback captures copies of the page and the guarded pointer rather than the controller,
    // so it does not depend on the controller still being there.
    platform::DesktopOpener::shared().openUrlAndTell(page, qApp, [tell](bool opened) {
        if (!opened)
            tell(QObject::tr("No program to open web pages is set up"));
    });
}

void QVDDevAgentController::windowWillClose()
{
    // Holds from a start with a pending welcome until the launch button or
    // applicationShouldTerminate() clears it.
    if (mShouldLaunch)
        launch(profilerPath(), "the profiler");
}

QVariantMap QVDDevAgentController::urlSettings() const
{
    // Read anew on each call. A file that yields no value gives an empty map, and the two callers
    // below then get empty strings.
    return platform::PropertyList::readFile(agentData(mEnvironment.dataFolder, QStringLiteral("Url.plist")))
        .value_or(QVariant())
        .toMap();
}

QString QVDDevAgentController::profilerPath() const
{
    const QString relative = urlSettings().value(QStringLiteral("PROFILER_PATH")).toString();
    // The entry must begin with a slash, as it is appended straight to the program folder;
    // anything else, a missing entry included, gives an empty path.
    if (!relative.startsWith(QLatin1Char('/')))
        return QString();
    // With the program folder "/opt/suite/bin", an entry "/../lib/tool" becomes
    // "/opt/suite/lib/tool".
    return QDir::cleanPath(mEnvironment.programFolder + relative);
}

QString QVDDevAgentController::webAddress() const
{
    return urlSettings().value(QStringLiteral("LINK")).toString();
}

// ---- login items -----------------------------------------------------------------

bool QVDDevAgentController::addQVDDevAgent()
{
    // The argument comes back at the next login, where installed() turns it into startedAtLogin,
    // the condition for launching the profiler on a P-key arrival.
    return mLoginItems.add({kBundleIdentifier, QStringLiteral("Quorvant device agent"), mEnvironment.agentProgram,
                            {QLatin1String(kLoginItemArgument)}});
}

bool QVDDevAgentController::addLcdToLoginItems()
{
    return mLoginItems.add(
        {kVistrelLoginId, QStringLiteral("Vistrel"), mEnvironment.programFolder + QStringLiteral("/Vistrel"), {}});
}

bool QVDDevAgentController::addProfilerToLoginItems()
{
    return mLoginItems.add(
        {kProfilerLoginId, QStringLiteral("Halvex Zentrik"), profilerPath(), {QLatin1String(kLoginItemArgument)}});
}

bool QVDDevAgentController::removeVistrelToLoginItems()
{
    return mLoginItems.remove(kVistrelLoginId);
}

bool QVDDevAgentController::removeProfilerToLoginItems()
{
    return mLoginItems.remove(kProfilerLoginId);
}

// ---- the balloon -------------------------------------------------------------------

void QVDDevAgentController::showBalloon(const QString& title, const QString& text, const QString& tip)
{
    if (!mNotice)
        return;
    // Set before show(), so that a fallback called from inside it can clear the flag without being
    // overruled afterwards.
    mNoticeUp = true;
    const QString icon = agentData(mEnvironment.dataFolder, QStringLiteral("Orvella.png"));
    // It stays until the user closes it or the agent withdraws it.
    mNotice->show(title.isEmpty() ? tip : title, text, icon, 0,
                  [this, title, text, tip, withdrawals = mBalloonWithdrawals] {
                      // For example, a notice shown at count 0 and withdrawn by an arrival, which
                      // makes the count 1, no longer matches when its fallback runs.
                      if (withdrawals != mBalloonWithdrawals)
                          return;
                      mNoticeUp = false;
                      showBalloonWindow(title, text, tip);
                  });
}

void QVDDevAgentController::showBalloonWindow(const QString& title, const QString& text, const QString& tip)
{
    // Unlike the notice, the window has a separate label for the tip.
    mAlertWindow->setTexts(title, text, tip);
    mAlertWindow->move(mAlertWindowOrigin);
    mAlertWindow->show();
    mAlertWindow->raise();
}

void QVDDevAgentController::withdrawBalloon()
{
    // Counted up even when nothing is showing, and before withdraw(), so a fallback triggered by
    // the withdrawal itself already sees the new count.
    ++mBalloonWithdrawals;
    if (mNoticeUp && mNotice)
        mNotice->withdraw();
    mNoticeUp = false;
    if (mAlertWindow && mAlertWindow->isVisible())
        mAlertWindow->hide();
}

bool QVDDevAgentController::balloonShown() const
{
    // Either form counts as shown, which keeps a repeated start of the agent from putting up a
    // second balloon.
    return mNoticeUp || (mAlertWindow && mAlertWindow->isVisible());
}
