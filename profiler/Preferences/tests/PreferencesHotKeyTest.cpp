// The preferences' hot-key field on the program's own X server, which Qt
// joins, so that the window can hold the keyboard grab: keys typed through
// XTest become the hot key, the application controller arms it, and a device
// leaving while keys are captured cancels the window.

#include "ActiveWindowSetter.h"
#include "PreferencesTesting.h"
#include "RecorderTestSupport.h"

#include "Utilities/ZKHotKeyHandler.h"

#include "FakeKeyboard.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <set>
#include <vector>

#include <unistd.h>

using namespace recordertest;

namespace {

constexpr unsigned kXReturn = 36, kXTab = 23;

// One key going down or up.
struct Stroke
{
    unsigned key;
    bool down;
};

class PreferencesHotKey : public PreferencesTest
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(displayName().isEmpty()) << "no private X server";
        ASSERT_EQ(QGuiApplication::platformName(), "xcb");
        PreferencesTest::SetUp();
        // The controller's keyboard watches join Qt's server, where the
        // keys are typed.
        qputenv("DISPLAY", displayName());
        keyboard = testsupport::FakeKeyboard::open(displayName().constData());
        ASSERT_TRUE(keyboard);
        StartWithPreferences();
    }

    // Gives the hot-key field the focus and waits until it captures.
    ::testing::AssertionResult Capture()
    {
        prefs->tabView()->setCurrentIndex(1);
        if (!prefs->profileCyclingBox()->isChecked())
            QTest::mouseClick(prefs->profileCyclingBox(), Qt::LeftButton, {}, QPoint(6, 6));
        prefs->window()->activateWindow();
        if (!QTest::qWaitForWindowActive(prefs->window()))
            return ::testing::AssertionFailure() << "the window never became active";
        prefs->hotKeyField()->setFocus();
        if (!testsupport::runMainLoopUntil([&] { return prefs->isCapturing(); }))
            return ::testing::AssertionFailure() << "no capture";
        return ::testing::AssertionSuccess();
    }

    void Chord(std::initializer_list<unsigned> keys)
    {
        for (unsigned key : keys)
            keyboard->press(key);
        for (auto key = std::rbegin(keys); key != std::rend(keys); ++key)
            keyboard->release(*key);
    }

    void Type(const std::vector<Stroke>& strokes)
    {
        for (const Stroke& stroke : strokes)
            stroke.down ? keyboard->press(stroke.key) : keyboard->release(stroke.key);
    }

    bool FieldShows(const QString& text)
    {
        return testsupport::runMainLoopUntil([&] { return prefs->hotKeyField()->text() == text; });
    }

    std::unique_ptr<testsupport::FakeKeyboard> keyboard;
};

} // namespace

TEST_F(PreferencesHotKey, TypedControlF5IsStoredArmedAndCyclesTheProfiles)
{
    // Two profiles for this program, which is in front.
    const QString self = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
    std::set<IQVD_Profile*> mine;
    for (const char* name : {"Left", "Right"}) {
        IQVD_Profile* profile = AddProfile(QString::fromLatin1(name));
        profile->SetTarget(self);
        mine.insert(profile);
    }
    ActiveWindowSetter front;
    ASSERT_TRUE(front.ok());
    front.activateProcess(std::uint32_t(::getpid()));
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return mine.count(Active()) == 1; }));

    EXPECT_EQ(Session([&] {
                  ASSERT_TRUE(Capture());
                  Chord({kXLeftControl, kXF5});
                  EXPECT_TRUE(FieldShows(QStringLiteral("Ctrl+F5"))) << prefs->hotKeyField()->text().toStdString();
                  EXPECT_TRUE(prefs->clearButton()->isEnabled());
                  // In the field, Return is a key like any other.
                  Chord({kXReturn});
                  EXPECT_TRUE(FieldShows(QStringLiteral("Ctrl+Enter")))
                      << prefs->hotKeyField()->text().toStdString();
                  EXPECT_TRUE(prefs->window()->isVisible());
                  QTest::mouseClick(prefs->clearButton(), Qt::LeftButton);
                  EXPECT_TRUE(prefs->hotKeyField()->text().isEmpty());
                  prefs->hotKeyField()->setFocus();
                  Chord({kXLeftControl, kXF5});
                  EXPECT_TRUE(FieldShows(QStringLiteral("Ctrl+F5")));
                  QTest::mouseClick(prefs->okButton(), Qt::LeftButton);
              }),
              1);
    EXPECT_FALSE(prefs->isCapturing());
    EXPECT_EQ(Settings().integer("ProfileCyclingCmd"), 16801792);
    ZKHotKeyHandler* hotKey = m_controller->hotKeyHandler();
    ASSERT_TRUE(hotKey->isWatching());

    // The hot key switches to the program's other profile.
    IQVD_Profile* before = Active();
    NotificationLog activations({NOTIFY_PROFILE_ACTIVATED});
    Chord({kXLeftControl, kXF5});
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return !activations.seen.empty(); }));
    EXPECT_NE(Active(), before);
    EXPECT_EQ(mine.count(Active()), 1u);

    // Shown again, the field holds the stored hot key.
    Session([&] {
        EXPECT_EQ(prefs->hotKeyField()->text(), "Ctrl+F5");
        prefs->cancelChanges();
    });
}

// A fast typist tabs into the field and types the hot key at once: the
// program meets the keys after the Tab only once the field has the focus,
// and takes all of them, however many the server had already seen go down
// when the field started to capture.
namespace {

struct EarlyKeys
{
    const char* what;
    // Typed before the program looks at any of them.
    std::vector<Stroke> early;
    // Typed once the field captures.
    std::vector<Stroke> late;
};

void PrintTo(const EarlyKeys& row, std::ostream* out)
{
    *out << row.what;
}

class PreferencesHotKeyEarlyKeys : public PreferencesHotKey, public ::testing::WithParamInterface<EarlyKeys>
{
};

} // namespace

TEST_P(PreferencesHotKeyEarlyKeys, AreCapturedOnceTheTabHasMovedTheFocusIntoTheField)
{
    EXPECT_EQ(Session([&] {
                  prefs->tabView()->setCurrentIndex(1);
                  QTest::mouseClick(prefs->profileCyclingBox(), Qt::LeftButton, {}, QPoint(6, 6));
                  ASSERT_TRUE(prefs->profileCyclingBox()->isChecked());
                  prefs->window()->activateWindow();
                  ASSERT_TRUE(QTest::qWaitForWindowActive(prefs->window()));
                  // The box before the field in the tab order.
                  prefs->profileCyclingBox()->setFocus();
                  ASSERT_FALSE(prefs->isCapturing());
                  Type(GetParam().early);
                  ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return prefs->isCapturing(); }));
                  Type(GetParam().late);
                  EXPECT_TRUE(FieldShows(QStringLiteral("Ctrl+F5"))) << prefs->hotKeyField()->text().toStdString();
                  QTest::mouseClick(prefs->okButton(), Qt::LeftButton);
              }),
              1);
    EXPECT_EQ(Settings().integer("ProfileCyclingCmd"), 16801792);
}

INSTANTIATE_TEST_SUITE_P(
    Typed, PreferencesHotKeyEarlyKeys,
    ::testing::Values(
        EarlyKeys{"Control down before the field captures",
                  {{kXTab, true}, {kXTab, false}, {kXLeftControl, true}},
                  {{kXF5, true}, {kXF5, false}, {kXLeftControl, false}}},
        EarlyKeys{"Control and F5 down before the field captures",
                  {{kXTab, true}, {kXTab, false}, {kXLeftControl, true}, {kXF5, true}},
                  {{kXF5, false}, {kXLeftControl, false}}},
        EarlyKeys{"the whole hot key typed before the field captures",
                  {{kXTab, true}, {kXTab, false}, {kXLeftControl, true}, {kXF5, true}, {kXF5, false},
                   {kXLeftControl, false}},
                  {}}));

TEST_F(PreferencesHotKey, DeviceLeavingWhileKeysAreCapturedCancels)
{
    EXPECT_EQ(Session([&] {
                  ASSERT_TRUE(Capture());
                  Chord({kXLeftControl, kXF5});
                  EXPECT_TRUE(FieldShows(QStringLiteral("Ctrl+F5")));
                  m_controller->SendNotification(NOTIFY_DEVICE_DISCONNECT, nullptr);
              }),
              0);
    EXPECT_FALSE(prefs->isCapturing());
    EXPECT_FALSE(prefs->window()->isVisible());
    EXPECT_FALSE(Settings().hasUserValue("ProfileCyclingCmd"));
}
