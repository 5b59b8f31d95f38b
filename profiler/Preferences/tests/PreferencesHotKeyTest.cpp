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

#include <unistd.h>

using namespace recordertest;

namespace {

constexpr unsigned kXReturn = 36;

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
