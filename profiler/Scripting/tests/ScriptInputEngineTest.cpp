// The keyboard and mouse functions run by the real engine, from a profile's
// script, on the application core's private X server.

#include "ScriptEngineFixture.h"

#include "Eventually.h"
#include "TestEventPosters.h"

#include "platform/input/DesktopInputState.h"

#include <QFileInfo>

#include <atomic>
#include <latch>

#include <unistd.h>

using platform::input::DesktopInputState;
using platform::input::KeyLock;
using testsupport::eventually;

namespace {

// Key numbers in the numbering that the poster's keyDown and the desktop's keyIsDown share with
// kA.
constexpr int kLeftShift = 56, kCapsLock = 57;

class ScriptInputEngineTest : public ScriptEngineTest
{
protected:
    void SetUp() override
    {
        // The base set-up comes first, since the display opened next belongs to the server it
        // works with. The tests read keys and pointer from that display, not from the engine's own
        // answers.
        ScriptEngineTest::SetUp();
        m_desktop = DesktopInputState::open(m_server->displayName().constData());
        ASSERT_TRUE(m_desktop);
    }

    std::unique_ptr<DesktopInputState> m_desktop;
};

// A desktop that stops answering: a key press does not return until the
// test lets it.
class StuckPoster final : public NullEventPoster
{
public:
    QString backendName() const override { return QStringLiteral("stuck"); }
    bool keyDown(int) override
    {
        // The thread id is stored before the wait, so a caller other than 0 tells the test that
        // the worker has entered this call.
        caller = gettid();
        // A latch stays open once counted down, so later presses would return at once.
        released.wait();
        return true;
    }

    std::atomic<pid_t> caller{0};
    std::latch released{1};
};

} // namespace

// At quit the engine gives up a worker stuck inside an input function and
// goes; the worker, once the call returns, touches nothing of the gone
// program and ends.
TEST_F(ScriptInputEngineTest, AWorkerStuckInAnInputFunctionAtQuitEndsAfterTheProgramHasGone)
{
    // Shared ownership keeps the latch and the thread id alive for the test after Stop, whatever
    // the program lets go of.
    const auto stuck = std::make_shared<StuckPoster>();
    PlaybackServices::SetPoster(stuck);
    RunScript("function OnEvent(e) OutputLogMessage('pressing') PressKey('a') OutputLogMessage('after') end");
    ASSERT_EQ(WaitForLog(1), QStringList{"pressing"});
    // The log line alone shows just that the script got as far as the press; Stop must wait until
    // the worker is inside it.
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return stuck->caller != 0; }));
    Stop();
    stuck->released.count_down();
    // Linux lists each thread of the process under this directory, and the entry goes when the
    // thread ends.
    const QString task = QStringLiteral("/proc/self/task/%1").arg(stuck->caller.load());
    EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return !QFileInfo::exists(task); }));
}

TEST_F(ScriptInputEngineTest, WhatAFailingScriptHoldsIsReleasedWhenItsProfileIsLeft)
{
    // The error ends the main chunk with two keys and a button still down.
    RunScript("PressKey('a', 'LSHIFT') PressMouseButton(3) MoveMouseTo(100, 200) error('held')");
    ASSERT_TRUE(WaitForPost(NOTIFY_SCRIPT_RUNTIME_ERROR));
    // Polled, because input reaches the display with a delay. The hold outlasts the error and ends
    // when the profile is left.
    EXPECT_TRUE(eventually([&] {
        return m_desktop->keyIsDown(kA) == true && m_desktop->keyIsDown(kLeftShift) == true
               && m_desktop->pointerButtonIsDown(3) == true && m_desktop->pointerPosition() == QPoint(100, 200);
    }));

    LeaveProfile();
    EXPECT_TRUE(eventually([&] {
        return m_desktop->keyIsDown(kA) == false && m_desktop->keyIsDown(kLeftShift) == false
               && m_desktop->pointerButtonIsDown(3) == false;
    }));
}

TEST_F(ScriptInputEngineTest, QuestionsAndTheMouseSpeedAnswerInTheScript)
{
    // One press and release switches the lock on, and it stays on for the script to find.
    ASSERT_TRUE(m_poster->keyDown(kCapsLock));
    ASSERT_TRUE(m_poster->keyUp(kCapsLock));
    ASSERT_TRUE(eventually([&] { return m_desktop->keyLockIsOn(KeyLock::CapsLock) == true; }));
    ASSERT_TRUE(m_poster->movePointerTo({30, 40}));
    ASSERT_TRUE(eventually([&] { return m_desktop->pointerPosition() == QPoint(30, 40); }));
    // The two key events and the pointer move must have arrived before the clear, or a late one
    // would be counted against the script at the end.
    ASSERT_TRUE(m_window->waitForCount(3));
    m_window->clear();

    // GetMousePosition returns two values, which fill both places of the format. Lowering 255 by
    // 300 gives -45, which wraps to a byte as 256 - 45 = 211.
    RunScript(R"lua(
OutputLogMessage("caps %s num %s", tostring(IsKeyLockOn("capslock")), tostring(IsKeyLockOn("NumLock")))
OutputLogMessage("at %d,%d", GetMousePosition())
SetMouseSpeed(255)
OutputLogMessage("speed %d", GetMouseSpeed())
DecrementMouseSpeed(300)
OutputLogMessage("speed %d", GetMouseSpeed())
PressKey("nosuchkey", "P1", "")
OutputLogMessage("held %s", tostring(IsModifierPressed("shift")))
)lua");
    EXPECT_EQ(WaitForLog(5),
              (QStringList{"caps true num false", "at 30,40", "speed 255", "speed 211", "held false"}));
    // Unknown key names are passed over without an error, unlike the table given to PressKey in
    // the next test.
    EXPECT_TRUE(Posts().Of(NOTIFY_SCRIPT_RUNTIME_ERROR).empty());
    const auto acceleration = m_desktop->pointerAcceleration();
    ASSERT_TRUE(acceleration);
    // Compares the fraction with 760/223 by cross-multiplying, so it stays in whole numbers and a
    // reduced fraction passes too.
    EXPECT_EQ(acceleration->numerator * 223, 760 * acceleration->denominator);
    // Names the key table lacks and the device's keys posted nothing.
    EXPECT_TRUE(m_window->events().empty());
}

TEST_F(ScriptInputEngineTest, ArgumentErrorsNameTheCallingLine)
{
    RunScript(R"lua(local cases = {
  function() PressKey("a", {}) end,
  function() IsModifierPressed("meta") end,
  function() IsKeyLockOn("shiftlock") end,
  function() IsMouseButtonPressed(6) end,
  function() MoveMouseTo(70000, 0) end,
  function() GetMousePosition(1) end,
  function() SetMouseSpeed("100") end,
}
for _, case in ipairs(cases) do
  local ok, message = pcall(case)
  OutputLogMessage("%s @%d", message, CurrentLine)
end
ReleaseKey("a")
)lua");
    // A coordinate of 70000 has a message of its own, while button 6 and the string "100" count as
    // plain invalid arguments.
    EXPECT_EQ(WaitForLog(7), (QStringList{
                                 "Lua Error (2): invalid argument @2",
                                 "Lua Error (3): invalid argument: modifier not specified @3",
                                 "Lua Error (4): invalid argument: key lock not specified @4",
                                 "Lua Error (5): invalid argument @5",
                                 "Lua Error (6): argument out of range @6",
                                 "Lua Error (7): invalid argument count @7",
                                 "Lua Error (8): invalid argument @8",
                             }));
}
