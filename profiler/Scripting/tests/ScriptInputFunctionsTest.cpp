/*
 * Runs Lua chunks that call the script input functions and checks what reaches an X server started
 * for the test. Each fixture test has its own server and Lua state, one connection that posts
 * events and another that reads the resulting key, button and pointer state. Posted events show up
 * there with a delay, so desktop state is polled with eventually(), while the held keys and
 * buttons are read straight from the object under test. Tests that care about order open a
 * recorder before running the script and compare its transcript. The conversion between mouse
 * speed and acceleration is tested without a server.
 */
#include "Scripting/ScriptInputFunctions.h"

#include "platform/input/DesktopInputState.h"
#include "platform/input/XTestEventPoster.h"

#include "Eventually.h"
#include "PrivateXServer.h"
#include "XEventRecorder.h"

#include <gtest/gtest.h>

#include <lua.hpp>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

using namespace platform::input;
using testsupport::eventually;
using testsupport::PrivateXServer;
using testsupport::XEventRecorder;
using Kind = XEventRecorder::Kind;
using namespace std::chrono_literals;

namespace {

// Key codes as the key table has them, which scripts may pass as numbers.
constexpr int kA = 0, kLeftShift = 56, kCapsLock = 57;
// X keycodes, as the recorder reports them. They are a separate numbering: A is 0 above and 38
// here, and only Return happens to be 36 in both.
constexpr unsigned kXKeycodeA = 38, kXKeycodeReturn = 36;

// The script functions in a bare Lua state, posting to an X server of the
// test's own. Waits are noted, not waited; an abort can be simulated.
class ScriptInputTest : public testing::Test {
protected:
    // The server must run before anything connects to it, and the functions are initialized before
    // they are registered in the Lua state. A failed assertion here skips the test body, but
    // TearDown still runs.
    void SetUp() override
    {
        server = PrivateXServer::start();
        ASSERT_TRUE(server);
        poster = XTestEventPoster::open(server->displayName().constData());
        ASSERT_TRUE(poster);
        desktop = DesktopInputState::open(server->displayName().constData());
        ASSERT_TRUE(desktop);
        input = std::make_unique<ScriptInputFunctions>(ScriptInputContext{
            [this] { return poster; },
            [this](std::uint32_t ms) {
                // The result tells the caller whether to go on: false stands for a script that is
                // being aborted.
                waits.push_back(ms);
                return !aborted.load();
            },
            [this] { return desktop; }});
        input->Initialize();
        L = luaL_newstate();
        ASSERT_TRUE(L);
        luaL_openlibs(L);
        input->Register(L);
    }

    // L is still null when SetUp stopped early. Closing here ends the Lua state while the object
    // whose functions it holds still exists, because members are destroyed only after TearDown.
    void TearDown() override
    {
        if (L)
            lua_close(L);
    }

    // Runs a chunk; its error message, or "" when it succeeded.
    std::string run(const std::string& code)
    {
        // Drops what an earlier chunk left on the stack, such as its error message.
        lua_settop(L, 0);
        // A syntax error fails in the load and a runtime error in the call; either way the message
        // is on top of the stack.
        if (luaL_loadstring(L, code.c_str()) != 0 || lua_pcall(L, 0, 0, 0) != 0)
            return lua_tostring(L, -1);
        return {};
    }

    // The values of an expression, joined by ","; the error message when it
    // fails.
    std::string evaluate(const std::string& expression)
    {
        lua_settop(L, 0);
        if (luaL_loadstring(L, ("return " + expression).c_str()) != 0 || lua_pcall(L, 0, LUA_MULTRET, 0) != 0)
            return "error: " + std::string(lua_tostring(L, -1));
        std::string values;
        // Each pass pushes tostring and a copy of the value, and pops the one result, so
        // lua_gettop stays at the number of values. Going through tostring also gives text for
        // booleans, for which lua_tostring returns null, and converting a copy leaves the original
        // untouched.
        for (int i = 1; i <= lua_gettop(L); ++i) {
            lua_getglobal(L, "tostring");
            lua_pushvalue(L, i);
            lua_call(L, 1, 1);
            values += (i > 1 ? "," : "") + std::string(lua_tostring(L, -1));
            lua_pop(L, 1);
        }
        return values;
    }

    // EXPECT rather than ASSERT, since ASSERT needs a function returning void. Callers therefore
    // have to assert the pointer themselves before using it.
    std::unique_ptr<XEventRecorder> openRecorder()
    {
        auto recorder = XEventRecorder::open(server->displayName().constData());
        EXPECT_TRUE(recorder);
        return recorder;
    }

    // Declared first and so destroyed last, after the members that hold connections to it.
    std::unique_ptr<PrivateXServer> server;
    std::shared_ptr<XTestEventPoster> poster;
    std::shared_ptr<DesktopInputState> desktop;
    std::unique_ptr<ScriptInputFunctions> input;
    std::vector<std::uint32_t> waits;
    std::atomic<bool> aborted{false};
    lua_State* L = nullptr;
};

// One awaited event; detail is an X keycode for key events and an X button number for button
// events.
struct Expected {
    Kind kind;
    unsigned detail;
};

// Checks that the events of the given kinds are exactly the expected ones, in order; events of
// other kinds are ignored. A failed assertion leaves only this helper, and the calling test goes
// on.
void expectTranscript(XEventRecorder& recorder, const std::vector<Expected>& expected, std::vector<Kind> kinds)
{
    ASSERT_TRUE(recorder.waitForCount(expected.size(), kinds));
    std::this_thread::sleep_for(50ms); // nothing more may follow
    std::vector<XEventRecorder::Event> events;
    for (const auto& event : recorder.events())
        if (std::find(kinds.begin(), kinds.end(), event.kind) != kinds.end())
            events.push_back(event);
    // Has to be fatal: the loop below indexes both lists by the same i.
    ASSERT_EQ(events.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        // Compared by name so that a failure prints a readable kind.
        EXPECT_STREQ(XEventRecorder::kindName(events[i].kind), XEventRecorder::kindName(expected[i].kind));
        EXPECT_EQ(events[i].detail, expected[i].detail);
    }
}

} // namespace

TEST_F(ScriptInputTest, PressedKeysAreDownUntilReleased)
{
    EXPECT_EQ(run(R"(PressKey("a", "LSHIFT"))"), "");
    EXPECT_TRUE(eventually([&] { return desktop->keyIsDown(kA) == true && desktop->keyIsDown(kLeftShift) == true; }));
    // The most recently pressed key comes first: "a" was pressed before "LSHIFT" but is listed
    // after it.
    EXPECT_EQ(input->Keyboard().HeldKeys(), (std::vector<std::uint16_t>{kLeftShift, kA}));
    // The plain name "Shift" is satisfied by the left key alone, while "rshift" asks for the right
    // one. Letter case does not matter.
    EXPECT_EQ(evaluate(R"(IsModifierPressed("Shift"), IsModifierPressed("lshift"), IsModifierPressed("rshift"))"),
              "true,true,false");

    EXPECT_EQ(run(R"(ReleaseKey("a", "LSHIFT"))"), "");
    EXPECT_TRUE(eventually([&] { return desktop->keyIsDown(kA) == false && desktop->keyIsDown(kLeftShift) == false; }));
    EXPECT_TRUE(input->Keyboard().HeldKeys().empty());
    EXPECT_EQ(evaluate(R"(IsModifierPressed("SHIFT"))"), "false");

    // One release lets go of every press of a key.
    EXPECT_EQ(run(R"(PressKey("a") PressKey("A") ReleaseKey(0))"), "");
    // "a", "A" and the number 0 all mean key code 0, so the single release has to undo both
    // presses.
    EXPECT_TRUE(input->Keyboard().HeldKeys().empty());
    EXPECT_TRUE(eventually([&] { return desktop->keyIsDown(kA) == false; }));
}

TEST_F(ScriptInputTest, KeysArePostedInArgumentOrder)
{
    auto recorder = openRecorder();
    ASSERT_TRUE(recorder);
    // A number is a key code (36 is Return); names the key table lacks and
    // the device's own keys post nothing and raise nothing.
    EXPECT_EQ(run(R"(PressAndReleaseKey("a", 36, "nosuchkey", "", "P1", "M3") PressKey(36.9) ReleaseKey("enter"))"),
              "");
    // The first call gives a down and an up for A and then for Return. 36.9 is cut to 36, so
    // PressKey gives the third down, and "enter" names the same key for the last up: six events,
    // none from the four other names.
    expectTranscript(*recorder,
                     {{Kind::KeyDown, kXKeycodeA}, {Kind::KeyUp, kXKeycodeA}, {Kind::KeyDown, kXKeycodeReturn},
                      {Kind::KeyUp, kXKeycodeReturn}, {Kind::KeyDown, kXKeycodeReturn},
                      {Kind::KeyUp, kXKeycodeReturn}},
                     {Kind::KeyDown, Kind::KeyUp});
    EXPECT_TRUE(input->Keyboard().HeldKeys().empty());
}

// The messages are compared whole, so they must come without the chunk name and line that Lua can
// put in front of an error.
TEST_F(ScriptInputTest, ArgumentErrors)
{
    struct Case {
        const char* script;
        const char* error;
    };
    // An explicit nil counts as an argument, hence the count error for GetMousePosition(nil).
    // Coordinates may be 0 to 65535: 65536 is refused here, while 65535 is accepted in the pointer
    // test. Buttons 0 and 6 are errors for IsMouseButtonPressed, although
    // PressAndReleaseMouseButton ignores them quietly.
    const Case cases[] = {
        {"PressKey({})", "invalid argument"},
        {"ReleaseKey(true)", "invalid argument"},
        {"IsModifierPressed()", "invalid argument count"},
        {"IsModifierPressed('shift', 'ctrl')", "invalid argument count"},
        {"IsModifierPressed(1)", "invalid argument"},
        {"IsModifierPressed('meta')", "invalid argument: modifier not specified"},
        {"IsKeyLockOn()", "invalid argument count"},
        {"IsKeyLockOn(57)", "invalid argument"},
        {"IsKeyLockOn('shiftlock')", "invalid argument: key lock not specified"},
        {"PressMouseButton()", "invalid argument count"},
        {"ReleaseMouseButton(1, 2)", "invalid argument count"},
        {"PressAndReleaseMouseButton('left')", "invalid argument"},
        {"IsMouseButtonPressed()", "invalid argument count"},
        {"IsMouseButtonPressed(0)", "invalid argument"},
        {"IsMouseButtonPressed(6)", "invalid argument"},
        {"IsMouseButtonPressed('x')", "invalid argument"},
        {"MoveMouseTo(1)", "invalid argument count"},
        {"MoveMouseTo(70000, 0)", "argument out of range"},
        {"MoveMouseTo(0, -1)", "argument out of range"},
        {"MoveMouseToVirtual(65536, 65536)", "argument out of range"},
        {"MoveMouseRelative(1, 2, 3)", "invalid argument count"},
        {"MoveMouseWheel()", "invalid argument count"},
        {"MoveMouseWheel('up')", "invalid argument"},
        {"GetMousePosition(nil)", "invalid argument count"},
        {"SetMouseSpeed()", "invalid argument count"},
        {"SetMouseSpeed('100')", "invalid argument"},
        {"IncrementMouseSpeed('5')", "invalid argument"},
        {"DecrementMouseSpeed(1, 2)", "invalid argument count"},
    };
    // Taken before the cases run, as the value the failing speed calls must leave in place.
    const auto speed = desktop->pointerAcceleration();
    for (const auto& c : cases)
        EXPECT_EQ(run(c.script), c.error) << c.script;
    // Nothing was posted, held or changed.
    EXPECT_TRUE(input->Keyboard().HeldKeys().empty());
    EXPECT_TRUE(input->Mouse().HeldButtons().empty());
    // A successful PressMouseButton notes a wait, so an empty list also shows that no press got
    // that far.
    EXPECT_TRUE(waits.empty());
    const auto after = desktop->pointerAcceleration();
    ASSERT_TRUE(speed && after);
    EXPECT_EQ(after->numerator, speed->numerator);
    EXPECT_EQ(after->denominator, speed->denominator);

    // Keys before a bad argument have been pressed already.
    EXPECT_EQ(run("PressKey('a', {}, 'b')"), "invalid argument");
    // The table ends the call at the second argument: "a" stays held and "b" is never reached.
    EXPECT_EQ(input->Keyboard().HeldKeys(), (std::vector<std::uint16_t>{kA}));
}

TEST_F(ScriptInputTest, LockKeysAreReadFromTheirIndicators)
{
    EXPECT_EQ(evaluate("IsKeyLockOn('capslock'), IsKeyLockOn('numlock'), IsKeyLockOn('scrolllock')"),
              "false,false,false");
    // Posted directly, not by a script. Caps Lock stays on after a full press and release, so the
    // key is up again when the lock must read as on; looking at the key's own state would give
    // false.
    ASSERT_TRUE(poster->keyDown(kCapsLock));
    ASSERT_TRUE(poster->keyUp(kCapsLock));
    EXPECT_TRUE(eventually([&] { return evaluate("IsKeyLockOn('capslock')") == "true"; }));
    EXPECT_EQ(evaluate("IsKeyLockOn('CapsLock'), IsKeyLockOn('numlock')"), "true,false");
}

TEST_F(ScriptInputTest, ThePointerMovesToPointsAndByOffsets)
{
    EXPECT_EQ(run("MoveMouseTo(100, 200)"), "");
    EXPECT_TRUE(eventually([&] { return desktop->pointerPosition() == QPoint(100, 200); }));
    EXPECT_EQ(evaluate("GetMousePosition()"), "100,200");

    // Right and up, unscaled by the pointer acceleration.
    EXPECT_EQ(run("MoveMouseRelative(10, -5)"), "");
    // 100 + 10 and 200 - 5. Had the server's 2/1 acceleration doubled the offsets, the pointer
    // would be at (120, 190).
    EXPECT_TRUE(eventually([&] { return desktop->pointerPosition() == QPoint(110, 195); }));

    // Fractions are cut off, 7.9 to 7, and a string that reads as a number is taken as that
    // number.
    EXPECT_EQ(run("MoveMouseToVirtual(7.9, '12')"), "");
    EXPECT_TRUE(eventually([&] { return desktop->pointerPosition() == QPoint(7, 12); }));

    // Points beyond the screen take the pointer to its edge.
    EXPECT_EQ(run("MoveMouseTo(65535, 40000)"), "");
    // The test server's screen is 1024 by 768, so its last point is (1023, 767).
    EXPECT_TRUE(eventually([&] { return desktop->pointerPosition() == QPoint(1023, 767); }));
    // Text that is no number counts as 0 here instead of raising an error, so y stays at 767 while
    // x stops at the left edge.
    EXPECT_EQ(run("MoveMouseRelative(-100000, 'x')"), "");
    EXPECT_TRUE(eventually([&] { return desktop->pointerPosition() == QPoint(0, 767); }));
}

TEST_F(ScriptInputTest, ButtonsOneToFiveAreLeftMiddleRightBackForward)
{
    auto recorder = openRecorder();
    ASSERT_TRUE(recorder);
    // 0 and 6 lie outside the five buttons; they post nothing and raise nothing, which leaves ten
    // events for 1 to 5.
    EXPECT_EQ(run("for n = 0, 6 do PressAndReleaseMouseButton(n) end"), "");
    expectTranscript(*recorder,
                     {{Kind::ButtonDown, 1}, {Kind::ButtonUp, 1}, {Kind::ButtonDown, 2}, {Kind::ButtonUp, 2},
                      {Kind::ButtonDown, 3}, {Kind::ButtonUp, 3}, {Kind::ButtonDown, 8}, {Kind::ButtonUp, 8},
                      {Kind::ButtonDown, 9}, {Kind::ButtonUp, 9}},
                     {Kind::ButtonDown, Kind::ButtonUp});
    // Press and release in one call makes no wait, unlike PressMouseButton below, which asks for
    // 20 ms.
    EXPECT_TRUE(waits.empty());

    // Script buttons 4 and 5 are X buttons 8 and 9, because X uses the numbers 4 to 7 for the
    // wheel.
    struct Case {
        int script;
        unsigned x;
    };
    for (const Case c : {Case{1, 1}, {2, 2}, {3, 3}, {4, 8}, {5, 9}}) {
        SCOPED_TRACE(c.script);
        // Emptied in each round so that the comparison below sees the wait of this press alone.
        waits.clear();
        const auto n = std::to_string(c.script);
        EXPECT_EQ(run("PressMouseButton(" + n + ")"), "");
        EXPECT_EQ(waits, (std::vector<std::uint32_t>{20}));
        EXPECT_TRUE(eventually([&] { return desktop->pointerButtonIsDown(c.x) == true; }));
        EXPECT_EQ(evaluate("IsMouseButtonPressed(" + n + ")"), "true");
        // Held buttons are listed by the script's number, not by X's: button 4 is listed as 4
        // while the server has 8 down.
        EXPECT_EQ(input->Mouse().HeldButtons(), (std::vector<std::uint16_t>{static_cast<std::uint16_t>(c.script)}));
        EXPECT_EQ(run("ReleaseMouseButton(" + n + ")"), "");
        EXPECT_TRUE(eventually([&] { return desktop->pointerButtonIsDown(c.x) == false; }));
        EXPECT_EQ(evaluate("IsMouseButtonPressed(" + n + ")"), "false");
        EXPECT_TRUE(input->Mouse().HeldButtons().empty());
    }
}

TEST_F(ScriptInputTest, TheWheelTurnsOneClickPerStepUntilAborted)
{
    auto recorder = openRecorder();
    ASSERT_TRUE(recorder);
    EXPECT_EQ(run("MoveMouseWheel(2) MoveMouseWheel(-1.5) MoveMouseWheel(0)"), "");
    // A wheel step is a click of X button 4 for positive counts and 5 for negative ones. 2 gives
    // two clicks up, -1.5 is cut to one click down, and 0 gives none.
    expectTranscript(*recorder,
                     {{Kind::ButtonDown, 4}, {Kind::ButtonUp, 4}, {Kind::ButtonDown, 4}, {Kind::ButtonUp, 4},
                      {Kind::ButtonDown, 5}, {Kind::ButtonUp, 5}},
                     {Kind::ButtonDown, Kind::ButtonUp});

    // A script being aborted stops turning the wheel.
    recorder->clear();
    aborted = true;
    EXPECT_EQ(run("MoveMouseWheel(1e12)"), "");
    // The abort is already set before the call, yet 64 events, that is 32 clicks, still go out
    // before the wheel stops. The size check after the pause shows that no further ones follow.
    ASSERT_TRUE(recorder->waitForCount(64, {Kind::ButtonDown, Kind::ButtonUp}));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(recorder->events().size(), 64u);
}

TEST_F(ScriptInputTest, MouseSpeedIsThePointerAcceleration)
{
    // The server starts with the acceleration 2/1: 1 in the script's terms.
    EXPECT_EQ(evaluate("GetMouseSpeed()"), "107");
    EXPECT_EQ(evaluate("GetMouseSpeed('ignored')"), "107");

    struct Case {
        const char* script;
        int speed;
        int numerator;
        int denominator;
    };
    // Set cuts fractions and clamps to 32 to 255; numbers beyond a signed 32-bit integer and NaN
    // end at 32, not at 255. Increment and decrement use only the low byte of their step: 300 acts
    // as 44, so 255 becomes 211, and -1 acts as 255, so 32 is clamped to 255. Speed s is the
    // acceleration (3s + 127)/223, which gives 427/223 for 100.
    const Case cases[] = {
        {"SetMouseSpeed(255)", 255, 4, 1},
        {"SetMouseSpeed(10)", 32, 1, 1},
        {"SetMouseSpeed(100.9)", 100, 427, 223},
        {"SetMouseSpeed(300)", 255, 4, 1},
        {"SetMouseSpeed(-5)", 32, 1, 1},
        {"SetMouseSpeed(2^31 + 100)", 32, 1, 1},
        {"SetMouseSpeed(2^31 - 1)", 255, 4, 1},
        {"SetMouseSpeed(1e12)", 32, 1, 1},
        {"SetMouseSpeed(0/0)", 32, 1, 1},
        {"SetMouseSpeed(255) DecrementMouseSpeed(300)", 211, 892 - 132, 223},
        {"SetMouseSpeed(40) DecrementMouseSpeed(44)", 32, 1, 1},
        {"SetMouseSpeed(32) IncrementMouseSpeed(-1)", 255, 4, 1},
        {"SetMouseSpeed(100) IncrementMouseSpeed(256)", 100, 427, 223},
        {"SetMouseSpeed(100) IncrementMouseSpeed(7.8)", 107, 448, 223},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        EXPECT_EQ(run(c.script), "");
        EXPECT_EQ(evaluate("GetMouseSpeed()"), std::to_string(c.speed));
        const auto acceleration = desktop->pointerAcceleration();
        ASSERT_TRUE(acceleration);
        // Cross-multiplied, so that equal fractions in different terms pass, such as 892/223 and
        // 4/1.
        EXPECT_EQ(acceleration->numerator * c.denominator, c.numerator * acceleration->denominator);
    }
}

TEST(ScriptMouseSpeed, SpeedsAndAccelerationsConvertExactly)
{
    struct Case {
        PointerAcceleration acceleration;
        std::int32_t speed;
    };
    // The speed is 32 + (a - 1) * 223 / 3, rounded up: 2/1 gives 106.33 and so 107, and 1/2 gives
    // -5.17 and so -5. This conversion does not clamp, as -5 and 701 show.
    const Case cases[] = {
        {{1, 1}, 32}, {{2, 1}, 107}, {{4, 1}, 255}, {{5, 2}, 144}, {{1, 2}, -5}, {{10, 1}, 701},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MouseSpeedFromAcceleration(c.acceleration), c.speed)
            << c.acceleration.numerator << "/" << c.acceleration.denominator;
    // Every speed a script can set must survive the round trip, or reading a speed and setting it
    // again would let it drift.
    for (std::uint32_t speed = 32; speed <= 255; ++speed)
        EXPECT_EQ(MouseSpeedFromAcceleration(AccelerationFromMouseSpeed(speed)), static_cast<std::int32_t>(speed));
    // The top speed comes out reduced to 4/1, not as 892/223.
    const auto fastest = AccelerationFromMouseSpeed(255);
    EXPECT_EQ(fastest.numerator, 4);
    EXPECT_EQ(fastest.denominator, 1);
}

TEST_F(ScriptInputTest, WhatAFailingScriptHoldsIsReleasedAtShutdown)
{
    auto recorder = openRecorder();
    ASSERT_TRUE(recorder);
    // Level 0 keeps Lua from adding a position, so the message is exactly "boom".
    EXPECT_EQ(run("PressKey('a') PressMouseButton(3) PressKey('lshift') error('boom', 0)"), "boom");
    EXPECT_TRUE(eventually([&] { return desktop->keyIsDown(kA) == true && desktop->pointerButtonIsDown(3) == true; }));
    // The error by itself releases nothing, as the check above shows; Shutdown does. Keycode 50 in
    // the transcript below is the left Shift key.
    input->Shutdown();
    EXPECT_TRUE(input->Keyboard().HeldKeys().empty());
    EXPECT_TRUE(input->Mouse().HeldButtons().empty());
    EXPECT_TRUE(eventually([&] {
        return desktop->keyIsDown(kA) == false && desktop->keyIsDown(kLeftShift) == false
               && desktop->pointerButtonIsDown(3) == false;
    }));
    // Keys first, the most recent first; then the buttons.
    expectTranscript(*recorder,
                     {{Kind::KeyDown, kXKeycodeA}, {Kind::ButtonDown, 3}, {Kind::KeyDown, 50}, {Kind::KeyUp, 50},
                      {Kind::KeyUp, kXKeycodeA}, {Kind::ButtonUp, 3}},
                     {Kind::KeyDown, Kind::KeyUp, Kind::ButtonDown, Kind::ButtonUp});
}
