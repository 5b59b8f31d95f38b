#pragma once

// The application controller as the program runs it, in a test: the real
// device manager on copies of the simulated keyboard and gameboard plug-ins,
// the real playback manager posting through XTest into a window of a private
// X server, the real profile store in the test's temporary home, the real
// session bus, and timers on a clock the test moves.

#include "FakeTimers.h"
#include "PlayStateFixture.h"

#include "ViewControllers/ZKAppController.h"
#include "ViewControllers/ZKMainWindowController.h"

#include "EDM/CQVD_DeviceMgr.h"
#include "EDM/DeviceEvents.h"
#include "GameSettingsToGo/CProfilesToGoMgr.h"
#include "EDM/ProductIds.h"
#include "EDMZentrikAPI/ZentrikInterface.h"
#include "FunctionTable/EDMFunctionTable.h"
#include "Model/Interface/CQVD_NotificationDispatcher.h"
#include "Model/Interface/IQVD_Assignment.h"
#include "Model/Interface/IQVD_Event.h"
#include "Model/Interface/IQVD_EventFactory.h"
#include "Model/Interface/IQVD_KeyboardModel.h"
#include "Model/Interface/IQVD_MacroFactory.h"
#include "Model/Interface/IQVD_Profile.h"
#include "Model/Interface/IQVD_ProfileFactory.h"
#include "Model/Interface/NotificationIds.h"
#include "ProfileMgr/IQVD_ProfileMgr.h"
#include "ProfileMgr/Playback/PlaybackServices.h"
#include "ProfileStore/IQVD_ProfileStoreMgr.h"
#include "platform/Places.h"
#include "platform/input/XTestEventPoster.h"
#include "platform/session/SessionEvents.h"

#include "MainLoop.h"
#include "PlugInTestSupport.h"
#include "PrivateXServer.h"
#include "XEventRecorder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QUuid>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <set>
#include <utility>
#include <vector>

// Where the private X server's pointer is (XQueryPointer).
inline QPoint PointerOn(const QByteArray& display)
{
    xcb_connection_t* connection = xcb_connect(display.constData(), nullptr);
    QPoint position(-1, -1);
    if (!xcb_connection_has_error(connection)) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        if (xcb_query_pointer_reply_t* reply = xcb_query_pointer_reply(connection, xcb_query_pointer(connection, root), nullptr)) {
            position = QPoint(reply->root_x, reply->root_y);
            std::free(reply);
        }
    }
    xcb_disconnect(connection);
    return position;
}

// The window the controller talks to: counts what it is asked.
class CountingMainWindow final : public ZKMainWindowController
{
public:
    using ZKMainWindowController::ZKMainWindowController;
    void showWindow() override { ++shown; }
    void refreshProfileDictionary() override { ++refreshed; }
    std::uint32_t currentDevice() override { return device; }
    bool canScanForGames() const override { return offersScan; }
    bool hasGamesToOffer() const override { return gamesInstalled; }
    void scanForGames() override { ++scans; }

    bool offersScan = true;
    bool gamesInstalled = true;
    int shown = 0;
    int refreshed = 0;
    int scans = 0;
    std::uint32_t device = 0;
};

// Notes every notification of the ids it was given, with its context.
class NotificationLog final : public IQVD_Object
{
public:
    explicit NotificationLog(std::initializer_list<std::uint32_t> ids)
    {
        for (std::uint32_t id : ids)
            RegisterForNotification(id);
    }
    ~NotificationLog() override { UnregisterForAllNotifications(); }
    void OnNotification(std::uint32_t id, IQVD_Object*, void* context) override { seen.emplace_back(id, context); }
    std::vector<std::uint32_t> ids() const
    {
        std::vector<std::uint32_t> all;
        for (const auto& entry : seen)
            all.push_back(entry.first);
        return all;
    }

    std::vector<std::pair<std::uint32_t, void*>> seen;
};

// The devices whose arrival the main thread has handed out (notification 4),
// by id: from then on their flash read on arrival is queued.
class ArrivalLog final : public IQVD_Object
{
public:
    ArrivalLog() { RegisterForNotification(NOTIFY_NEW_DEVICE); }
    ~ArrivalLog() override { UnregisterForAllNotifications(); }
    void OnNotification(std::uint32_t, IQVD_Object*, void* context) override
    {
        if (context)
            arrived.insert(static_cast<const QVD_EVENT*>(context)->device);
    }

    std::set<std::uint32_t> arrived;
};

class AppControllerTest : public testing::Test
{
protected:
    static constexpr int kA = 0;
    static constexpr unsigned kXA = 38;
    static constexpr QSize kScreen{1024, 768};

    void SetUp() override
    {
        // Each test starts as a new user: the test process keeps one home,
        // and what an earlier test saved there (the settings file with the
        // user's mouse speed, the profiles, the first-start marker) would
        // otherwise carry over.
        QDir(platform::Places::preferencesFolder()).removeRecursively();
        QDir(platform::Places::applicationSupportFolder()).removeRecursively();
        m_server = testsupport::PrivateXServer::start(kScreen);
        ASSERT_TRUE(m_server);
        // Everything that asks the X server (the foreground watcher, the
        // recorders) asks this one.
        qputenv("DISPLAY", m_server->displayName());
        m_window = testsupport::XEventRecorder::open(m_server->displayName().constData());
        ASSERT_TRUE(m_window);
        m_poster = platform::input::XTestEventPoster::open(m_server->displayName().constData());
        ASSERT_TRUE(m_poster);
        PlaybackServices::SetPoster(m_poster);
        m_plugIns.Add("edmtest_keyboard", "keyboard.so");
        m_plugIns.Add(m_larkOnSimulatedBus ? "EDMLarkClientSimulated" : "edmtest_gameboard", "gameboard.so");
    }

    void TearDown() override
    {
        Stop();
        PlaybackServices::SetPoster(nullptr);
        // The poster's connection closes while its server still runs;
        // closed after it, it could only find the connection lost.
        m_poster.reset();
        m_window.reset();
        m_server.reset();
    }

    ZKAppEnvironment Environment()
    {
        ZKAppEnvironment environment;
        environment.pluginFolder = QString::fromStdString(m_plugIns.Path());
        environment.instanceName = m_instanceName;
        environment.timers = m_timers;
        environment.sessionEvents = m_session ? m_session : &m_quietSession;
        environment.displaySize = [] { return kScreen; };
        environment.makeMainWindow = [this](ZKAppController* delegate) -> std::unique_ptr<ZKMainWindowController> {
            if (m_makeMainWindow)
                return m_makeMainWindow(delegate);
            auto window = std::make_unique<CountingMainWindow>(delegate);
            window->offersScan = m_windowOffersScan;
            window->gamesInstalled = m_gamesInstalled;
            m_mainWindow = window.get();
            return window;
        };
        return environment;
    }

    // Runs the program's stages; with devices, the keyboard and the
    // gameboard are attached and known to the device manager.
    void Start(bool devices = true, QStringList arguments = {})
    {
        ZKAppEnvironment environment = Environment();
        environment.arguments = std::move(arguments);
        m_controller = std::make_unique<ZKAppController>(environment);
        m_controller->initialize();
        ASSERT_TRUE(m_controller->init());
        m_controller->awakeFromNib();
        // Device flash is read at once, without the pauses real flash needs.
        CProfilesToGoMgr::GetInstance()->SetSettleWait([](std::chrono::microseconds) {});
        m_controller->applicationDidFinishLaunching();
        m_keyboardPlugIn = std::make_unique<edmtest::PlugInControl>(EDMZentrikRegistry().PlugInPath("40"));
        ASSERT_TRUE(m_keyboardPlugIn->Loaded());
        if (!m_larkOnSimulatedBus) {
            m_gameboardPlugIn = std::make_unique<edmtest::PlugInControl>(EDMZentrikRegistry().PlugInPath("20"));
            ASSERT_TRUE(m_gameboardPlugIn->Loaded());
        }
        if (!devices)
            return;
        ASSERT_FALSE(m_larkOnSimulatedBus) << "the Lark's gameboards come through its simulated bus";
        ArrivalLog arrivals;
        m_keyboard = Attach(*m_keyboardPlugIn, kProductIDVireo);
        m_gameboard = Attach(*m_gameboardPlugIn, kProductIDLark);
        // The devices' flash, read on arrival, is done with: the keys are
        // reported again. The device manager knows a device before the main
        // thread has handled its arrival, which queues the read: until then
        // nothing is pending, and a read started after this wait would drop
        // the test's first key presses (a device reading its flash reports
        // no keys).
        CProfilesToGoMgr* flash = CProfilesToGoMgr::GetInstance();
        ASSERT_TRUE(testsupport::runMainLoopUntil([&] {
            for (std::uint32_t device : {m_keyboard, m_gameboard}) {
                if (!arrivals.arrived.count(device))
                    return false;
                void* handle = ProfilesToGoHandle(device);
                if (flash->IsReadPending(handle) || flash->IsParsePending(handle) || flash->IsDeviceBusy(handle))
                    return false;
            }
            return true;
        }, 30'000));
    }

    void Stop()
    {
        if (!m_controller)
            return;
        m_controller->applicationWillTerminate();
        m_keyboardPlugIn.reset();
        m_gameboardPlugIn.reset();
        m_controller.reset();
        m_mainWindow = nullptr;
        testsupport::runMainLoopOnce();
    }

    std::uint32_t Attach(edmtest::PlugInControl& plugIn, std::uint16_t product)
    {
        const std::uint32_t id = plugIn.Attach(kVendorID, product);
        EXPECT_NE(id, 0u);
        plugIn.WaitIdle();
        EXPECT_TRUE(testsupport::runMainLoopUntil([&] {
            std::uint16_t known = 0;
            m_controller->deviceManager()->GetProductID(id, &known);
            return known == product;
        }));
        return id;
    }

    // Fires a button on the device from its plug-in's thread and lets the
    // main thread handle it.
    void Button(std::uint32_t device, std::int32_t kind, std::uint8_t index, bool down)
    {
        edmtest::PlugInControl& plugIn = device == m_gameboard ? *m_gameboardPlugIn : *m_keyboardPlugIn;
        ASSERT_EQ(plugIn.Button(device, kind, index, down ? 1 : 0), 0);
        plugIn.WaitIdle();
        testsupport::runMainLoopOnce();
    }

    EDMTestDeviceState State(std::uint32_t device)
    {
        return (device == m_gameboard ? *m_gameboardPlugIn : *m_keyboardPlugIn).State(device);
    }

    static IQVD_Profile* Active() { return IQVD_ProfileMgr::GetInstance()->GetActiveProfile(); }

    // The program's store writes its files on a thread of its own: returns
    // once the saves so far are in their files.
    static void WaitForSaves() { IQVD_ProfileStoreMgr::GetInstance()->WaitForWrites(); }

    // A new profile of that name (and script), handed to the profile manager.
    static IQVD_Profile* AddProfile(const QString& name, const char* script = nullptr)
    {
        IQVD_ProfileFactory* factory = IQVD_ProfileFactory::GetInstance();
        factory->BeginConstruction();
        factory->SetName(name);
        factory->GenerateSID();
        if (script)
            factory->SetScript(script);
        IQVD_Profile* profile = factory->GetProduct();
        IQVD_ProfileMgr::GetInstance()->AddNewProfile(profile);
        return profile;
    }

    // Profiles of those names whose target is this test program, each set
    // up further by `prepare` (with its place in the list) and announced to
    // the controller.
    std::vector<IQVD_Profile*> ProfilesOfThisProgram(std::initializer_list<const char*> names,
                                                     const std::function<void(IQVD_Profile*, std::size_t)>& prepare = {})
    {
        const QString self = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
        std::vector<IQVD_Profile*> made;
        for (const char* name : names) {
            IQVD_Profile* profile = AddProfile(QString::fromLatin1(name));
            profile->SetTarget(self);
            if (prepare)
                prepare(profile, made.size());
            m_controller->SendNotification(NOTIFY_PROFILE_CHANGED, profile);
            made.push_back(profile);
        }
        return made;
    }

    static QString Sid(const IQVD_Profile* profile)
    {
        IQVD_String sid;
        profile->GetSID(sid);
        return sid.c_str();
    }

    // A recorded sequence of key presses, releases, pauses and mouse steps,
    // made by the program's own factories.
    static IQVD_Macro* MultiKey(std::initializer_list<MacroStep> steps)
    {
        IQVD_MacroFactory* macros = IQVD_MacroFactory::GetInstance();
        IQVD_EventFactory* events = IQVD_EventFactory::GetInstance();
        macros->BeginConstruction();
        macros->SetMacroFamily(QVDM_MULTI_KEY);
        macros->GenerateSID();
        for (const MacroStep& step : steps) {
            events->BeginConstruction();
            events->SetEventType(step.type);
            switch (step.type) {
            case IQVD_Event::ET_DELAY:
                events->SetDelay(static_cast<std::uint32_t>(step.value));
                break;
            case IQVD_Event::ET_MOUSEDOWN:
            case IQVD_Event::ET_MOUSEUP:
                events->SetMouseEvent(step.kind);
                events->SetButtonNo(step.button);
                break;
            case IQVD_Event::ET_MOUSEWHEEL:
                events->SetMouseEvent(step.kind);
                events->SetWheelDelta(step.value);
                break;
            default:
                events->SetScanCode(step.value);
                break;
            }
            macros->AddEvent(events->GetProduct());
        }
        return macros->GetProduct();
    }
    // A press and release of a key, held for a while when asked.
    static IQVD_Macro* KeyMacro(int code, std::uint32_t holdMs = 0)
    {
        return holdMs ? MultiKey({Down(code), Delay(static_cast<std::int32_t>(holdMs)), Up(code)})
                      : MultiKey({Down(code), Up(code)});
    }

    // Gives P-key `number` (1 is P1) of a family in a shift state the macro,
    // in the given profile.
    static IQVD_Assignment* Assign(IQVD_Profile* profile, IQVD_Macro* macro, int number,
                                   GAMEKEY_SHIFTSTATE shift = GAMEKEYSHIFTSTATE_M1,
                                   ASSIGNMENT_FAMILY family = QVDAF_KEYBOARD,
                                   ASSIGNMENT_PLAYMODE mode = QVDAPM_ONESHOT)
    {
        IQVD_GameKey* key = IQVD_ProfileMgr::GetInstance()->GetKeyboardModel(family)->GetGameKeyByNo(number - 1);
        EXPECT_EQ(profile->SetAssignment(key, shift, macro, family), 0u);
        IQVD_Assignment* assignment = profile->GetAssignment(key, shift, family);
        if (assignment)
            assignment->SetPlayMode(mode);
        return assignment;
    }

    QStringList KeyTranscript() const
    {
        QStringList lines;
        for (const auto& event : m_window->events()) {
            if (event.kind == testsupport::XEventRecorder::Kind::KeyDown)
                lines << QStringLiteral("press %1").arg(event.detail);
            else if (event.kind == testsupport::XEventRecorder::Kind::KeyUp)
                lines << QStringLiteral("release %1").arg(event.detail);
        }
        return lines;
    }

    const QString m_instanceName = QStringLiteral("com.quorvant.test.Zentrik") + QUuid::createUuid().toString(QUuid::Id128);
    std::unique_ptr<testsupport::PrivateXServer> m_server;
    std::unique_ptr<testsupport::XEventRecorder> m_window;
    std::shared_ptr<platform::input::EventPoster> m_poster;
    edmtest::PlugInFolder m_plugIns;
    std::shared_ptr<FakeTimers> m_timers = std::make_shared<FakeTimers>();
    // Sessions that tests drive; by default one that never says anything.
    platform::SessionEvents m_quietSession;
    platform::SessionEvents* m_session = nullptr;
    std::unique_ptr<ZKAppController> m_controller;
    CountingMainWindow* m_mainWindow = nullptr;
    // Makes the main window instead of the counting one when set.
    std::function<std::unique_ptr<ZKMainWindowController>(ZKAppController*)> m_makeMainWindow;
    // Whether the next main window can offer the scan for games.
    bool m_windowOffersScan = true;
    // Whether one of the scan's games is installed for the next main window.
    bool m_gamesInstalled = true;
    std::unique_ptr<edmtest::PlugInControl> m_keyboardPlugIn;
    std::unique_ptr<edmtest::PlugInControl> m_gameboardPlugIn;
    // Set before SetUp: the gameboard plug-in is the Lark's own test build,
    // whose gameboards the test adds to its simulated bus (and which has no
    // m_gameboardPlugIn).
    bool m_larkOnSimulatedBus = false;
    std::uint32_t m_keyboard = 0;
    std::uint32_t m_gameboard = 0;
};
