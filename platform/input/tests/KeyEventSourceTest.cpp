// The listen-only key source on a private X server: keys typed through XTest
// arrive as the suite's key codes with the server's times, a held key is
// known from the start, a second press of a held key is a repeat, and the
// focused application still gets every key.

#include "platform/input/KeyEventSource.h"
#include "platform/input/KeyMap.h"

#include "FakeKeyboard.h"
#include "MainLoop.h"
#include "PrivateXServer.h"
#include "XEventRecorder.h"

#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <string>
#include <utility>
#include <vector>

using namespace platform::input;
using testsupport::FakeKeyboard;
using testsupport::PrivateXServer;
using testsupport::XEventRecorder;
using namespace std::chrono_literals;

namespace {

constexpr int kA = 0, kS = 1, kLeftShift = 56, kF5 = 96;
constexpr unsigned kXA = 38, kXS = 39, kXLeftShift = 50, kXF5 = 71, kXCapsLock = 66;

class ListenOnlyKeySource : public testing::Test {
protected:
    void SetUp() override
    {
        server = PrivateXServer::start();
        ASSERT_TRUE(server);
        window = XEventRecorder::open(display());
        ASSERT_TRUE(window);
        keyboard = FakeKeyboard::open(display());
        ASSERT_TRUE(keyboard);
        source = openListenOnlyKeySource(display());
        ASSERT_TRUE(source);
        source->setHandler([this](const KeyEvent& event) { seen.push_back(event); });
    }

    const char* display() const { return server->displayName().constData(); }

    bool waitForEvents(std::size_t count)
    {
        return testsupport::runMainLoopUntil([&] { return seen.size() >= count; }, 10'000);
    }

    std::unique_ptr<PrivateXServer> server;
    std::unique_ptr<XEventRecorder> window;
    std::unique_ptr<FakeKeyboard> keyboard;
    std::unique_ptr<KeyEventSource> source;
    std::vector<KeyEvent> seen;
};

TEST_F(ListenOnlyKeySource, DeliversKeyCodesWithTheServersTimesAndLeavesTheKeysToTheFocusedWindow)
{
    ASSERT_TRUE(source->start());
    keyboard->press(kXLeftShift);
    keyboard->tap(kXA);
    keyboard->release(kXLeftShift);
    keyboard->tap(kXF5);
    ASSERT_TRUE(waitForEvents(6));

    const struct {
        int keyCode;
        bool down;
    } expected[] = {{kLeftShift, true}, {kA, true}, {kA, false}, {kLeftShift, false}, {kF5, true}, {kF5, false}};
    ASSERT_EQ(seen.size(), std::size(expected));
    ASSERT_TRUE(window->waitForCount(6));
    const auto received = window->events();
    for (std::size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seen[i].keyCode, expected[i].keyCode);
        EXPECT_EQ(seen[i].down, expected[i].down);
        EXPECT_FALSE(seen[i].autoRepeat);
        EXPECT_EQ(seen[i].time, static_cast<std::uint32_t>(received[i].serverTime));
    }
    EXPECT_EQ(window->typedText(), "A");
}

TEST_F(ListenOnlyKeySource, KnowsKeysHeldBeforeItStartsAndMarksASecondPressAsARepeat)
{
    keyboard->press(kXS);
    ASSERT_TRUE(source->start());
    EXPECT_TRUE(source->isKeyDown(kS));
    EXPECT_FALSE(source->isKeyDown(kA));

    keyboard->press(kXS); // no release between: a repeat
    keyboard->press(kXA);
    keyboard->release(kXA);
    keyboard->release(kXS);
    ASSERT_TRUE(waitForEvents(4));
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_TRUE(seen[0].down && seen[0].autoRepeat && seen[0].keyCode == kS);
    EXPECT_TRUE(seen[1].down && !seen[1].autoRepeat && seen[1].keyCode == kA);
    EXPECT_FALSE(source->isKeyDown(kS));
    EXPECT_FALSE(source->isKeyDown(kA));
}

TEST_F(ListenOnlyKeySource, StoppedSourceDeliversNothingAndStartsAgain)
{
    ASSERT_TRUE(source->start());
    source->stop();
    keyboard->tap(kXS);
    ASSERT_TRUE(window->waitForCount(2));
    ASSERT_TRUE(source->start());
    keyboard->tap(kXA);
    ASSERT_TRUE(waitForEvents(2));
    testsupport::runMainLoopOnce();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].keyCode, kA);
}

// A source started again at once finds the keys typed while it last ran
// still on their way, as it finds those typed between asking for the events
// and reading the held keys: the server counts them among the keys held, yet
// they are handed on as typed, not as repeats of held keys, each with the
// Caps Lock lock as it found it ("locked"), not as it was when the source
// started.
TEST_F(ListenOnlyKeySource, KeysOnTheirWayAsItStartsAreHandedOnAsTyped)
{
    using Strokes = std::vector<std::pair<unsigned, bool>>;
    const struct {
        const char* what;
        // Typed and read before the source starts again.
        Strokes before;
        // Typed, but not yet read by the program, as it starts again.
        Strokes onTheWay;
        Strokes after;
        std::vector<std::string> handedOn;
        bool shiftHeldAtTheEnd;
        bool lockedAtTheEnd;
    } rows[] = {
        {"Shift on its way", {}, {{kXLeftShift, true}}, {{kXA, true}, {kXA, false}, {kXLeftShift, false}},
         {"down 56", "down 0", "up 0", "up 56"}, false, false},
        {"S typed on its way", {}, {{kXS, true}, {kXS, false}}, {}, {"down 1", "up 1"}, false, false},
        {"Shift and A on their way, Shift kept down", {}, {{kXLeftShift, true}, {kXA, true}}, {{kXA, false}},
         {"down 56", "down 0", "up 0"}, true, false},
        {"Shift held from before, let go on its way", {{kXLeftShift, true}}, {{kXLeftShift, false}}, {{kXS, true}},
         {"up 56", "down 1"}, false, false},
        {"S held from before, pressed again after", {{kXS, true}}, {}, {{kXS, true}, {kXS, false}},
         {"repeat 1", "up 1"}, false, false},
        // A press of Caps Lock switches the lock on, or off at its release.
        {"Caps Lock on its way, the lock off", {}, {{kXCapsLock, true}}, {{kXCapsLock, false}},
         {"down 57", "up 57 locked"}, false, true},
        {"Caps Lock typed on its way, the lock on", {}, {{kXCapsLock, true}, {kXCapsLock, false}}, {},
         {"down 57 locked", "up 57 locked"}, false, false},
    };
    const auto type = [&](const Strokes& strokes) {
        for (const auto& [keycode, down] : strokes)
            down ? keyboard->press(keycode) : keyboard->release(keycode);
    };
    const auto transcript = [&] {
        std::vector<std::string> lines;
        for (const KeyEvent& event : seen)
            lines.push_back((event.autoRepeat ? "repeat " : event.down ? "down " : "up ")
                            + std::to_string(event.keyCode) + (event.capsLockWasOn ? " locked" : ""));
        return lines;
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(source->start());
        type(row.before);
        ASSERT_TRUE(waitForEvents(row.before.size()));
        seen.clear();
        type(row.onTheWay);
        source->stop();
        ASSERT_TRUE(source->start());
        type(row.after);
        // A key typed after the row shows that nothing else came of it.
        keyboard->tap(kXF5);
        ASSERT_TRUE(waitForEvents(row.handedOn.size() + 2));
        testsupport::runMainLoopOnce();
        auto expected = row.handedOn;
        for (const char* line : {"down 96", "up 96"})
            expected.push_back(line + std::string(row.lockedAtTheEnd ? " locked" : ""));
        EXPECT_EQ(transcript(), expected);
        EXPECT_EQ(source->isKeyDown(kLeftShift), row.shiftHeldAtTheEnd);
        source->stop();
        // Every key up for the next row.
        for (const unsigned keycode : {kXLeftShift, kXA, kXS})
            keyboard->release(keycode);
        testsupport::runMainLoopOnce();
        seen.clear();
    }
}

TEST_F(ListenOnlyKeySource, ReportsTheServersRepeatRateAndCapsLock)
{
    keyboard->setAutoRepeat(300ms, 70ms);
    const auto rate = source->autoRepeatRate(kA);
    ASSERT_TRUE(rate);
    EXPECT_EQ(rate->delay, 300ms);
    EXPECT_EQ(rate->interval, 70ms);
    EXPECT_FALSE(source->autoRepeatRate(kLeftShift)) << "modifiers do not repeat";
    keyboard->enableAutoRepeat(false);
    EXPECT_FALSE(source->autoRepeatRate(kA));
    keyboard->enableAutoRepeat(true);
    EXPECT_TRUE(source->autoRepeatRate(kA));
    EXPECT_EQ(source->capsLockIsOn(), false);
    keyboard->tap(66); // Caps Lock
    EXPECT_EQ(source->capsLockIsOn(), true);
    keyboard->tap(66);
}

TEST(XKeycodeTable, MapsBothWaysByTheServersKeyNames)
{
    auto server = PrivateXServer::start();
    ASSERT_TRUE(server);
    Display* display = XOpenDisplay(server->displayName().constData());
    ASSERT_TRUE(display);
    XkbDescPtr keyboard = XkbGetMap(display, XkbAllClientInfoMask, XkbUseCoreKbd);
    ASSERT_TRUE(keyboard);
    ASSERT_EQ(XkbGetNames(display, XkbKeyNamesMask | XkbKeyAliasesMask, keyboard), Success);
    const XKeycodeTable table(*keyboard);
    XkbFreeKeyboard(keyboard, 0, True);
    XCloseDisplay(display);

    const struct {
        int keyCode;
        unsigned xKeycode;
    } rows[] = {{kA, kXA}, {kS, kXS}, {kLeftShift, kXLeftShift}, {kF5, kXF5}, {57, 66}, {59, 37}};
    for (const auto& row : rows) {
        EXPECT_EQ(table.xKeycode(row.keyCode), row.xKeycode) << row.keyCode;
        EXPECT_EQ(table.keyCode(row.xKeycode), row.keyCode) << row.xKeycode;
    }
    EXPECT_EQ(table.keyCode(0), -1);
    EXPECT_EQ(table.keyCode(9999), -1);
    EXPECT_EQ(table.xKeycode(63), 0) << "Fn never reaches X";
    EXPECT_EQ(table.xKeycode(-1), 0);
}

} // namespace
