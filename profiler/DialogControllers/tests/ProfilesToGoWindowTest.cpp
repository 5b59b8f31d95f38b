// The profiles-to-go window and its conflict dialog on Qt's offscreen
// platform, over the real device manager, profile manager, profile store and
// profiles-to-go manager, with the flash keyboard's plug-in (its test build)
// on a simulated device whose flash keeps what is written to it.

#include "DialogControllers/ZKConflictProfile.h"
#include "DialogControllers/ZKGameSettingsToGoController.h"

#include "EDM/CQVD_DeviceMgr.h"
#include "EDM/ProductIds.h"
#include "EDMZentrikAPI/ZentrikInterface.h"
#include "FunctionTable/EDMFunctionTable.h"
#include "GameSettingsToGo/CProfilesToGoMgr.h"
#include "Model/Interface/NotificationIds.h"
#include "Model/Shared/ZKNotificationDispatcher.h"
#include "ProfileMgr/CProfileMgr.h"
#include "Utilities/ProfilerIdentity.h"
#include "ViewControllers/ZKAppHelpers.h"

#include "platform/StringTable.h"
#include "platform/UserDefaults.h"

#include "FakeTimers.h"
#include "MainLoop.h"
#include "PlugInTestSupport.h"
#include "ProfileStoreFixture.h"
#include "SimulatedFlash.h"
#include "SimulatedPlugInBus.h"
#include "SimulatedWren.h"
#include "RecordingOpener.h"
#include "TabStops.h"
#include "WindowGoldens.h"

#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <random>

using larktest::SimulatedFlash;

namespace {

// The id that ties the parts together: the plug-in lookup, the profiles-to-go handle, the window's
// constructor and the key under which DoneLog counts all use it.
constexpr std::uint32_t kFinch = 7001;

QString text(const char* key)
{
    return platform::localizedString(QString::fromLatin1(key), QString());
}

// Counts the manager's "request done" notices per device.
class DoneLog : public IQVD_Object
{
public:
    // Registration happens as the fixture is constructed, ahead of SetUp, so the notice for the
    // very first read is counted too.
    DoneLog() { RegisterForNotification(NOTIFY_FLASH_DONE); }
    ~DoneLog() override { UnregisterForAllNotifications(); }
    void OnNotification(std::uint32_t, IQVD_Object*, void* context) override
    {
        // The context is taken to point at a 32-bit device id and is copied out of it. A notice
        // with a null context is counted under device 0, so it can't satisfy a wait for kFinch.
        std::uint32_t device = 0;
        if (context)
            std::memcpy(&device, context, sizeof device);
        // The map is guarded because the notice and the test's reading of the count may come from
        // different threads.
        std::lock_guard lock(m_Lock);
        ++m_Done[device];
    }
    // The count only grows, so a caller takes it before starting a request and then waits for a
    // larger value. Comparing with a fixed number would break as soon as an earlier read or commit
    // had been counted. A device not seen yet reads as 0.
    int Done(std::uint32_t device)
    {
        std::lock_guard lock(m_Lock);
        return m_Done[device];
    }

private:
    std::mutex m_Lock;
    std::map<std::uint32_t, int> m_Done;
};

// The ids of the profile notifications the bus carried.
class ProfileNotices : public IQVD_Object
{
public:
    // Only notices sent after construction are recorded, so a test creates this object right
    // before the step it wants to watch.
    ProfileNotices()
    {
        for (std::uint32_t id : {NOTIFY_PROFILE_ADDED, NOTIFY_PROFILE_CHANGED, NOTIFY_PROFILE_DELETED})
            RegisterForNotification(id);
    }
    ~ProfileNotices() override { UnregisterForAllNotifications(); }
    void OnNotification(std::uint32_t id, IQVD_Object*, void*) override { ids.push_back(id); }
    std::vector<std::uint32_t> ids;
};

class Host : public IQVD_ProfileMgrHost
{
public:
    bool ParseDeviceProfiles(void* device, IQVD_ProfileContainer& into) override
    {
        // The manager is looked up on each call, not stored. SetUp hands this host to the profile
        // manager before the profiles-to-go manager has been constructed.
        return CProfilesToGoMgr::GetInstance()->ParseDeviceProfiles(device, into);
    }
};

// Holds the flash worker between its steps while closed.
class Gate
{
public:
    // Affects only later calls of pass(); a worker that is already through goes on to its next
    // wait.
    void close()
    {
        std::lock_guard lock(m_Lock);
        m_Closed = true;
    }
    void open()
    {
        {
            std::lock_guard lock(m_Lock);
            m_Closed = false;
        }
        // Notified after the inner block has released the lock, so a woken worker can take it at
        // once.
        m_Changed.notify_all();
    }
    // Stands in for the manager's settle wait. With the gate open it returns immediately, so flash
    // work runs without real delays; with it closed the calling thread blocks here until open().
    // The predicate covers spurious wake-ups and a gate opened before the wait began.
    void pass()
    {
        std::unique_lock lock(m_Lock);
        m_Changed.wait(lock, [this] { return !m_Closed; });
    }

private:
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    bool m_Closed = false;
};

class ProfilesToGoWindow : public ProfileStoreFixture
{
protected:
    // The order matters: defaults are registered and the plug-in is put in its folder before the
    // device manager is built on that folder, and the plug-in's interface is fetched from the
    // registry only after that. The keyboard is attached last, when both managers are initialized
    // and its simulated flash can answer the read that follows.
    void SetUp() override
    {
        ProfileStoreFixture::SetUp();
        bridge = std::make_unique<ZKNotificationDispatcher>();
        SetBeepHandler([this] { ++beeps; });
        m_Settings.registerDefaults({{"AutoFlashLCDEnable", true}});
        m_PlugInFolder.Add("EDMFinchClientSimulated", "finch.so");
        m_Devices = std::make_unique<CQVD_DeviceMgr>(QString::fromStdString(m_PlugInFolder.Path()));
        m_PlugIn = std::make_unique<LoadedSimulatedPlugIn>(
            EDMZentrikRegistry().GetInterface(CDeviceID(kFinch), kEDMGeneralInterface));
        ASSERT_NE(m_PlugIn->Bus(), nullptr);
        m_PlugIn->Bus()->Reset();
        m_Profiles = std::make_unique<CProfileMgr>(m_Settings);
        // Set before Initialize so the profile manager has somewhere to send device profiles from
        // the start.
        m_Profiles->SetHost(&m_Host);
        m_Profiles->Initialize();
        m_ToGo = std::make_unique<CProfilesToGoMgr>(m_Settings);
        // Installed before Initialize, so no flash step can use a real wait and slip past the
        // gate.
        m_ToGo->SetSettleWait([this](std::chrono::microseconds) { m_Gate.pass(); });
        m_ToGo->Initialize();
        auto hid = m_PlugIn->Bus()->AddHid(Service(), DeviceDescriptor{kVendorID, kProductIDFinch, 1, 0xFF00, 8, 992, 258});
        hid->SetFeatureAnswer(7, {7, 0, 0, 0});
        // The flash belongs to the HID on the bus, not to one connection. Unplug and PlugIn only
        // detach and attach the service, which is why a later read finds what an earlier commit
        // wrote.
        hid->SetResponder(std::make_shared<SimulatedFlash>(9, 8, SimulatedFlash::Busy::Never));
        // An ASSERT inside a helper returns only from that helper. This wrapper makes the caller
        // stop as well, and the other calls of PlugIn and Unplug in test bodies use it for the
        // same reason.
        ASSERT_NO_FATAL_FAILURE(PlugIn());
    }

    void TearDown() override
    {
        // Opened first: a test that stopped early with the gate closed would otherwise leave the
        // flash worker blocked in pass() while its manager shuts down.
        m_Gate.open();
        m_ToGo->Shutdown();
        m_ToGo.reset();
        m_Profiles->ShutDown();
        m_Profiles.reset();
        // From here on the teardown mirrors SetUp: the managers go before the plug-in, and the
        // plug-in's bus is reset while its interface is still held.
        m_Devices.reset();
        if (m_PlugIn && m_PlugIn->Bus())
            m_PlugIn->Bus()->Reset();
        m_PlugIn.reset();
        // One more pass of the main loop lets queued work run while the dispatcher still exists.
        testsupport::runMainLoopOnce();
        bridge.reset();
        SetBeepHandler({});
        ProfileStoreFixture::TearDown();
    }

    // The bus finds the device by this service. Adding, attaching and detaching must all use the
    // same one, or a replug would be a different keyboard.
    static DeviceService Service() { return wrentest::Service("finch", kProductIDFinch); }
    static void* Handle() { return ProfilesToGoHandle(kFinch); }

    // Plugs the keyboard in; with `waitForRead`, returns once its flash is read.
    void PlugIn(bool waitForRead = true)
    {
        // Read before Attach; taken afterwards, a quick read could already be in the count and the
        // wait below would never end successfully.
        const int before = m_Done.Done(kFinch);
        m_PlugIn->Bus()->Attach(Service());
        ASSERT_TRUE(m_PlugIn->Bus()->WaitUntilReported());
        if (!waitForRead)
            return;
        ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return m_Done.Done(kFinch) > before; }));
        // Lets the main loop deliver what the done notice has queued before the test looks at the
        // profiles.
        testsupport::runMainLoopOnce();
    }
    void Unplug()
    {
        m_PlugIn->Bus()->Detach(Service());
        ASSERT_TRUE(m_PlugIn->Bus()->WaitUntilReported());
        // The report from the bus comes first and the managers' cleanup later, so this waits until
        // the device's name and its profiles are both gone. Tests that replug rely on it: whatever
        // shows up afterwards was read from the flash.
        ASSERT_TRUE(testsupport::runMainLoopUntil(
            [&] { return m_ToGo->GetDeviceName(Handle()).is_empty() && DeviceProfileNames().isEmpty(); }));
    }

    // A machine profile, saved as the program saves it.
    IQVD_Profile* machineProfile(const QString& name, int macros = 1)
    {
        // Each profile gets a fresh SID, so two of them may share a name, and a name conflict can
        // be set up without an identity conflict.
        IQVD_Profile* profile = makeProfile(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), name,
                                            QString(), macros);
        m_Profiles->AddNewProfile(profile);
        return profile;
    }
    IQVD_Profile* deviceProfile(const QString& name)
    {
        IQVD_Profile* profile =
            makeProfile(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), name, QString(), 1);
        // The handle is what makes this a device profile. It is set before AddNewProfile so that
        // the manager never sees it as one of the machine's own.
        profile->SetProfilesToGoDeviceHandle(Handle());
        m_Profiles->AddNewProfile(profile);
        return profile;
    }
    // A machine profile of `macros` shell macros whose commands do not
    // compress: about 55 bytes of flash each.
    IQVD_Profile* bulkyProfile(const QString& name, int macros)
    {
        IQVD_Profile* profile = machineProfile(name, 0);
        // Seeded from the name, so "Big A" and "Big B" hold different text. With equal content the
        // second could shrink against the first and the sizes the overflow test counts on would be
        // off.
        std::mt19937 random(static_cast<std::uint32_t>(qHash(name)));
        for (int n = 0; n < macros; ++n) {
            QString command;
            // 64 random hex digits carry 4 bits each, so at least about 32 bytes per command
            // remain however well they are packed.
            for (int c = 0; c < 64; ++c)
                command += QString::number(random() % 16, 16);
            // The factory is shared and builds one macro at a time: BeginConstruction starts a new
            // one, the setters fill it in, and GetProduct hands it over. Each macro gets its own
            // SID.
            m_MacroFactory.BeginConstruction();
            m_MacroFactory.SetMacroFamily(QVDM_SHELL);
            m_MacroFactory.GenerateSID();
            m_MacroFactory.SetName(QStringLiteral("m%1").arg(n));
            m_MacroFactory.SetShellCmd(command, QStringLiteral("/tmp"));
            profile->AddMacro(m_MacroFactory.GetProduct());
        }
        return profile;
    }

    // Asks the profile manager, not the window, so it shows what was really merged. The window's
    // working copy is read through profilesOnDevice() instead.
    QStringList DeviceProfileNames()
    {
        QStringList names;
        for (int n = 0; n < m_Profiles->GetProfileCount(); ++n) {
            IQVD_Profile* profile = m_Profiles->GetProfileByNo(n);
            if (profile->IsProfileToGo() && ProfilesToGoDeviceID(profile->GetProfilesToGoDeviceHandle()) == kFinch)
                names << nameOf(profile);
        }
        // Sorted so that expectations don't depend on the manager's order. The sort is
        // case-sensitive, which puts "Arena" before "arena".
        names.sort();
        return names;
    }

    // Runs the window; `during` runs once it is up. A window `during` left
    // open is cancelled, so a failed expectation cannot hang the test.
    int session(ZKGameSettingsToGoController& window, std::function<void()> during)
    {
        // Queued before run(), which blocks in the window's own event loop; the timer fires inside
        // that loop. An ASSERT in `during` leaves only `during`, and the cancel after it still
        // ends the session. The tests expect 1 from run() for OK and 0 for Cancel or a removed
        // device.
        QTimer::singleShot(0, [&window, during] {
            during();
            if (window.isInSession())
                window.cancel();
        });
        return window.run();
    }

    static void select(QTreeWidget* list, const QStringList& names)
    {
        // Starts from an empty selection, so rows left selected by an earlier step aren't copied
        // again. Names are matched exactly, with case: "arena" does not pick "Arena".
        list->clearSelection();
        for (int row = 0; row < list->topLevelItemCount(); ++row) {
            if (names.contains(list->topLevelItem(row)->text(0)))
                list->topLevelItem(row)->setSelected(true);
        }
    }

    // Answers the conflict dialog the next copy opens: an option, or 0 to
    // press Escape. The name it asked about lands in `asked`.
    static void answerConflict(ZKGameSettingsToGoController& window, int option, QString* asked = nullptr)
    {
        // Must be called before the click that copies. That click doesn't return until the
        // conflict dialog is answered, so the answer has to be queued already and run in the
        // dialog's own loop. `asked` must stay alive until then.
        QTimer::singleShot(0, [&window, option, asked] {
            ZKConflictProfile* dialog = window.conflictDialog();
            ASSERT_TRUE(dialog);
            if (asked)
                *asked = dialog->profileNameLabel()->text();
            if (option == 0) {
                QTest::keyClick(dialog->window(), Qt::Key_Escape);
                return;
            }
            dialog->option(option)->click();
            QTest::mouseClick(dialog->okButton(), Qt::LeftButton);
        });
    }

    static QString gauge(unsigned long used, int percent)
    {
        // The first number is bytes used, the second the percentage still free, cut to a whole
        // number: 16 of 32768 bytes leaves 99.95, shown as 99.
        return QStringLiteral("%1 (%2)").arg(text("4524").arg(used), text("4525").arg(percent));
    }

    std::unique_ptr<ZKNotificationDispatcher> bridge;
    int beeps = 0;
    platform::UserDefaults m_Settings{kProfilerBundleIdentifier};
    DoneLog m_Done;
    Host m_Host;
    // Declared ahead of m_ToGo, so it outlives the manager whose settle wait blocks on it.
    Gate m_Gate;
    edmtest::PlugInFolder m_PlugInFolder;
    std::unique_ptr<CQVD_DeviceMgr> m_Devices;
    std::unique_ptr<LoadedSimulatedPlugIn> m_PlugIn;
    std::unique_ptr<CProfileMgr> m_Profiles;
    std::unique_ptr<CProfilesToGoMgr> m_ToGo;
    // Time for the windows moves only when a test calls advance(), so a poll can't fire between
    // two expectations.
    std::shared_ptr<FakeTimers> timers = std::make_shared<FakeTimers>();
};

} // namespace

// The steps build on each other within one session. "arena" clashes with "Arena" because names are
// compared without case. Keeping both gives the copy the existing name plus the first free number,
// (2) and then (3). Replacing drops "Arena" and brings in "arena". Keeping the existing one and
// pressing Escape both leave the set as it was.
TEST_F(ProfilesToGoWindow, ANameTakenOnTheDeviceAsksWhatToDo)
{
    machineProfile(QStringLiteral("arena"));
    deviceProfile(QStringLiteral("Arena"));
    ZKGameSettingsToGoController window(kFinch, timers);
    const struct
    {
        int option; // 0: Escape
        QStringList device;
    } steps[] = {
        {ZKConflictProfile::kKeepBoth, {"Arena", "Arena(2)"}},
        {ZKConflictProfile::kKeepBoth, {"Arena", "Arena(2)", "Arena(3)"}},
        {ZKConflictProfile::kReplace, {"Arena(2)", "Arena(3)", "arena"}},
        {ZKConflictProfile::kKeepExisting, {"Arena(2)", "Arena(3)", "arena"}},
        {0, {"Arena(2)", "Arena(3)", "arena"}},
    };
    EXPECT_EQ(session(window,
                      [&] {
                          // The set starts as what the device holds; each step below changes only
                          // the window's copy of it.
                          EXPECT_EQ(window.profilesOnDevice(), QStringList{"Arena"});
                          for (const auto& step : steps) {
                              SCOPED_TRACE(step.option);
                              QString asked;
                              select(window.machineList(), {"arena"});
                              answerConflict(window, step.option, &asked);
                              QTest::mouseClick(window.copyToDeviceButton(), Qt::LeftButton);
                              // The dialog names the profile being copied, "arena", not the
                              // "Arena" it clashes with.
                              EXPECT_EQ(asked, "arena");
                              EXPECT_FALSE(window.conflictDialog()) << "released";
                              EXPECT_EQ(window.profilesOnDevice(), step.device);
                              // The list on screen has to follow the set behind it, so its rows
                              // are counted separately.
                              EXPECT_EQ(window.deviceList()->topLevelItemCount(), step.device.size());
                          }
                          // Copied back, a device profile asks on the machine side too.
                          select(window.deviceList(), {"arena"});
                          answerConflict(window, ZKConflictProfile::kKeepBoth);
                          QTest::mouseClick(window.copyToMachineButton(), Qt::LeftButton);
                          EXPECT_TRUE(window.profilesOnHost().contains("arena(2)"));
                          window.cancel();
                      }),
              0);
    EXPECT_EQ(DeviceProfileNames(), QStringList{"Arena"}) << "Cancel merges nothing";
}

// Sizes at about 55 bytes a macro: 350 macros take some 19,000 bytes, so one big profile fits in
// the 32768 bytes and two, at some 38,500, do not.
TEST_F(ProfilesToGoWindow, ASetThatOverflowsTheFlashIsRefusedWhole)
{
    bulkyProfile(QStringLiteral("Big A"), 350);
    bulkyProfile(QStringLiteral("Big B"), 350);
    machineProfile(QStringLiteral("Small"));
    ZKGameSettingsToGoController window(kFinch, timers);
    session(window, [&] {
        select(window.machineList(), {"Big A"});
        QTest::mouseClick(window.copyToDeviceButton(), Qt::LeftButton);
        ASSERT_EQ(window.profilesOnDevice(), QStringList{"Big A"});
        EXPECT_FALSE(window.alertSheet());
        // Taken with "Big A" already in place. The same text after the refusal shows that the
        // space of the rejected copies was given back.
        const QString before = window.memoryLabel()->text();
        EXPECT_NE(before, gauge(16, 99));

        // "Small" would fit beside "Big A" on its own. It is selected with "Big B" to show that a
        // copy of several profiles is undone as a whole, not just the one that didn't fit.
        select(window.machineList(), {"Small", "Big B"});
        QTest::mouseClick(window.copyToDeviceButton(), Qt::LeftButton);
        ASSERT_TRUE(window.alertSheet());
        EXPECT_EQ(window.alertSheet()->text(), text("4512"));
        EXPECT_EQ(window.alertSheet()->informativeText(), text("4534"));
        EXPECT_EQ(window.alertSheet()->icon(), QMessageBox::Critical);
        EXPECT_EQ(window.profilesOnDevice(), QStringList{"Big A"}) << "both copies taken back";
        EXPECT_EQ(window.deviceList()->topLevelItemCount(), 1);
        EXPECT_EQ(window.memoryLabel()->text(), before);
        // The alert is dismissed before the window under it is cancelled.
        window.alertSheet()->accept();
        window.cancel();
    });
}

TEST_F(ProfilesToGoWindow, TheGaugeCountsTheNameAndTheProfiles)
{
    machineProfile(QStringLiteral("Racing"), 3);
    ZKGameSettingsToGoController window(kFinch, timers);
    session(window, [&] {
        // The header and the 8 bytes kept free.
        EXPECT_EQ(window.memoryLabel()->text(), gauge(16, 99));
        // A name costs 8 bytes plus two for each character and two more: "ab" gives 8 + 2*2 + 2 =
        // 14 and "On the road" 8 + 11*2 + 2 = 32. An empty name costs nothing, not even the 8.
        const struct
        {
            QString name;
            unsigned long used;
        } rows[] = {
            {QStringLiteral("ab"), 16 + 8 + 6},
            {QStringLiteral("On the road"), 16 + 8 + 24},
            {QString(), 16},
        };
        for (const auto& row : rows) {
            // The field is cleared as a user would do it, so the gauge is updated through the edit
            // signals. For the empty row keyClicks types nothing, and the clearing alone must
            // bring the gauge back to 16.
            window.deviceNameField()->selectAll();
            window.deviceNameField()->del();
            QTest::keyClicks(window.deviceNameField(), row.name);
            EXPECT_EQ(window.deviceName(), row.name);
            EXPECT_EQ(window.memoryLabel()->text(),
                      gauge(row.used, int(100.0f - float(row.used) * 100.0f / 32768.0f)))
                << row.name.toStdString();
        }
        // The profiles count as long as they are there, whatever the name.
        const auto used = [&] { return window.memoryLabel()->text().section(QLatin1Char(' '), 0, 0).toULong(); };
        select(window.machineList(), {"Racing"});
        QTest::mouseClick(window.copyToDeviceButton(), Qt::LeftButton);
        // used() reads the number before the gauge's first space. The name is empty at this point,
        // left so by the last row, so everything above 16 belongs to the profile.
        const unsigned long withProfile = used();
        // Only a lower bound, since the packed size of the profile isn't fixed here: header, free
        // bytes and 8 more must be exceeded.
        EXPECT_GT(withProfile, 16u + 8u);
        QTest::keyClicks(window.deviceNameField(), QStringLiteral("ab"));
        EXPECT_EQ(used(), withProfile + 8 + 6);
        select(window.deviceList(), {"Racing"});
        QTest::mouseClick(window.deleteFromDeviceButton(), Qt::LeftButton);
        // With the profile gone the name still counts: 16 + 8 + 6 = 30.
        EXPECT_EQ(used(), 16u + 8 + 6);
        window.cancel();
    });
}

// First puts a named set into the flash, then replugs with the gate closed, so that the window
// opens while the read is held halfway.
TEST_F(ProfilesToGoWindow, AReadUnderWayAtOpeningHoldsTheWindowUntilItEnds)
{
    deviceProfile(QStringLiteral("Racing"));
    ASSERT_TRUE(m_ToGo->SetDeviceName(Handle(), QStringLiteral("Set")));
    const int before = m_Done.Done(kFinch);
    m_ToGo->CommitDevice(Handle(), true);
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return m_Done.Done(kFinch) > before; }));
    ASSERT_NO_FATAL_FAILURE(Unplug());
    // Closed before the keyboard returns; otherwise the read could finish before the window opens.
    // PlugIn is told not to wait, because the done notice can't come while the gate is closed.
    m_Gate.close();
    ASSERT_NO_FATAL_FAILURE(PlugIn(false));
    // The window looks at this state when it opens, so the read must be known to be pending first.
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return m_ToGo->IsReadPending(Handle()); }));

    machineProfile(QStringLiteral("Mine"));
    ZKGameSettingsToGoController window(kFinch, timers);
    session(window, [&] {
        EXPECT_TRUE(window.progressSheet()->isVisible());
        for (QPushButton* button : {window.copyToDeviceButton(), window.copyToMachineButton(),
                                    window.deleteFromDeviceButton(), window.okButton(), window.cancelButton(),
                                    window.helpButton()})
            EXPECT_FALSE(button->isEnabled()) << button->accessibleName().toStdString();
        // Deleting a machine profile needs nothing from the device, so it stays possible during
        // the read.
        EXPECT_TRUE(window.deleteFromMachineButton()->isEnabled());
        EXPECT_TRUE(window.profilesOnDevice().isEmpty());
        // One poll while the gate is still closed: finding the read unfinished, it must leave the
        // sheet up and go on polling.
        timers->advance(ZKGameSettingsToGoController::kReadPollInterval);
        EXPECT_TRUE(window.progressSheet()->isVisible()) << "still reading";

        m_Gate.open();
        // The read is over, but the window learns of it only at its next poll. The fake clock
        // keeps these two moments apart, so both states can be checked.
        ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return !m_ToGo->IsReadPending(Handle()); }));
        EXPECT_TRUE(window.profilesOnDevice().isEmpty()) << "not asked yet";
        timers->advance(ZKGameSettingsToGoController::kReadPollInterval);
        EXPECT_FALSE(window.progressSheet()->isVisible());
        EXPECT_EQ(window.profilesOnDevice(), QStringList{"Racing"});
        EXPECT_EQ(window.deviceNameField()->text(), "Set");
        EXPECT_TRUE(window.okButton()->isEnabled());
        EXPECT_TRUE(timers->running().empty()) << "the poll stops";
        window.cancel();
    });
}

TEST_F(ProfilesToGoWindow, OKMergesTheSetWhichSurvivesAReplug)
{
    IQVD_Profile* racing = machineProfile(QStringLiteral("Racing"), 3);
    IQVD_Profile* old = machineProfile(QStringLiteral("Old"));
    // The file name is built from the SID up front, because `old` must not be used once the
    // session has deleted the profile.
    const QString oldFile = sidOf(old) + "." + CQVDProfileStoreMgr::kProfileExtension;
    ASSERT_TRUE(folderEntries().contains(oldFile));
    const QString racingSID = sidOf(racing);

    ZKGameSettingsToGoController window(kFinch, timers);
    EXPECT_EQ(session(window,
                      [&] {
                          select(window.machineList(), {"Racing"});
                          QTest::mouseClick(window.copyToDeviceButton(), Qt::LeftButton);
                          select(window.machineList(), {"Old"});
                          QTest::mouseClick(window.deleteFromMachineButton(), Qt::LeftButton);
                          QTest::keyClicks(window.deviceNameField(), QStringLiteral("On the road"));
                          // OK ends the session itself, so the cancel in session() finds nothing
                          // open and the result stays 1.
                          QTest::mouseClick(window.okButton(), Qt::LeftButton);
                      }),
              1);
    EXPECT_FALSE(m_Profiles->GetProfileByName(QStringLiteral("Old")));
    EXPECT_FALSE(folderEntries().contains(oldFile)) << "its file is deleted";
    // Compares pointers: the copy on the device is a separate profile, and merging must neither
    // replace nor move the machine's one.
    EXPECT_EQ(m_Profiles->GetProfileBySID(racingSID), racing) << "the machine's own profile stays as it was";
    EXPECT_EQ(DeviceProfileNames(), QStringList{"Racing"});

    // The main window's forced commit, then a replug.
    const int before = m_Done.Done(kFinch);
    // Merging changes only what the managers hold in memory. The commit writes it to the flash,
    // and since Unplug waits until the device's profiles are gone, the names checked after the
    // replug come from the flash.
    m_ToGo->CommitDevice(Handle(), true);
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return m_Done.Done(kFinch) > before; }));
    ASSERT_NO_FATAL_FAILURE(Unplug());
    ASSERT_NO_FATAL_FAILURE(PlugIn());
    EXPECT_EQ(DeviceProfileNames(), QStringList{"Racing"});
    EXPECT_EQ(QString(m_ToGo->GetDeviceName(Handle()).c_str()), "On the road");

    // OK without any change merges nothing.
    ProfileNotices notices;
    ZKGameSettingsToGoController again(kFinch, timers);
    // Return in the window acts as OK, hence 1. With nothing changed, no profile may be added,
    // changed or deleted, so the notices stay empty.
    EXPECT_EQ(session(again, [&] { QTest::keyClick(again.window(), Qt::Key_Return); }), 1);
    EXPECT_TRUE(notices.ids.empty());
}

TEST_F(ProfilesToGoWindow, RemovingTheDeviceEndsOnlyItsOwnWindow)
{
    machineProfile(QStringLiteral("Mine"));
    {
        ZKGameSettingsToGoController window(kFinch, timers);
        EXPECT_EQ(session(window,
                          [&] {
                              select(window.machineList(), {"Mine"});
                              QTest::mouseClick(window.copyToDeviceButton(), Qt::LeftButton);
                              // Unplug runs the main loop itself, so the removal reaches the
                              // window while its session is still running. The session then ends
                              // with 0, as for Cancel, and the copied "Mine" is thrown away.
                              Unplug();
                              EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return !window.isInSession(); }));
                          }),
                  0);
        EXPECT_TRUE(DeviceProfileNames().isEmpty()) << "nothing merged";
    }
    ASSERT_NO_FATAL_FAILURE(PlugIn());

    // A window that closed no longer follows the device.
    ZKGameSettingsToGoController closed(kFinch, timers);
    // Opened and closed again but kept alive, so that a subscription it had left behind would
    // still react to the removal below.
    EXPECT_EQ(session(closed, [&] { closed.cancel(); }), 0);
    QWidget other;
    QTimer::singleShot(0, [&] {
        Unplug();
        StopModalSession(7);
    });
    // Modal sessions share one stop call. Had the closed window answered the removal by stopping a
    // session, this unrelated one would have ended early with another code than 7.
    EXPECT_EQ(StartModalSessionForWindow(&other), 7);
}

TEST_F(ProfilesToGoWindow, RemovalWhileTheConflictDialogAsksEndsBothAndKeepsNothing)
{
    machineProfile(QStringLiteral("arena"));
    deviceProfile(QStringLiteral("Arena"));
    ZKGameSettingsToGoController window(kFinch, timers);
    EXPECT_EQ(session(window,
                      [&] {
                          select(window.machineList(), {"arena"});
                          // Queued before the click so that it fires in the conflict dialog's
                          // loop. Removal has to end two nested loops, the dialog's and the
                          // window's, and the click returns only when the dialog is gone.
                          QTimer::singleShot(0, [&] {
                              ASSERT_TRUE(window.conflictDialog());
                              Unplug();
                          });
                          QTest::mouseClick(window.copyToDeviceButton(), Qt::LeftButton);
                          EXPECT_FALSE(window.conflictDialog());
                          EXPECT_FALSE(window.isInSession());
                          // The window still shows the set it opened with, although the device and
                          // its profiles have gone from the manager.
                          EXPECT_EQ(window.profilesOnDevice(), QStringList{"Arena"}) << "the copy is dropped";
                      }),
              0);
}

TEST_F(ProfilesToGoWindow, EveryControlHasANameAndTheKeyboardWorksIt)
{
    // Called before any widget is made, so that fonts and style match the stored images.
    testsupport::pinWindowRendering();
    machineProfile(QStringLiteral("Arena Night"));
    machineProfile(QStringLiteral("Racing"));
    deviceProfile(QStringLiteral("Flying"));
    ZKGameSettingsToGoController window(kFinch, timers);
    // The expected Tab order, compared pair by pair: 10 controls give 9 steps, and the step from
    // the last back to the first isn't checked.
    const QList<QWidget*> order = {window.deviceNameField(),     window.machineList(),
                                   window.copyToDeviceButton(),  window.copyToMachineButton(),
                                   window.deviceList(),          window.deleteFromMachineButton(),
                                   window.deleteFromDeviceButton(), window.helpButton(),
                                   window.cancelButton(),        window.okButton()};
    for (QWidget* control : order) {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
        ASSERT_TRUE(accessible);
        EXPECT_FALSE(accessible->text(QAccessible::Name).isEmpty()) << control->metaObject()->className();
    }
    for (int n = 0; n + 1 < order.size(); ++n)
        EXPECT_EQ(testsupport::nextTabStop(order[n]), order[n + 1]) << n;

    EXPECT_EQ(session(window,
                      [&] {
                          // Focus is removed before the picture is taken, so that no focus frame
                          // or text cursor shows up in the comparison.
                          if (QWidget* focused = QApplication::focusWidget())
                              focused->clearFocus();
                          QString why;
                          EXPECT_TRUE(testsupport::matchesWindowGolden(
                              window.window()->grab().toImage(),
                              testsupport::sourceFolder() + "/profiler/DialogControllers/tests/golden/profiles-to-go.png",
                              &why))
                              << qPrintable(why);
                          // Rows are chosen and copied from the keyboard.
                          window.machineList()->setFocus();
                          QTest::keyClick(window.machineList(), Qt::Key_Down);
                          QTest::keyClick(window.machineList(), Qt::Key_Down);
                          window.copyToDeviceButton()->setFocus();
                          QTest::keyClick(window.copyToDeviceButton(), Qt::Key_Space);
                          // "Flying" plus one copy. A plain Down moves the selection instead of
                          // extending it, so two presses still leave a single row selected.
                          EXPECT_EQ(window.profilesOnDevice().size(), 2);
                          // Sent to the list, not the window: Escape must work wherever the focus
                          // is.
                          QTest::keyClick(window.machineList(), Qt::Key_Escape);
                      }),
              0);
    EXPECT_EQ(DeviceProfileNames(), QStringList{"Flying"}) << "Escape cancelled";

    // The conflict dialog: options by arrow keys, Return for OK, Escape aborts.
    ZKConflictProfile dialog;
    dialog.setProfileName(QStringLiteral("Arena Night"));
    QTimer::singleShot(0, [&] {
        QString why;
        EXPECT_TRUE(testsupport::matchesWindowGolden(
            dialog.window()->grab().toImage(),
            testsupport::sourceFolder() + "/profiler/DialogControllers/tests/golden/profile-conflict.png", &why))
            << qPrintable(why);
        for (int tag : {1, 2, 3})
            EXPECT_FALSE(dialog.option(tag)->accessibleName().isEmpty());
        dialog.window()->activateWindow();
        // Arrow keys move between radio buttons by moving the focus, which needs an active window.
        ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.window()));
        dialog.option(ZKConflictProfile::kKeepBoth)->setFocus();
        QTest::keyClick(dialog.option(ZKConflictProfile::kKeepBoth), Qt::Key_Up);
        // Moving with the arrow also checks the option, so no Space is needed before Return
        // accepts the choice.
        EXPECT_EQ(dialog.copyOption(), ZKConflictProfile::kKeepExisting);
        QTest::keyClick(dialog.option(ZKConflictProfile::kKeepExisting), Qt::Key_Return);
    });
    EXPECT_EQ(dialog.run(), 1);
    EXPECT_EQ(dialog.copyOption(), ZKConflictProfile::kKeepExisting);
    // The same dialog is run a second time. Escape returns the abort code, so the caller can tell
    // it from OK with "keep existing", although both leave the device's set unchanged.
    QTimer::singleShot(0, [&] { QTest::keyClick(dialog.window(), Qt::Key_Escape); });
    EXPECT_EQ(dialog.run(), kModalSessionAbortCode);
}

TEST_F(ProfilesToGoWindow, HelpOpensItsPageAndEveryTextIsInTheShippedTable)
{
    auto opener = std::make_shared<testsupport::RecordingOpener>();
    // The opener is shared by the whole process. It is put back right after the session, before
    // the ASSERT that could leave the test early; the local pointer keeps the recording readable.
    platform::DesktopOpener::setShared(opener);
    ZKGameSettingsToGoController window(kFinch, timers);
    // Help leaves the window open, so session() cancels it afterwards.
    session(window, [&] { QTest::mouseClick(window.helpButton(), Qt::LeftButton); });
    platform::DesktopOpener::setShared(nullptr);
    ASSERT_EQ(opener->opened.size(), 1);
    EXPECT_TRUE(QFileInfo::exists(opener->opened.constFirst().toLocalFile()))
        << opener->opened.constFirst().toString().toStdString();

    const platform::StringTable table = platform::StringTable::load(kProfilerProgramName);
    // Looked up with an empty fallback, so a key the table lacks comes back empty and is reported
    // by name. A text added to one of these windows needs its key added here too.
    for (const char* key :
         {"4512", "4524", "4525", "4533", "4534", "3100", "3102", "ToGo_Window_Title", "ToGo_Set_Name_Label",
          "ToGo_Set_Name_Field", "ToGo_Machine_List", "ToGo_Device_List", "ToGo_Copy_To_Device",
          "ToGo_Copy_To_Machine", "ToGo_Delete_From_Machine", "ToGo_Delete_From_Device", "ToGo_Memory",
          "ToGo_Progress", "Profile_Conflict_Title", "Profile_Conflict_Question", "Profile_Conflict_Name",
          "Profile_Conflict_Replace", "Profile_Conflict_Skip", "Profile_Conflict_Rename", "Scan_Window_Title",
          "Scan_Intro", "Scan_Add_Column", "Scan_Game_Column", "Scan_Games_List", "Scan_Status"})
        EXPECT_FALSE(table.lookup(QString::fromLatin1(key), QString()).isEmpty()) << key;
}
