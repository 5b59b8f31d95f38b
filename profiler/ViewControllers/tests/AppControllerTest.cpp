/*
 * Drives the application controller through the fixture's real devices, profiles and X server, and
 * checks what comes out: LED and backlight state in the plug-ins, keys and pointer positions on
 * the server, timers, notifications and stored settings. A typical test calls Start(), which
 * brings the controller up, pushes an input in through a plug-in, the poster, a session signal or
 * a notification, lets the main loop handle it and then reads the result. What shapes the start,
 * such as m_session, DISPLAY or the window flags, has to be set before Start() because the
 * environment is put together there. Time moves only when a test advances the fake timers. Two
 * tests at the top need no fixture and check pure value conversions.
 */
#include "AppControllerFixture.h"

#include "ActiveWindowSetter.h"

#include "ProfileMgr/CQuickMacroRecorder.h"
#include "ProfileMgr/Playback/CPlaybackMgr.h"
#include "platform/Places.h"
#include "platform/UserDefaults.h"
#include "platform/session/SessionEvents.h"
#include "Utilities/ProfilerIdentity.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <atomic>
#include <thread>

using namespace std::chrono_literals;
using Bytes = ZKAppController::BacklightBytes;

namespace {

// Tests that restart the controller call this again after each Start(), so that they read the
// settings of the controller now running.
platform::UserDefaults& Settings(ZKAppController& controller)
{
    return controller.userDefaults();
}

// The names of the process's threads, sorted.
QStringList ThreadNames()
{
    QStringList names;
    // On Linux each directory here is one thread of this process, named by its thread id.
    const QStringList tasks = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& task : tasks) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        // A thread can end between the listing and this open; its file is then gone and it is left
        // out.
        if (comm.open(QIODevice::ReadOnly))
            names << QString::fromUtf8(comm.readAll().trimmed());
    }
    // The ids give no useful order, so the names are sorted to let two lists be compared with ==.
    // Threads of the same name stay in as repeats, so a change in their number shows too.
    names.sort();
    return names;
}

} // namespace

// Components are scaled by 255 and truncated: 0.5 gives 127.5 and so 127, 0.999 gives 254.7 and so
// 254. Pure white is the exception with its own bytes 90, 255, 110, and it has to match exactly.
// Values outside 0 to 1 are clamped first, and a component that is not a number becomes 0.
TEST(AppControllerValues, BacklightBytesOfColours)
{
    const struct
    {
        const char* name;
        ZKColor color;
        Bytes bytes;
    } rows[] = {
        {"exact white", {1.0, 1.0, 1.0}, {90, 255, 110}},
        {"half grey", {0.5, 0.5, 0.5}, {127, 127, 127}},
        {"black", {0.0, 0.0, 0.0}, {0, 0, 0}},
        {"almost white is not white", {1.0, 1.0, 0.999}, {255, 255, 254}},
        {"outside 0 to 1 is held, not wrapped", {1.5, -0.25, 2.0}, {255, 0, 255}},
        {"not a number", {std::nan(""), 0.2, 0.2}, {0, 51, 51}},
    };
    for (const auto& row : rows)
        EXPECT_EQ(ZKAppController::backlightBytes(row.color), row.bytes) << row.name;
}

// The deflection d is the axis value minus 128, and each axis is worked out by itself. Full right
// is d = 127, so 127 x 0.12 = 15.24 moves 15 pixels; full left is d = -128 and moves -15. The
// factor 0.12 does not hold for small deflections: it would give 1 pixel for d = 11 and 12 for d =
// 50 at 200 %, where the rows expect 0 and 5.
TEST(AppControllerValues, StickStepsAndTheirHoldToTheDisplay)
{
    const QSize display(1024, 768);
    const struct
    {
        const char* name;
        QPoint from;
        int x, y, speed;
        QPoint to;
    } rows[] = {
        {"full right at 100 %: trunc(127 x 0.12)", {100, 100}, 255, 128, 100, {115, 100}},
        {"full left", {100, 100}, 0, 128, 100, {85, 100}},
        {"dead zone: d = 10", {100, 100}, 138, 118, 100, {100, 100}},
        {"d = 11", {100, 100}, 139, 128, 100, {100, 100}},
        {"d = 50 at 200 %", {100, 100}, 178, 78, 200, {105, 95}},
        {"right edge stops at width - 1", {1020, 100}, 255, 128, 100, {1023, 100}},
        {"bottom edge stops at height - 1", {100, 760}, 128, 255, 100, {100, 767}},
        {"left and top stop at 0", {3, 4}, 0, 0, 100, {0, 0}},
    };
    // The clamp comes after the step: from x = 1020 a full step would reach 1035 and is held at
    // 1023, the last column of a display 1024 wide.
    for (const auto& row : rows)
        EXPECT_EQ(ZKAppController::stickTarget(row.from, row.x, row.y, row.speed, display), row.to) << row.name;
}

TEST_F(AppControllerTest, StartUpRegistersTheSettingsAndScansForGamesOnlyOnTheFirstStart)
{
    // No devices are needed here, so their arrival and flash read are not waited for.
    Start(false);
    platform::UserDefaults& settings = Settings(*m_controller);
    const QString desktop = IQVD_ProfileMgr::GetInstance()->GetDesktopProfileGUID().c_str();
    const QVariantList white{1.0, 1.0, 1.0};
    const struct
    {
        const char* key;
        QVariant value;
        QMetaType::Type type;
    } keys[] = {
        {"DefaultProfileEnable", true, QMetaType::Bool},
        {"DefaultProfile", desktop, QMetaType::QString},
        {"PersistentProfileEnable", false, QMetaType::Bool},
        {"PersistentProfile", desktop, QMetaType::QString},
        {"AutostartEnable", true, QMetaType::Bool},
        {"QuickMacroDelaysEnable", false, QMetaType::Bool},
        {"LastExportDirectory", QString(), QMetaType::QString},
        {"LastProfile", QString(), QMetaType::QString},
        {"MaxMacroEvents", 1024, QMetaType::Int},
        {"ActiveProfileLCDTimeoutMs", 5000, QMetaType::Int},
        {"ActiveMacroLCDTimeoutMs", 1000, QMetaType::Int},
        {"LastPKeyCount", 18, QMetaType::Int},
        {"AutoFlashIntervalMin", 15.0, QMetaType::Double},
        {"ProfileCyclingCmd", -1, QMetaType::Int},
        {"ScriptLCDOutput", false, QMetaType::Bool},
        {"BacklightColorOnM1_LHC", white, QMetaType::QVariantList},
        {"BacklightColorOnM3_LHC", white, QMetaType::QVariantList},
        {"MouseSpeed", 100, QMetaType::Int},
    };
    // Integers read back from the file as 64-bit ones.
    const auto kind = [](int type) { return type == QMetaType::LongLong ? int(QMetaType::Int) : type; };
    // Type and value are checked separately, because QVariant's == may convert between number
    // types: an Int 15 would pass for the Double 15.0 if only the values were compared.
    for (const auto& row : keys) {
        const QVariant value = settings.value(QString::fromLatin1(row.key));
        EXPECT_EQ(kind(value.typeId()), int(row.type)) << row.key;
        EXPECT_EQ(value, row.value) << row.key;
    }
    // The two checks tell a default that is merely registered from a value written to the user's
    // settings. The mouse speed is in the second group from the first start on.
    EXPECT_TRUE(settings.hasUserValue("MouseSpeed")) << "written, not only registered";
    EXPECT_FALSE(settings.hasUserValue("AutostartEnable")) << "registered only";
    EXPECT_EQ(m_mainWindow->scans, 1);
    EXPECT_EQ(m_mainWindow->shown, 1);

    // The user's own mouse speed stays; the scan does not come again.
    settings.setValue("MouseSpeed", 40);
    // The next controller reads the settings anew, so the changed speed is written out before this
    // one ends.
    settings.synchronize();
    Stop();
    Start(false);
    EXPECT_EQ(Settings(*m_controller).integer("MouseSpeed"), 40);
    // Stop() and Start() bring a new counting window whose counters begin at 0, so this counts the
    // second start alone. The home folder is cleared in SetUp() and not between starts, which is
    // why the first start is remembered.
    EXPECT_EQ(m_mainWindow->scans, 0);

    // Started at login: no window.
    Stop();
    // The first argument stands for the program's name, as in argv; the login argument follows it.
    Start(false, {"HalvexZentrik", ZKAppController::kLoginItemArgument});
    EXPECT_EQ(m_mainWindow->shown, 0);
}

// The first start's game scan waits for a window that can offer it and for
// one of its games to be installed: an empty list ("0 of 5") is not shown.
TEST_F(AppControllerTest, TheFirstStartWaitsForAWindowThatCanOfferTheGameScan)
{
    const QString marker = platform::Places::applicationSupportFolder() + QStringLiteral("/HalvexZentrik.launched");
    // The rows build on each other, since the marker file outlives Stop(). The first three starts
    // lack a window that offers the scan, or an installed game, or both, and leave no marker, so
    // the chance is kept. The fourth scans and writes the marker; the fifth has the same
    // conditions and does not scan, because the marker is there.
    const struct
    {
        bool offers;
        bool installed;
        int scans;
        bool marked;
    } starts[] = {
        {false, true, 0, false},
        {false, false, 0, false},
        {true, false, 0, false},
        {true, true, 1, true},
        {true, true, 0, true},
    };
    int start = 0;
    for (const auto& row : starts) {
        SCOPED_TRACE(start++);
        // Both flags are copied into the window when it is made, so they have to be set before
        // Start().
        m_windowOffersScan = row.offers;
        m_gamesInstalled = row.installed;
        Start(false);
        EXPECT_EQ(m_mainWindow->scans, row.scans);
        EXPECT_EQ(QFile::exists(marker), row.marked);
        // Stop() also clears m_mainWindow, so the window's counters are read before it.
        Stop();
    }
}

TEST_F(AppControllerTest, ASecondCopyEndsAndTheFirstIsAskedToShowItself)
{
    // Environment() hands both controllers the same instance name, which is how the second one
    // meets the first. The name holds a fresh UUID for each test, so test runs side by side do not
    // meet.
    Start(false);
    // The second copy's own model never comes up: it ends before.
    ZKAppController second(Environment());
    // The first copy answers from the event loop; the second asks from a
    // thread of its own, as another process would.
    std::atomic<int> result{-1};
    // -1 means that init() has not returned yet; 0 and 1 are its two answers. Calling init() on
    // the main thread would block the event loop from which the first copy has to answer.
    std::thread starting([&] { result = second.init() ? 1 : 0; });
    // Reading the count after the thread has started is early enough: the first copy handles the
    // request from the main loop, which does not run until the wait below.
    const int shownBefore = m_mainWindow->shown;
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return result != -1; }));
    starting.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(m_mainWindow->shown, shownBefore + 1);
}

TEST_F(AppControllerTest, MKeysLightTheirFamilysLedAndSendItsColour)
{
    platform::SessionEvents session;
    // Start() copies this pointer into the environment, so setting it later would leave the
    // controller listening to the quiet session.
    m_session = &session;
    Start();
    // M2's colour is set while M1 is still current, so that the M-key press below has a colour to
    // send.
    m_controller->setShiftStateColor({0.5, 0.5, 0.5}, GAMEKEYSHIFTSTATE_M2, QVDAF_KEYBOARD);
    const EDMTestDeviceState gameboardBefore = State(m_gameboard);

    // M2 on the keyboard (M-key index 1).
    Button(m_keyboard, kEDMButtonMKey, 1, true);
    Button(m_keyboard, kEDMButtonMKey, 1, false);
    EXPECT_EQ(m_controller->getCurrentShiftState(m_keyboard), GAMEKEYSHIFTSTATE_M2);
    EXPECT_EQ(m_controller->getCurrentShiftState(m_gameboard), GAMEKEYSHIFTSTATE_M1);
    const EDMTestDeviceState keyboard = State(m_keyboard);
    // Exactly one of the four LEDs is lit: choosing M2 has to put M1's out as well.
    EXPECT_EQ((std::array<int, 4>{keyboard.leds.m1, keyboard.leds.m2, keyboard.leds.m3, keyboard.leds.mr}),
              (std::array<int, 4>{0, 1, 0, 0}));
    // Half grey is 0.5 x 255 = 127.5, truncated to 127 in each channel.
    EXPECT_EQ((std::array<int, 3>{keyboard.keyBacklight.value[0], keyboard.keyBacklight.value[1],
                                  keyboard.keyBacklight.value[2]}),
              (std::array<int, 3>{127, 127, 127}));
    EXPECT_EQ(State(m_gameboard).ledWrites, gameboardBefore.ledWrites) << "the gameboard's LEDs are left alone";

    // A colour set for M1 while M2 is current reaches the devices at once,
    // and the gameboard shares the keyboards' colours.
    m_controller->setShiftStateColor({1.0, 1.0, 1.0}, GAMEKEYSHIFTSTATE_M1, QVDAF_KEYBOARD);
    // The keyboard now shows M1's white, with its special bytes, although M2 is still current:
    // setting a colour sends that colour whatever the shift state.
    EXPECT_EQ(State(m_keyboard).keyBacklight.value[0], 90);
    EXPECT_EQ(State(m_keyboard).keyBacklight.value[2], 110);
    // The colour was set for the keyboard family and is read back for the gameboard's, both from
    // the controller and from the gameboard's settings key.
    EXPECT_EQ(m_controller->shiftStateColorForShiftState(GAMEKEYSHIFTSTATE_M1, QVDAF_LHC), (ZKColor{1.0, 1.0, 1.0}));
    EXPECT_EQ(Settings(*m_controller).array("BacklightColorOnM1_LHC"), (QVariantList{1.0, 1.0, 1.0}));

    // Waking the machine puts the gameboard's colour back.
    m_controller->setShiftState(GAMEKEYSHIFTSTATE_M2, QVDAF_LHC);
    // This puts a colour on the gameboard that is not the one for its current state M2. Its green
    // would be 0.4 x 255 = 102, so the 127 expected after waking shows that M2's half grey was
    // sent again.
    m_controller->setShiftStateColor({0.2, 0.4, 0.6}, GAMEKEYSHIFTSTATE_M3, QVDAF_KEYBOARD);
    emit m_session->didWake();
    EXPECT_EQ(State(m_gameboard).keyBacklight.value[1], 127);

    // A shift state outside M1 to M3 changes nothing.
    m_controller->setShiftState(GAMEKEY_SHIFTSTATE(3), QVDAF_KEYBOARD);
    EXPECT_EQ(m_controller->getCurrentShiftState(m_keyboard), GAMEKEYSHIFTSTATE_M2);
}

TEST_F(AppControllerTest, PKeyPlaysTheActiveProfilesMacroForItsShiftStateAndSends59)
{
    Start();
    IQVD_Profile* profile = Active();
    ASSERT_NE(profile, nullptr) << "the default profile is active after start-up";
    // Kept in a variable because the notification's context is compared with this very macro
    // below.
    IQVD_Macro* typeA = KeyMacro(kA);
    Assign(profile, typeA, 1);
    Assign(profile, KeyMacro(1), 1, GAMEKEYSHIFTSTATE_M2);
    NotificationLog log({NOTIFY_MACRO_ACTIVATED});

    // Button() counts keys from 0 and Assign() from 1, so index 0 is the P1 assigned above.
    Button(m_keyboard, kEDMButtonPKey, 0, true);
    Button(m_keyboard, kEDMButtonPKey, 0, false);
    ASSERT_TRUE(m_window->waitForCount(2, {testsupport::XEventRecorder::Kind::KeyDown,
                                           testsupport::XEventRecorder::Kind::KeyUp}));
    // Macro codes and X key codes are different numberings: the macro's code 0 arrives at the
    // window as X key code 38, and code 1 as 39.
    EXPECT_EQ(KeyTranscript(), (QStringList{"press 38", "release 38"}));
    ASSERT_EQ(log.seen.size(), 1u);
    EXPECT_EQ(log.seen[0].second, typeA);

    // In M2 the same key plays M2's macro; a key without one plays nothing.
    m_window->clear();
    m_controller->setShiftState(GAMEKEYSHIFTSTATE_M2, QVDAF_KEYBOARD);
    Button(m_keyboard, kEDMButtonPKey, 0, true);
    Button(m_keyboard, kEDMButtonPKey, 0, false);
    // Index 5 is P6, which has no macro in either state. It is pressed after P1 so that anything
    // it typed or announced would come on top of the counts below.
    Button(m_keyboard, kEDMButtonPKey, 5, true);
    Button(m_keyboard, kEDMButtonPKey, 5, false);
    ASSERT_TRUE(m_window->waitForCount(2, {testsupport::XEventRecorder::Kind::KeyDown,
                                           testsupport::XEventRecorder::Kind::KeyUp}));
    EXPECT_EQ(KeyTranscript(), (QStringList{"press 39", "release 39"}));
    EXPECT_EQ(log.seen.size(), 2u);
}

TEST_F(AppControllerTest, TerminatingReleasesEveryHeldKey)
{
    Start();
    // The macro would hold the key for a minute, far longer than the test runs, so a release seen
    // below comes from the termination and not from the macro's own end.
    Assign(Active(), KeyMacro(kA, 60'000), 1);
    Button(m_keyboard, kEDMButtonPKey, 0, true);
    ASSERT_TRUE(m_window->waitForCount(1, {testsupport::XEventRecorder::Kind::KeyDown}));
    NotificationLog log({NOTIFY_APP_TERMINATING});
    // TearDown() calls Stop(), which calls this a second time on the same controller, so
    // terminating twice has to be harmless.
    m_controller->applicationWillTerminate();
    EXPECT_EQ(log.ids(), std::vector<std::uint32_t>{NOTIFY_APP_TERMINATING});
    ASSERT_TRUE(m_window->waitForCount(1, {testsupport::XEventRecorder::Kind::KeyUp}));
    EXPECT_EQ(KeyTranscript(), (QStringList{"press 38", "release 38"}));
}

// The threads of the running program (the plug-ins' and the devices', the
// playback timer, the profiles-to-go worker) end with the controller: none
// is left to run while the process ends.
TEST_F(AppControllerTest, ItsThreadsEndWithIt)
{
    // Qt's session-bus thread lives as long as the process.
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
    // Taken after the session bus is connected and before Start(), so that the bus thread and
    // those of the fixture's own helpers are in the list and do not count as left over.
    const QStringList before = ThreadNames();
    Start();
    // One macro is played to its end, so that threads taking part in playback have had work before
    // the count is taken.
    Assign(Active(), KeyMacro(kA), 1);
    Button(m_keyboard, kEDMButtonPKey, 0, true);
    Button(m_keyboard, kEDMButtonPKey, 0, false);
    ASSERT_TRUE(m_window->waitForCount(2, {testsupport::XEventRecorder::Kind::KeyDown,
                                           testsupport::XEventRecorder::Kind::KeyUp}));
    EXPECT_GT(ThreadNames().size(), before.size());
    Stop();
    // A joined thread may be listed for a moment after its join.
    EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return ThreadNames() == before; }))
        << "before: " << before.join(", ").toStdString() << "\nafter: " << ThreadNames().join(", ").toStdString();
}

TEST_F(AppControllerTest, StickMovesThePointerEveryTenMilliseconds)
{
    Start();
    // The stick moves the pointer only in this mode.
    m_controller->deviceManager()->SetMouseAssign(true);
    m_poster->movePointerTo({500, 300});
    // The pointer is read through a separate connection, so what the poster has sent must have
    // taken effect before each reading.
    m_poster->finishTyping();

    // Byte 0 vertical, byte 1 horizontal.
    ASSERT_EQ(m_gameboardPlugIn->Stick(m_gameboard, 128, 255), 0);
    m_gameboardPlugIn->WaitIdle();
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return m_timers->runs(10ms); }));
    m_poster->finishTyping();
    EXPECT_EQ(PointerOn(m_server->displayName()), QPoint(515, 300)) << "the first step comes with the stick";
    m_timers->advance(10ms);
    m_poster->finishTyping();
    EXPECT_EQ(PointerOn(m_server->displayName()), QPoint(530, 300));
    m_timers->advance(20ms);
    m_poster->finishTyping();
    EXPECT_EQ(PointerOn(m_server->displayName()), QPoint(560, 300));

    // Inside the dead zone nothing moves.
    ASSERT_EQ(m_gameboardPlugIn->Stick(m_gameboard, 128, 138), 0);
    m_gameboardPlugIn->WaitIdle();
    testsupport::runMainLoopOnce();
    m_timers->advance(50ms);
    m_poster->finishTyping();
    EXPECT_EQ(PointerOn(m_server->displayName()), QPoint(560, 300));

    // Any other button stops the stick's mouse.
    Button(m_gameboard, kEDMButtonPKey, 0, true);
    // The fake clock shows directly that the repeating timer is gone, so there is no need to wait
    // and see that the pointer stands still.
    EXPECT_FALSE(m_timers->runs(10ms));
}

TEST_F(AppControllerTest, StickStepsAtTheUsersMouseSpeed)
{
    Start();
    m_controller->deviceManager()->SetMouseAssign(true);
    // Full right: trunc(127 x speed / 100 x 0.12).
    const struct
    {
        int speed;
        int step;
    } rows[] = {{40, 6}, {250, 38}, {100, 15}, {0, 0}};
    for (const auto& row : rows) {
        // No change of preferences is announced, so the new speed has to be taken from the
        // settings when the stick moves.
        Settings(*m_controller).setValue("MouseSpeed", row.speed);
        m_poster->movePointerTo({500, 300});
        m_poster->finishTyping();
        ASSERT_EQ(m_gameboardPlugIn->Stick(m_gameboard, 128, 255), 0);
        m_gameboardPlugIn->WaitIdle();
        // The clock is not advanced in this loop, so each row measures the one step that comes
        // with the stick's report.
        testsupport::runMainLoopOnce();
        m_poster->finishTyping();
        EXPECT_EQ(PointerOn(m_server->displayName()), QPoint(500 + row.step, 300)) << row.speed;
        // Back to rest, so that the next row's stick is news again.
        ASSERT_EQ(m_gameboardPlugIn->Stick(m_gameboard, 128, 128), 0);
        m_gameboardPlugIn->WaitIdle();
        testsupport::runMainLoopOnce();
    }
}

TEST_F(AppControllerTest, AutosaveRunsEveryWholeIntervalOfAtLeastFifteenMinutes)
{
    Start(false);
    EXPECT_TRUE(m_timers->runs(15min)) << "the start-up's notification 7 starts it";
    // Fractions of a minute are dropped and the result is raised to at least 15: 20.7 becomes 20
    // minutes or 1200 s, 15.9 becomes 15, and both 10 and -3 end at 15 minutes or 900 s.
    const struct
    {
        double minutes;
        std::chrono::milliseconds interval;
    } rows[] = {{20.7, 1200s}, {10, 900s}, {15.9, 900s}, {-3, 900s}, {60, 3600s}};
    for (const auto& row : rows) {
        Settings(*m_controller).setValue("AutoFlashIntervalMin", row.minutes);
        m_controller->SendNotification(NOTIFY_PREFERENCES_CHANGED, nullptr);
        const auto running = m_timers->running();
        EXPECT_EQ(std::count(running.begin(), running.end(), row.interval), 1) << row.minutes;
        // The first row starts a timer of 1200 s. Finding it in a later row would mean that a
        // changed interval adds a timer instead of replacing the old one.
        EXPECT_FALSE(std::count(running.begin(), running.end(), 1200s) && row.interval != 1200s) << row.minutes;
    }

    // The same value again keeps the running timer.
    Settings(*m_controller).setValue("AutoFlashIntervalMin", 20.7);
    m_controller->SendNotification(NOTIFY_PREFERENCES_CHANGED, nullptr);
    const std::size_t made = m_timers->created();
    // Ten minutes is half of the 20 minute interval. Were the timer made anew by the next
    // notification, that time would be lost, and frequent changes of preferences could put the
    // autosave off without end.
    m_timers->advance(600s);
    m_controller->SendNotification(NOTIFY_PREFERENCES_CHANGED, nullptr);
    EXPECT_EQ(m_timers->created(), made);
    EXPECT_TRUE(m_timers->runs(1200s));
}

TEST_F(AppControllerTest, FastLcdRefreshRunsOnlyWhileAPageIsShownAndNeverSpins)
{
    Start(false);
    // The number itself does not matter: any context that is not null says that a page is shown,
    // and null says that it is gone.
    int marker = 1;
    m_controller->SendNotification(NOTIFY_PROFILER_LCD_SHOWN, &marker);
    const auto running = m_timers->running();
    ASSERT_EQ(running.size(), 3u) << "LCD tick, autosave and the fast refresh";
    // The fast refresh is looked for at the front of the list, so this check depends on the order
    // in which the fake timers report their intervals. The lower bound is what keeps the refresh
    // from spinning.
    EXPECT_GE(running.front(), 20ms);
    EXPECT_LE(running.front(), 50ms);
    // The two pages are tracked separately. Showing the second adds no further timer, and hiding
    // one leaves the refresh running until the other is hidden as well.
    m_controller->SendNotification(NOTIFY_SCRIPT_LCD_SHOWN, &marker);
    m_controller->SendNotification(NOTIFY_PROFILER_LCD_SHOWN, nullptr);
    EXPECT_EQ(m_timers->running().size(), 3u) << "the script page is still shown";
    m_controller->SendNotification(NOTIFY_SCRIPT_LCD_SHOWN, nullptr);
    EXPECT_EQ(m_timers->running().size(), 2u);
}

TEST_F(AppControllerTest, ShiftStatesAreSafeToReadFromAnotherThread)
{
    Start();
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::thread script([&] {
        while (!done)
            if (m_controller->getCurrentShiftStateForAssignmentFamily(QVDAF_KEYBOARD) > GAMEKEYSHIFTSTATE_M3)
                ++wrong;
    });
    // The casts of 0, 1 and 2 run through M1 to M3, so the reading thread should never see a value
    // above M3, however its reads fall between the writes.
    for (int i = 0; i < 300; ++i)
        m_controller->setShiftState(static_cast<GAMEKEY_SHIFTSTATE>(i % 3), QVDAF_KEYBOARD);
    // The thread loops until this is set, so it has to come before the join.
    done = true;
    script.join();
    EXPECT_EQ(wrong, 0);
}

TEST_F(AppControllerTest, LeavingTheSessionClosesTheDevicesAndComingBackRestoresThem)
{
    platform::SessionEvents session;
    m_session = &session;
    Start();
    NotificationLog log({NOTIFY_ACTIVATE_FOR_APPLICATION});
    // Taken after Start(), so that the calls made while the keyboard was attached are not counted;
    // the checks below look for exactly one more.
    const EDMTestCounters before = m_keyboardPlugIn->Counters();
    emit session.sessionDidResignActive();
    // The main loop is not run between the signal and the checks, so the handlers have to finish
    // their work on the devices within the emit.
    EXPECT_EQ(m_keyboardPlugIn->Counters().getProtocol, before.getProtocol + 1);
    EXPECT_EQ(State(m_keyboard).leds.mr, 0);
    emit session.sessionDidBecomeActive();
    EXPECT_EQ(m_keyboardPlugIn->Counters().identifyYourSelf, before.identifyYourSelf + 1);
    EXPECT_EQ(log.ids(), std::vector<std::uint32_t>{NOTIFY_ACTIVATE_FOR_APPLICATION});
}

TEST_F(AppControllerTest, FrontApplicationActivatesItsProfileAndAProcessLockedOneStaysUntilItEnds)
{
    Start(false);
    ActiveWindowSetter desktop;
    ASSERT_TRUE(desktop.ok());
    // A program of a name of its own: a copy of sleep.
    QTemporaryDir folder;
    // The copy gives the program a path of its own, so a profile for it applies to no other
    // running program. QFile::copy keeps the permissions, so the copy can be started.
    ASSERT_TRUE(QFile::copy(QStandardPaths::findExecutable("sleep"), folder.filePath("game")));
    // The path is made canonical because it is compared with lockedProcess() below, and a
    // temporary folder may be reached through a symbolic link.
    const QString game = QFileInfo(folder.filePath("game")).canonicalFilePath();
    QProcess child;
    child.start(game, {"60"});
    ASSERT_TRUE(child.waitForStarted());

    IQVD_ProfileMgr* profiles = IQVD_ProfileMgr::GetInstance();
    ASSERT_EQ(profiles->CreateProfileForTarget(game), 0u);
    IQVD_Profile* locked = profiles->GetProfileByTarget(game);
    ASSERT_NE(locked, nullptr);
    locked->SetProcessLocked(true);
    IQVD_Profile* desktopProfile = profiles->GetDesktopProfile();

    // Beginning from the desktop profile makes sure that the locked profile becomes active through
    // the change of front and was not active already.
    profiles->ActivateProfile(desktopProfile);
    desktop.activateProcess(std::uint32_t(child.processId()));
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return !m_controller->lockedProcess().isEmpty(); }));
    EXPECT_EQ(m_controller->lockedProcess(), game);
    EXPECT_EQ(Active(), locked);

    // Another program in front: the locked profile stays.
    NotificationLog log({NOTIFY_FOREGROUND_APP_CHANGED});
    // The test program comes to the front. It has no profile of its own here, so without the lock
    // the desktop profile would take over.
    desktop.activateProcess(std::uint32_t(::getpid()));
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return !log.seen.empty(); }));
    EXPECT_EQ(Active(), locked);

    // The locked program ends: the profile for the program in front comes.
    child.kill();
    // This also reaps the child; until then a killed process remains in the process table as a
    // zombie.
    child.waitForFinished();
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return m_controller->lockedProcess().isEmpty(); }));
    EXPECT_EQ(Active(), desktopProfile);
    EXPECT_EQ(m_controller->currentSignature(), QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath());
}

TEST_F(AppControllerTest, TheProgramInFrontAtStartHasItsProfileActiveWithNoChangeOfFront)
{
    const QString self = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
    Start(false);
    IQVD_ProfileMgr* profiles = IQVD_ProfileMgr::GetInstance();
    ASSERT_EQ(profiles->CreateProfileForTarget(self), 0u);
    IQVD_Profile* made = profiles->GetProfileByTarget(self);
    ASSERT_NE(made, nullptr);
    IQVD_String sid;
    // The SID is kept as text because the second run loads its own profile objects, so the pointer
    // from the first run cannot be compared with them.
    made->GetSID(sid);
    m_controller->SendNotification(NOTIFY_PROFILE_CHANGED, made);
    Stop();

    ActiveWindowSetter desktop;
    ASSERT_TRUE(desktop.ok());
    // The window is made active before the controller exists, so the controller sees no change of
    // front and has to ask for the program in front while starting.
    desktop.activateProcess(std::uint32_t(::getpid()));
    Start(false);
    IQVD_Profile* active = Active();
    ASSERT_NE(active, nullptr);
    IQVD_String activeSid;
    active->GetSID(activeSid);
    EXPECT_EQ(QString(activeSid.c_str()), QString(sid.c_str()));
    EXPECT_EQ(m_controller->currentSignature(), self);
}

namespace {

// MR is the M-key kind's fourth key.
constexpr std::uint8_t kMR = 3;
// The macro code for B, which arrives at the window as X key code 56.
constexpr int kB = 11;

} // namespace

TEST_F(AppControllerTest, QuickMacroRecordsTypedKeysOntoTheTargetKeyAndSavesTheProfile)
{
    Start();
    CQuickMacroRecorder& recorder = *m_controller->quickMacroRecorder();
    NotificationLog log({NOTIFY_QUICKMACRO_ARMED, NOTIFY_QUICKMACRO_RECORDING, NOTIFY_QUICKMACRO_SAVED,
                         NOTIFY_PROFILE_CHANGED});

    // MR: armed, MR lit, the P-keys' maps cleared.
    Button(m_keyboard, kEDMButtonMKey, kMR, true);
    Button(m_keyboard, kEDMButtonMKey, kMR, false);
    ASSERT_TRUE(recorder.IsWaitingForGameKey());
    EXPECT_EQ(State(m_keyboard).leds.mr, 1);
    const EDMTestDeviceState maps = State(m_keyboard);
    // Codes 0 to 17 are the keyboard's 18 P-keys. The flush count is checked too, since maps that
    // were cleared but not sent on would leave the keys as they were.
    EXPECT_GT(maps.keyMapFlushes, 0u);
    for (int code = 0; code <= 17; ++code)
        EXPECT_EQ(maps.activeKeyMap[code], 0) << "P" << code + 1;

    // P3 chooses the target; it goes to the recorder, not to playback.
    Button(m_keyboard, kEDMButtonPKey, 2, true);
    EXPECT_EQ(recorder.GetState(), CQuickMacroRecorder::kRecording);
    EXPECT_EQ(static_cast<CPlaybackMgr*>(IQVD_PlaybackMgr::GetInstance())->PlayingCount(), 0u);
    Button(m_keyboard, kEDMButtonPKey, 2, false);
    // The LCD tick runs at 500 ms as well, so the number of such timers is checked rather than
    // whether one exists.
    EXPECT_EQ(m_timers->count(500ms), 2u) << "the blink timer beside the LCD tick";

    // Keys typed now are recorded.
    m_poster->keyDown(kB);
    m_poster->keyUp(kB);
    m_poster->finishTyping();
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return recorder.GetEventSequence().GetCount() >= 2; }));
    // Recording only listens: the keys went on to the window as well. They
    // are awaited there too, so that none of them comes in after the window
    // is emptied for the playback below.
    ASSERT_TRUE(m_window->waitForCount(2, {testsupport::XEventRecorder::Kind::KeyDown,
                                           testsupport::XEventRecorder::Kind::KeyUp}));
    EXPECT_EQ(m_window->typedText(), QStringLiteral("b"));

    // MR blinks every half second while recording.
    const std::uint32_t writes = State(m_keyboard).ledWrites;
    // The LED may be in either phase of its blink here, so the test compares with the phase it
    // finds: one tick flips it, the second brings it back, at one LED write each.
    const int lit = State(m_keyboard).leds.mr;
    m_timers->advance(500ms);
    EXPECT_NE(State(m_keyboard).leds.mr, lit);
    m_timers->advance(500ms);
    EXPECT_EQ(State(m_keyboard).leds.mr, lit);
    EXPECT_EQ(State(m_keyboard).ledWrites, writes + 2);

    // MR ends it: a one-shot macro on P3, saved with the profile.
    Button(m_keyboard, kEDMButtonMKey, kMR, true);
    EXPECT_EQ(m_timers->count(500ms), 1u) << "the blink timer is gone";
    IQVD_Profile* profile = Active();
    // GetGameKeyByNo() counts from 0, so 2 is P3, the same index as the button pressed above.
    IQVD_GameKey* p3 = IQVD_ProfileMgr::GetInstance()->GetKeyboardModel(QVDAF_KEYBOARD)->GetGameKeyByNo(2);
    IQVD_Macro* macro = profile->GetMacroOnGameKey(p3, GAMEKEYSHIFTSTATE_M1, QVDAF_KEYBOARD);
    ASSERT_NE(macro, nullptr);
    EXPECT_EQ(nameOf(macro), QStringLiteral("Quick Macro"));
    EXPECT_EQ(profile->GetAssignment(p3, GAMEKEYSHIFTSTATE_M1, QVDAF_KEYBOARD)->GetPlayMode(), QVDAPM_ONESHOT);
    const auto ids = log.ids();
    EXPECT_EQ(std::count(ids.begin(), ids.end(), NOTIFY_QUICKMACRO_SAVED), 1);
    // The profile's change is announced after the macro has been placed.
    EXPECT_EQ(ids.back(), NOTIFY_PROFILE_CHANGED);
    // The store writes on its own thread, so reading the file without this wait could find it old
    // or absent.
    WaitForSaves();
    QFile file(platform::Places::applicationSupportFolder() + "/Profiles/" + sidOf(profile) + ".qvp");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains("Quick Macro"));

    // Pressing P3 now plays it.
    m_window->clear();
    Button(m_keyboard, kEDMButtonPKey, 2, true);
    Button(m_keyboard, kEDMButtonPKey, 2, false);
    ASSERT_TRUE(m_window->waitForCount(2, {testsupport::XEventRecorder::Kind::KeyDown,
                                           testsupport::XEventRecorder::Kind::KeyUp}));
    EXPECT_EQ(m_window->typedText(), QStringLiteral("b"));
}

TEST_F(AppControllerTest, QuickMacroKeepsTheFamilyOfADeviceThatLeftBeforeMR)
{
    Start();
    CQuickMacroRecorder& recorder = *m_controller->quickMacroRecorder();
    Button(m_keyboard, kEDMButtonMKey, kMR, true);
    // Index 4 is P5. Choosing it on the keyboard fixes the family of the target as well as its
    // number.
    Button(m_keyboard, kEDMButtonPKey, 4, true);
    Button(m_keyboard, kEDMButtonPKey, 4, false);
    m_poster->keyDown(kB);
    m_poster->keyUp(kB);
    m_poster->finishTyping();
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return recorder.GetEventSequence().GetCount() >= 2; }));

    // The keyboard goes; MR on the gameboard ends the recording.
    ASSERT_EQ(m_keyboardPlugIn->Detach(m_keyboard), 0);
    m_keyboardPlugIn->WaitIdle();
    // Lets the main thread handle the departure before MR is pressed, so that the recording really
    // ends with its device gone.
    testsupport::runMainLoopOnce();
    // The gameboard belongs to another family. The macro must still go to the keyboard's P5 and
    // not to the key of the same number on the device that ended the recording.
    Button(m_gameboard, kEDMButtonMKey, kMR, true);
    IQVD_Profile* profile = Active();
    IQVD_GameKey* p5 = IQVD_ProfileMgr::GetInstance()->GetKeyboardModel(QVDAF_KEYBOARD)->GetGameKeyByNo(4);
    EXPECT_NE(profile->GetMacroOnGameKey(p5, GAMEKEYSHIFTSTATE_M1, QVDAF_KEYBOARD), nullptr)
        << "saved on the keyboard's P5";
}

TEST_F(AppControllerTest, LeavingTheSessionAbortsAQuickMacroAndDarkensMR)
{
    platform::SessionEvents session;
    m_session = &session;
    Start();
    NotificationLog log({NOTIFY_QUICKMACRO_ABORTED});
    Button(m_keyboard, kEDMButtonMKey, kMR, true);
    Button(m_keyboard, kEDMButtonPKey, 0, true);
    ASSERT_TRUE(m_controller->quickMacroRecorder()->IsRecording());
    emit session.sessionDidResignActive();
    // Checked straight after the signal: the abort has to be done before the emit returns, as the
    // devices are closed with the session.
    EXPECT_FALSE(m_controller->quickMacroRecorder()->IsRecording());
    EXPECT_EQ(log.ids(), std::vector<std::uint32_t>{NOTIFY_QUICKMACRO_ABORTED});
    EXPECT_EQ(State(m_keyboard).leds.mr, 0);
}

TEST_F(AppControllerTest, PreferencesChangedArmsTheProfileHotKey)
{
    Start(false);
    ZKHotKeyHandler* hotKey = m_controller->hotKeyHandler();
    ASSERT_NE(hotKey, nullptr);
    EXPECT_FALSE(hotKey->isWatching()) << "no hot key by default";
    // F5 with left Control, stored byte-reversed.
    Settings(*m_controller).setValue("ProfileCyclingCmd", 16801792);
    // Writing the setting alone does not arm the hot key; the controller reads it again on this
    // notification.
    m_controller->SendNotification(NOTIFY_PREFERENCES_CHANGED, nullptr);
    EXPECT_TRUE(hotKey->isWatching());
    EXPECT_EQ(hotKey->delegate(), m_controller.get());
}

// The program in front is asked of the desktop the controller was made for,
// through a connection that goes with the controller: one made again, here
// on another desktop, finds nothing of an earlier one's in its way.
TEST_F(AppControllerTest, AControllerMadeAgainAsksItsOwnDesktopForTheProgramInFront)
{
    Start(false);
    // Makes the first controller ask its desktop for the program in front, so that there is an
    // earlier connection which could get in the way of the next one.
    m_controller->activateNextProfile(m_controller->hotKeyHandler());
    Stop();

    auto second = testsupport::PrivateXServer::start(kScreen);
    ASSERT_TRUE(second);
    // Set before Start() and before the window setter is made, since both find their server
    // through DISPLAY.
    qputenv("DISPLAY", second->displayName());
    // The controller goes before the server it was made for.
    const auto stop = qScopeGuard([this] { Stop(); });
    Start(false);
    const std::vector<IQVD_Profile*> made = ProfilesOfThisProgram({"Left", "Right"});
    ActiveWindowSetter front;
    ASSERT_TRUE(front.ok());
    front.activateProcess(std::uint32_t(::getpid()));
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return Active() == made[0]; }));
    // Both profiles have this program as their target. Left became active with the change of
    // front, so the next one is Right; getting there needs the right answer from the second
    // desktop.
    m_controller->activateNextProfile(m_controller->hotKeyHandler());
    EXPECT_EQ(Active(), made[1]);
}

namespace {

// Whether a thread of this process waits in poll(2), as xcb does for a reply.
bool WaitsInPoll(pid_t thread)
{
    QFile syscall(QStringLiteral("/proc/self/task/%1/syscall").arg(thread));
    // The kernel begins this file with the number of the system call the thread is blocked in, and
    // 7 is poll on x86-64; other architectures number it differently. The space keeps 70 to 79
    // from matching. A running thread shows a word instead of a number.
    return syscall.open(QIODevice::ReadOnly) && syscall.readAll().startsWith("7 ");
}

} // namespace

// The hot key's switch asks the X server for the program in front before it
// is announced; a P-key pressed while the server is slow to answer plays the
// macro of the profile switched to.
TEST_F(AppControllerTest, APKeyPressedWhileTheHotKeySwitchesPlaysTheNextProfile)
{
    Start();
    // The macro is assigned before each profile is announced to the controller. Left types A and
    // Right types B, so the typed key tells which profile a press was played from.
    const std::vector<IQVD_Profile*> made = ProfilesOfThisProgram(
        {"Left", "Right"}, [&](IQVD_Profile* profile, std::size_t n) { Assign(profile, KeyMacro(n == 0 ? kA : kB), 1); });
    ActiveWindowSetter front;
    ASSERT_TRUE(front.ok());
    front.activateProcess(std::uint32_t(::getpid()));
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return Active() == made[0]; }));
    // A first press plays Left's A; afterwards the keys are armed again.
    Button(m_keyboard, kEDMButtonPKey, 0, true);
    Button(m_keyboard, kEDMButtonPKey, 0, false);
    ASSERT_TRUE(m_window->waitForCount(2, {testsupport::XEventRecorder::Kind::KeyDown,
                                           testsupport::XEventRecorder::Kind::KeyUp}));
    // Handles what the first press left in the event queue, so that it does not mix with the press
    // under test.
    QCoreApplication::processEvents();
    m_window->clear();

    // The server answers no one else until the press has reached the program.
    xcb_connection_t* holder = xcb_connect(m_server->displayName().constData(), nullptr);
    ASSERT_EQ(xcb_connection_has_error(holder), 0);
    xcb_grab_server(holder);
    // The grab is only queued in xcb's buffer. Asking for a reply sends it out and returns once
    // the server has handled it, so the server is certainly held from here on. The focus itself is
    // of no interest, and the reply is the caller's to free.
    std::free(xcb_get_input_focus_reply(holder, xcb_get_input_focus(holder), nullptr));
    const pid_t mainThread = ::gettid();
    std::atomic<bool> pressed{false};
    std::thread presser([&] {
        // If the main thread is never seen waiting, the press is made after 30 seconds anyway and
        // the server is let go, so the test ends instead of hanging.
        const auto giveUp = std::chrono::steady_clock::now() + 30s;
        while (!WaitsInPoll(mainThread) && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::yield();
        pressed = m_keyboardPlugIn->Button(m_keyboard, kEDMButtonPKey, 0, 1) == 0
                  && m_keyboardPlugIn->Button(m_keyboard, kEDMButtonPKey, 0, 0) == 0;
        // The press has to be through the plug-in before the server answers again; let go earlier,
        // the switch could finish first and the test would no longer cover the overlap.
        m_keyboardPlugIn->WaitIdle();
        xcb_ungrab_server(holder);
        // The ungrab is only buffered until it is flushed, and the main thread would go on waiting
        // for its answer.
        xcb_flush(holder);
    });
    // Runs on the thread whose id was taken above and blocks in its question to the server until
    // the other thread lets the server go.
    m_controller->activateNextProfile(m_controller->hotKeyHandler());
    presser.join();
    // The connection is shared with the other thread, so it is closed only after the join.
    xcb_disconnect(holder);
    ASSERT_TRUE(pressed);
    EXPECT_EQ(Active(), made[1]);
    // A press that waited plays from the main thread's loop.
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] {
        // Each try waits just 10 ms, because a longer wait here would keep the main loop from
        // running, and the loop is what plays the press.
        return m_window->waitForCount(2, {testsupport::XEventRecorder::Kind::KeyDown,
                                          testsupport::XEventRecorder::Kind::KeyUp}, 10ms);
    })) << "the press typed nothing";
    // 56 is B from Right. A 38 here would mean that the press was played from Left, the profile
    // being switched away from.
    EXPECT_EQ(KeyTranscript(), (QStringList{"press 56", "release 56"}));
}
