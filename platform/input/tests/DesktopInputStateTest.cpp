/*
 * Checks, against a private X server, that what one connection posts or sets is read back
 * correctly by another. The fixture's poster and state hold separate connections, so an event
 * shows in the state only once the server has processed it: an awaited change is polled with
 * eventually, and the other keys, locks or buttons are then checked once. Later tests take the
 * server away to see what the state answers without it, and let the shared state follow DISPLAY
 * from one server to another.
 */
#include "platform/input/DesktopInputState.h"
#include "platform/input/XTestEventPoster.h"

#include "Eventually.h"
#include "FakeKeyboard.h"
#include "PrivateXServer.h"

#include <gtest/gtest.h>

#include <QScopeGuard>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <functional>
#include <thread>

using namespace platform::input;
using testsupport::eventually;
using testsupport::FakeKeyboard;
using testsupport::PrivateXServer;
using namespace std::chrono_literals;

namespace {

class DesktopInputStateTest : public testing::Test {
protected:
    void SetUp() override
    {
        // A failed ASSERT here keeps the test body from running, so the tests use the three
        // pointers without checking them.
        server = PrivateXServer::start();
        ASSERT_TRUE(server);
        poster = XTestEventPoster::open(server->displayName().constData());
        ASSERT_TRUE(poster);
        state = DesktopInputState::open(server->displayName().constData());
        ASSERT_TRUE(state);
    }

    // Declared first and so destroyed last: the two connections below close while their server
    // still runs.
    std::unique_ptr<PrivateXServer> server;
    std::unique_ptr<XTestEventPoster> poster;
    std::unique_ptr<DesktopInputState> state;
};

} // namespace

TEST_F(DesktopInputStateTest, KeysAreDownWhileHeld)
{
    // These are the codes keyDown takes, not X keycodes; the poster translates them. 0 is a real
    // key here, so it cannot mean "no key".
    constexpr int kA = 0, kLeftShift = 56, kLeftOption = 58, kRightControl = 62;
    const std::vector<int> keys = {kA, kLeftShift, kLeftOption, kRightControl};
    for (const int key : keys) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(poster->keyDown(key));
        // The answer is an optional: an unknown one equals neither true nor false, so it fails
        // both kinds of check.
        EXPECT_TRUE(eventually([&] { return state->keyIsDown(key) == true; }));
        for (const int other : keys)
            if (other != key) {
                // With 56 held, for example, 0, 58 and 62 must read false, which catches one
                // modifier being reported as another.
                EXPECT_EQ(state->keyIsDown(other), false) << other;
            }
        ASSERT_TRUE(poster->keyUp(key));
        // Waits for the release to show, or the next round's single check of the other keys could
        // still find this one down.
        EXPECT_TRUE(eventually([&] { return state->keyIsDown(key) == false; }));
    }
    // Codes of no key on this server are never down.
    EXPECT_EQ(state->keyIsDown(200), false);
    EXPECT_EQ(state->keyIsDown(-1), false);
}

TEST_F(DesktopInputStateTest, LockIndicatorsAreReadByName)
{
    // Caps Lock and Num Lock light their indicators by themselves; Scroll
    // Lock drives none in the server's default keymap, so its indicator is
    // lit as a program would light it.
    auto keyboard = FakeKeyboard::open(server->displayName().constData());
    ASSERT_TRUE(keyboard);
    Display* display = XOpenDisplay(server->displayName().constData());
    ASSERT_TRUE(display);
    const auto closeDisplay = qScopeGuard([&] { XCloseDisplay(display); });
    const auto light = [&](const char* name, bool on) {
        // The first True asks for the state to be changed, the value after it is the new state,
        // and the False that follows keeps the server from creating an indicator if none has this
        // name.
        XkbSetNamedIndicator(display, XInternAtom(display, name, False), True, on ? True : False, False, nullptr);
        XSync(display, False);
    };
    struct Case {
        KeyLock lock;
        std::function<void()> toggle;
    };
    // A tap flips a lock, but an indicator is set to a given value, so the last value is
    // remembered to make this case a toggle too.
    bool scrollLockLit = false;
    // 66 and 77 are X keycodes, passed to the server untranslated, unlike the key codes the poster
    // takes.
    const Case cases[] = {
        {KeyLock::CapsLock, [&] { keyboard->tap(66); }},
        {KeyLock::NumLock, [&] { keyboard->tap(77); }},
        {KeyLock::ScrollLock, [&] { light("Scroll Lock", scrollLockLit = !scrollLockLit); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.lock));
        EXPECT_EQ(state->keyLockIsOn(c.lock), false);
        c.toggle();
        EXPECT_TRUE(eventually([&] { return state->keyLockIsOn(c.lock) == true; }));
        for (const auto& other : cases)
            if (other.lock != c.lock) {
                EXPECT_EQ(state->keyLockIsOn(other.lock), false) << static_cast<int>(other.lock);
            }
        // Turns the lock off again, as the next round expects the other locks to be off.
        c.toggle();
        EXPECT_TRUE(eventually([&] { return state->keyLockIsOn(c.lock) == false; }));
    }
}

TEST_F(DesktopInputStateTest, PointerPositionAndButtonsReadBack)
{
    ASSERT_TRUE(poster->movePointerTo({100, 200}));
    EXPECT_TRUE(eventually([&] { return state->pointerPosition() == QPoint(100, 200); }));

    for (const auto button :
         {MouseButton::Left, MouseButton::Middle, MouseButton::Right, MouseButton::Back, MouseButton::Forward}) {
        const unsigned number = xButtonNumber(button);
        SCOPED_TRACE(number);
        ASSERT_TRUE(poster->buttonDown(button));
        EXPECT_TRUE(eventually([&] { return state->pointerButtonIsDown(number) == true; }));
        // Numbers 4 to 7 are left out because X uses them for the scroll wheel. The core
        // protocol's pointer state has bits for buttons 1 to 5 only, so 8 and 9 cannot be read
        // from it.
        for (const unsigned other : {1u, 2u, 3u, 8u, 9u})
            if (other != number) {
                EXPECT_EQ(state->pointerButtonIsDown(other), false) << other;
            }
        ASSERT_TRUE(poster->buttonUp(button));
        EXPECT_TRUE(eventually([&] { return state->pointerButtonIsDown(number) == false; }));
    }
    // Numbers of no button give a definite false, not an unknown answer.
    EXPECT_EQ(state->pointerButtonIsDown(0), false);
    EXPECT_EQ(state->pointerButtonIsDown(200), false);
}

TEST_F(DesktopInputStateTest, PointerAccelerationIsKeptAsWritten)
{
    // 892/223 is exactly 4, so reading both numbers back shows that the fraction is not reduced to
    // 4/1 on the way.
    ASSERT_TRUE(state->setPointerAcceleration({892, 223}));
    auto read = state->pointerAcceleration();
    ASSERT_TRUE(read);
    EXPECT_EQ(read->numerator, 892);
    EXPECT_EQ(read->denominator, 223);

    // Values the server cannot hold change nothing.
    for (const PointerAcceleration bad : {PointerAcceleration{0, 1}, {1, 0}, {-3, 1}, {40000, 1}, {1, 32768}})
        EXPECT_FALSE(state->setPointerAcceleration(bad)) << bad.numerator << "/" << bad.denominator;
    // A refused pair must not be written even in part: {1, 32768} has a numerator that would fit,
    // but a denominator one above the largest signed 16-bit number.
    read = state->pointerAcceleration();
    ASSERT_TRUE(read);
    EXPECT_EQ(read->numerator, 892);
    EXPECT_EQ(read->denominator, 223);
}

TEST_F(DesktopInputStateTest, AServerLostToAnotherThreadsQuestionLetsTheOwnerStillClose)
{
    // The poster closes before its server goes, which leaves the state as the fixture's only
    // connection to lose it.
    poster.reset();
    server.reset();
    // Any thread may ask; this one finds the server gone and goes on...
    testsupport::LingeringThread asking([&] { EXPECT_EQ(state->pointerPosition(), std::nullopt); });
    // The question has been answered by now, as LingeringThread's constructor waits for its work.
    // Its thread lives on until the test ends, so the closing thread cannot reuse its identity.
    EXPECT_TRUE(state->connectionLost());
    // ...while the last holder of the state closes it on another.
    EXPECT_TRUE(testsupport::finishesWithin([closing = std::move(state)]() mutable { closing.reset(); }, 20s));
}

TEST(DesktopInputState, NoDisplayNoState)
{
    EXPECT_FALSE(DesktopInputState::open(":999"));
}

TEST(SharedDesktopInputState, FollowsTheDisplayAndOutlivesItsServer)
{
    const QByteArray display = qgetenv("DISPLAY");
    // DISPLAY belongs to the whole process, so it is put back even when an ASSERT leaves the test
    // early.
    const auto restoreDisplay = qScopeGuard([&] { qputenv("DISPLAY", display); });
    auto first = PrivateXServer::start();
    auto second = PrivateXServer::start();
    ASSERT_TRUE(first && second);

    qputenv("DISPLAY", first->displayName());
    const auto onFirst = sharedDesktopInputState();
    ASSERT_TRUE(onFirst);
    EXPECT_EQ(sharedDesktopInputState(), onFirst);

    qputenv("DISPLAY", second->displayName());
    const auto onSecond = sharedDesktopInputState();
    ASSERT_TRUE(onSecond);
    EXPECT_NE(onSecond, onFirst);

    // A server that goes away leaves answers unknown, not a dead program;
    // the next user gets a state of the display as it is now.
    second.reset();
    // Asked before connectionLost, so that a query is what meets the dead connection.
    EXPECT_EQ(onSecond->pointerPosition(), std::nullopt);
    EXPECT_TRUE(onSecond->connectionLost());
    // Key 0 is unknown now, where a live server would give true or false.
    EXPECT_EQ(onSecond->keyIsDown(0), std::nullopt);
    qputenv("DISPLAY", first->displayName());
    const auto again = sharedDesktopInputState();
    ASSERT_TRUE(again);
    // A definite false, not an unknown answer, shows that this state has a working connection.
    EXPECT_EQ(again->pointerButtonIsDown(1), false);
}
