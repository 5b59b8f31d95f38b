// The profile-cycling hot key on the program's private X server, with the
// profile manager switching the profiles: keys typed through XTest in, the
// active profile out.

#include "ProfileStoreFixture.h"
#include "RecorderTestSupport.h"

#include "Model/Interface/NotificationIds.h"
#include "ProfileMgr/CMacroRecorder.h"
#include "ProfileMgr/CProfileMgr.h"
#include "Utilities/ProfilerIdentity.h"
#include "Utilities/ZKHotKeyHandler.h"

#include "platform/UserDefaults.h"
#include "platform/input/KeyEventSource.h"

#include "FakeKeyboard.h"
#include "MainLoop.h"

#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>

using namespace recordertest;
using testsupport::FakeKeyboard;
using namespace std::chrono_literals;

namespace {

// F5 with left Control: (96 << 16) | 0x01, its bytes reversed as stored.
constexpr std::int32_t kControlF5 = 0x00600001;
constexpr int kStoredControlF5 = 16801792;
constexpr unsigned kXRightControl = 105;
const QString kGame = "/usr/games/game";

// What the application controller does on the hot key: the next profile,
// then the activation for the application in front.
class CyclingDelegate : public ZKHotKeyHandlerDelegate
{
public:
    explicit CyclingDelegate(CProfileMgr& manager) : m_Manager(manager) {}
    void activateNextProfile(ZKHotKeyHandler*) override
    {
        // Taken as the handler calls, before the switch's own work, whose
        // length varies on a busy machine and would shorten the next gap.
        times.push_back(std::chrono::steady_clock::now());
        m_Manager.ActivateNextProfile();
        QString front = kGame;
        CQVD_NotificationDispatcher::GetInstance()->SendNotification(NOTIFY_ACTIVATE_FOR_APPLICATION, nullptr, &front);
        active.append(nameOf(m_Manager.GetActiveProfile()));
    }

    QStringList active;
    std::vector<std::chrono::steady_clock::time_point> times;

private:
    CProfileMgr& m_Manager;
};

class HotKey : public ProfileStoreFixture
{
protected:
    void SetUp() override
    {
        ProfileStoreFixture::SetUp();
        ASSERT_FALSE(displayName().isEmpty()) << "no private X server";
        keyboard = FakeKeyboard::open(displayName().constData());
        ASSERT_TRUE(keyboard);
        // Repeats come only where a case asks for them.
        keyboard->setAutoRepeat(60s, 1s);
        for (const auto& [guid, name] : {std::pair{kGuidFirst, "first"}, std::pair{kGuidSecond, "second"}}) {
            IQVD_Profile* profile = makeProfile(guid, name, kGame);
            ASSERT_EQ(m_Store.SaveProfile(profile), QVD_OK);
            m_ProfileFactory.Destroy(profile);
        }
        manager = std::make_unique<CProfileMgr>(settings);
        manager->Initialize();
        manager->ActivateProfileByTarget(kGame);
        ASSERT_EQ(nameOf(manager->GetActiveProfile()), "first");
        delegate = std::make_unique<CyclingDelegate>(*manager);
        handler = std::make_unique<ZKHotKeyHandler>(settings, delegate.get());
    }

    void TearDown() override
    {
        handler.reset();
        if (manager)
            manager->ShutDown();
        manager.reset();
        ProfileStoreFixture::TearDown();
    }

    void Arm(const QVariant& stored)
    {
        settings.setValue(ZKHotKeyHandler::kProfileCyclingCmdKey, stored);
        handler->startSendingHotKeyEvents();
    }

    // Types (X keycode, down) pairs and waits until the handler has read
    // them all.
    void Type(std::initializer_list<std::pair<unsigned, bool>> keys)
    {
        const std::uint64_t before = handler->eventTap() ? handler->eventTap()->eventsSeen() : 0;
        for (const auto& [keycode, down] : keys)
            down ? keyboard->press(keycode) : keyboard->release(keycode);
        if (!handler->isWatching())
            return;
        ASSERT_TRUE(testsupport::runMainLoopUntil(
            [&] { return handler->eventTap()->eventsSeen() >= before + keys.size(); }, 10'000));
    }

    bool WaitForSwitches(int count)
    {
        return testsupport::runMainLoopUntil([&] { return delegate->active.size() >= count; }, 10'000);
    }

    static inline const QString kGuidFirst = "AAAAAAAA-0000-4000-8000-00000000000A";
    static inline const QString kGuidSecond = "BBBBBBBB-0000-4000-8000-00000000000B";

    platform::UserDefaults settings{kProfilerBundleIdentifier};
    std::unique_ptr<FakeKeyboard> keyboard;
    std::unique_ptr<CProfileMgr> manager;
    std::unique_ptr<CyclingDelegate> delegate;
    std::unique_ptr<ZKHotKeyHandler> handler;
};

TEST(HotKeySetting, ReadsTheStoredKeystrokeWithItsBytesReversed)
{
    const struct
    {
        QVariant stored;
        std::optional<std::int32_t> keystroke;
    } rows[] = {
        {QVariant(kStoredControlF5), kControlF5},
        {QVariant(QStringLiteral("16801792")), kControlF5},
        {QVariant(-1), -1},
        {QVariant(QStringLiteral("-1")), -1},
        {QVariant(qlonglong(4294967295)), -1}, // -1 written unsigned
        {QVariant(QStringLiteral("0")), 0},    // the A key alone, when stored so
        // Damaged values are no keystroke at all, not the A key.
        {QVariant(QStringLiteral("garbage")), std::nullopt},
        {QVariant(QString()), std::nullopt},
        {QVariant(), std::nullopt},
        {QVariant(QStringLiteral("1.5")), std::nullopt},
        {QVariant(QStringLiteral("16801792x")), std::nullopt},
        {QVariant(qlonglong(4294967296)), std::nullopt},
        {QVariant(true), std::nullopt},
    };
    for (const auto& row : rows)
        EXPECT_EQ(ZKHotKeyHandler::keystrokeFromSetting(row.stored), row.keystroke) << row.stored.toString().toStdString();
}

TEST_F(HotKey, NoKeystrokeOrADamagedOneWatchesNothing)
{
    for (const QVariant& stored : {QVariant(-1), QVariant(QStringLiteral("garbage")), QVariant(QStringLiteral(""))}) {
        Arm(stored);
        EXPECT_FALSE(handler->isWatching()) << stored.toString().toStdString();
        EXPECT_EQ(handler->profileCyclingCommand(), -1);
    }
    EXPECT_EQ(handler->eventTap(), nullptr) << "nothing was ever watched";
    Arm(kStoredControlF5);
    EXPECT_TRUE(handler->isWatching());
    EXPECT_EQ(handler->profileCyclingCommand(), kControlF5);
    Arm(QStringLiteral("damaged"));
    EXPECT_FALSE(handler->isWatching());
    Type({{kXA, true}, {kXA, false}, {kXLeftControl, true}, {kXF5, true}, {kXF5, false}, {kXLeftControl, false}});
    testsupport::runMainLoopOnce();
    EXPECT_TRUE(delegate->active.isEmpty());
}

TEST_F(HotKey, ControlThenF5SwitchesOncePerF5Press)
{
    Arm(kStoredControlF5);
    ASSERT_TRUE(handler->isWatching());
    Type({{kXF5, true}, {kXF5, false}});
    EXPECT_TRUE(delegate->active.isEmpty()) << "F5 alone";

    Type({{kXLeftControl, true}, {kXF5, true}});
    EXPECT_EQ(delegate->active, QStringList{"second"});
    Type({{kXF5, false}, {kXF5, true}});
    EXPECT_EQ(delegate->active, (QStringList{"second", "first"}));
    // A second press without a release counts as a repeat of the key.
    Type({{kXF5, true}, {kXF5, false}, {kXLeftControl, false}});
    EXPECT_EQ(delegate->active, (QStringList{"second", "first", "second"}));
    EXPECT_EQ(nameOf(manager->GetActiveProfile()), "second");
}

TEST_F(HotKey, TheKeystrokeCountsWhicheverKeyComesFirstAndWithMoreModifiers)
{
    Arm(kStoredControlF5);
    const struct
    {
        const char* what;
        std::initializer_list<std::pair<unsigned, bool>> keys;
        int switches;
    } rows[] = {
        {"F5 then Control", {{kXF5, true}, {kXLeftControl, true}, {kXLeftControl, false}, {kXF5, false}}, 1},
        {"Control, Shift, F5",
         {{kXLeftControl, true}, {kXLeftShift, true}, {kXF5, true}, {kXF5, false}, {kXLeftShift, false},
          {kXLeftControl, false}},
         1},
        {"Shift and F5", {{kXLeftShift, true}, {kXF5, true}, {kXF5, false}, {kXLeftShift, false}}, 0},
        {"right Control and F5", {{kXRightControl, true}, {kXF5, true}, {kXF5, false}, {kXRightControl, false}}, 0},
        {"Control and A", {{kXLeftControl, true}, {kXA, true}, {kXA, false}, {kXLeftControl, false}}, 0},
    };
    for (const auto& row : rows) {
        const auto before = delegate->active.size();
        Type(row.keys);
        EXPECT_EQ(delegate->active.size() - before, row.switches) << row.what;
    }
}

TEST_F(HotKey, AHeldKeystrokeSwitchesAgainAtTheServersRepeatRate)
{
    keyboard->setAutoRepeat(200ms, 50ms);
    Arm(kStoredControlF5);
    keyboard->press(kXLeftControl);
    // Repeats are counted from a moment before the handler's timer starts.
    // A switch comes a little after the timer's start, and on a busy machine
    // the handler's thread may wait for the processor in between: measured
    // from one switch to the next, a timer on time looked early.
    const auto pressed = std::chrono::steady_clock::now();
    keyboard->press(kXF5);
    ASSERT_TRUE(WaitForSwitches(4));
    Type({{kXF5, false}, {kXLeftControl, false}});
    EXPECT_EQ(delegate->active.mid(0, 4), (QStringList{"second", "first", "second", "first"}));
    // The timer never fires early: the first repeat waits the delay, the
    // next ones the interval each.
    EXPECT_GE(delegate->times[1] - pressed, 200ms - 2ms);
    EXPECT_GE(delegate->times[2] - pressed, 200ms + 50ms - 2ms);
    EXPECT_GE(delegate->times[3] - pressed, 200ms + 2 * 50ms - 2ms);
}

TEST_F(HotKey, StoppingAndStartingAgain)
{
    Arm(kStoredControlF5);
    Arm(-1);
    EXPECT_FALSE(handler->isWatching());
    Arm(kStoredControlF5);
    EXPECT_TRUE(handler->isWatching());
    Type({{kXLeftControl, true}, {kXF5, true}, {kXF5, false}, {kXLeftControl, false}});
    EXPECT_EQ(delegate->active.size(), 1);

    // Stopped alone, a start with the same keystroke leaves it stopped.
    handler->stopSendingHotKeyEvents();
    handler->startSendingHotKeyEvents();
    EXPECT_FALSE(handler->isWatching());
    Type({{kXLeftControl, true}, {kXF5, true}, {kXF5, false}, {kXLeftControl, false}});
    testsupport::runMainLoopOnce();
    EXPECT_EQ(delegate->active.size(), 1);
}

// Recording a new keystroke in a window of this program takes the keys
// from everyone, the hot key included.
TEST_F(HotKey, KeysTakenByAnExclusiveRecordingSwitchNothing)
{
    Arm(kStoredControlF5);
    QWidget window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    CMacroRecorder recorder;
    recorder.SetGrabWindow(window.windowHandle());
    ASSERT_EQ(recorder.StartRecording(true), QVD_OK);
    Type({{kXLeftControl, true}, {kXF5, true}, {kXF5, false}, {kXLeftControl, false}});
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return recorder.GetEventSequence().GetCount() == 4; }, 10'000));
    recorder.StopRecording();
    EXPECT_TRUE(delegate->active.isEmpty());

    Type({{kXLeftControl, true}, {kXF5, true}, {kXF5, false}, {kXLeftControl, false}});
    EXPECT_EQ(delegate->active, QStringList{"second"});
}

} // namespace
