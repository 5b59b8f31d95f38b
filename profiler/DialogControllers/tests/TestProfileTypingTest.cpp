// The test-profile window on the program's own X server (which Qt joins),
// with keys typed and the pointer clicked through XTest: the keys typed into
// it while it is key become rows (held keys once, modifiers by their flags,
// Caps Lock still switching its lock), real clicks reach the window under
// the pointer without a row.

#include "RecorderTestSupport.h"

#include "DialogControllers/ZKTestProfileController.h"

#include "Utilities/ProfilerIdentity.h"
#include "platform/StringTable.h"
#include "platform/UserDefaults.h"
#include "platform/input/XTestEventPoster.h"

#include "FakeKeyboard.h"
#include "MainLoop.h"
#include "XEventRecorder.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <X11/Xlib.h>

using namespace std::chrono_literals;
using recordertest::displayName;

namespace {

constexpr unsigned kXCapsLock = recordertest::kXCapsLock;

// Counts the presses of the left button a widget receives.
struct ClickCounter : QObject
{
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::MouseButtonPress)
            ++presses;
        return false;
    }
    int presses = 0;
};

class TestProfileTyping : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(displayName().isEmpty()) << "no private X server";
        ASSERT_EQ(QGuiApplication::platformName(), "xcb");
        keyboard = testsupport::FakeKeyboard::open(displayName().constData());
        pointer = platform::input::XTestEventPoster::open(displayName().constData());
        ASSERT_TRUE(keyboard && pointer);
        // The program's key names.
        platform::StringTable::setMainTable(platform::StringTable::load(kProfilerProgramName));
        test = std::make_unique<ZKTestProfileController>(settings);
        test->window()->move(0, 0);
        test->window()->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(test->window()));
        test->window()->activateWindow();
        ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return test->isTapping(); }));
    }

    void TearDown() override
    {
        test.reset();
        if (pointer && pointer->capsLockIsOn().value_or(false)) {
            keyboard->tap(kXCapsLock);
            EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return !pointer->capsLockIsOn().value_or(true); }));
        }
        if (keyboard)
            keyboard->enableAutoRepeat(true);
    }

    // Every key typed so far has reached the window: a tap of a key whose
    // release the log shows last (its press alone may come a turn earlier).
    QStringList RowsAfter(std::initializer_list<std::pair<unsigned, bool>> keys)
    {
        for (const auto& [key, down] : keys)
            down ? keyboard->press(key) : keyboard->release(key);
        keyboard->tap(recordertest::kXS);
        EXPECT_TRUE(testsupport::runMainLoopUntil([&] {
            const std::vector<QVariantMap>& rows = test->events();
            return rows.size() >= 2 && rows.back().value(EVENT_STRING).toString() == "S"
                && rows.back().value(EVENT_IMAGE).toString() == "key_up.png";
        }));
        QStringList rows;
        for (const QVariantMap& row : test->events())
            rows << (row.value(EVENT_IMAGE).toString() == "key_down.png" ? "down " : "up ")
                        + row.value(EVENT_STRING).toString();
        return rows.mid(0, rows.size() - 2);
    }

    platform::UserDefaults settings{QStringLiteral("com.quorvant.test.TestProfileTyping")};
    std::unique_ptr<testsupport::FakeKeyboard> keyboard;
    std::unique_ptr<platform::input::XTestEventPoster> pointer;
    std::unique_ptr<ZKTestProfileController> test;
};

} // namespace

TEST_F(TestProfileTyping, AHeldKeyIsOneRowAndModifiersAreToldByTheirFlags)
{
    keyboard->setAutoRepeat(50ms, 20ms);
    keyboard->press(recordertest::kXA);
    // The server repeats the held key meanwhile.
    testsupport::runMainLoopUntil([] { return false; }, 300);
    EXPECT_EQ(RowsAfter({{recordertest::kXA, false}}), (QStringList{"down A", "up A"}));

    test->clear();
    EXPECT_EQ(RowsAfter({{recordertest::kXLeftShift, true}, {recordertest::kXLeftShift, false}}),
              (QStringList{"down Shift", "up Shift"}));
}

// The tap starts as the window becomes key; keys typed right after that
// reach the program after it, although the server already counted them
// among the keys held as the tap began (and had switched the lock of a Caps
// Lock pressed then).
TEST_F(TestProfileTyping, KeysTypedAsTheWindowBecomesKeyAreRows)
{
    using Keys = std::initializer_list<std::pair<unsigned, bool>>;
    const struct
    {
        const char* what;
        // Typed before the program knows that the window is key.
        Keys early;
        Keys later;
        QStringList rows;
    } rows[] = {
        {"Control", {{recordertest::kXLeftControl, true}},
         {{recordertest::kXF5, true}, {recordertest::kXF5, false}, {recordertest::kXLeftControl, false}},
         {"down Ctrl", "down F5", "up F5", "up Ctrl"}},
        {"Caps Lock, the lock off", {{kXCapsLock, true}}, {{kXCapsLock, false}}, {"down Caps Lock"}},
        {"Caps Lock, the lock on", {{kXCapsLock, true}, {kXCapsLock, false}}, {}, {"up Caps Lock"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        auto other = testsupport::XEventRecorder::open(displayName().constData());
        ASSERT_TRUE(other);
        ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return !test->isTapping(); }));
        test->clear();
        Display* display = XOpenDisplay(displayName().constData());
        ASSERT_TRUE(display);
        XSetInputFocus(display, static_cast<Window>(test->window()->winId()), RevertToParent, CurrentTime);
        XSync(display, False);
        XCloseDisplay(display);
        for (const auto& [key, down] : row.early)
            down ? keyboard->press(key) : keyboard->release(key);
        ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return test->isTapping(); }));
        EXPECT_EQ(RowsAfter(row.later), row.rows);
    }
}

TEST_F(TestProfileTyping, CapsLockIsLoggedAndStillSwitchesTheLock)
{
    ASSERT_EQ(pointer->capsLockIsOn(), false);
    EXPECT_EQ(RowsAfter({{kXCapsLock, true}, {kXCapsLock, false}}), (QStringList{"down Caps Lock"}));
    EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return pointer->capsLockIsOn() == true; }));

    test->clear();
    EXPECT_EQ(RowsAfter({{kXCapsLock, true}, {kXCapsLock, false}}), (QStringList{"up Caps Lock"}));
    EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return pointer->capsLockIsOn() == false; }));
}

TEST_F(TestProfileTyping, ARealClickReachesTheWindowUnderThePointerWithoutARow)
{
    QWidget target;
    target.setGeometry(600, 100, 200, 200);
    target.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&target));
    ClickCounter clicks;
    target.installEventFilter(&clicks);
    test->window()->activateWindow();
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return test->isTapping(); }));

    ASSERT_TRUE(pointer->movePointerTo(target.mapToGlobal(QPoint(100, 100))));
    ASSERT_TRUE(pointer->buttonDown(platform::input::MouseButton::Left));
    ASSERT_TRUE(pointer->buttonUp(platform::input::MouseButton::Left));
    pointer->finishTyping();
    EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return clicks.presses == 1; }));
    EXPECT_TRUE(test->events().empty());
}
