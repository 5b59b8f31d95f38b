// The test-profile window on the real application controller, profile
// manager, playback and simulated keyboard (Qt's offscreen platform; the
// macros' input would reach a window of a private X server): the profile is
// forced only while the window is key and never saved, the macros' keys,
// buttons and wheel steps become rows instead of input, P-key rows and text
// blocks, the modifier flags' table, time stamps, Clear, closing, the
// accessibility of its controls and its picture.

#include "AppControllerFixture.h"

#include "DialogControllers/ZKTestProfileController.h"

#include "Model/Interface/IQVD_GameKey.h"
#include "Model/Interface/IQVD_MacroFactory.h"
#include "Model/Shared/ZKNotificationDispatcher.h"
#include "ProfileMgr/Playback/CPlaybackMgr.h"
#include "Utilities/TickCount.h"
#include "platform/UserDefaults.h"

#include "RecordingOpener.h"
#include "TestHome.h"
#include "WindowGoldens.h"

#include <QAccessible>
#include <QFile>
#include <QHeaderView>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

using Flag = ZKTestProfileController::FlagChange;

TEST(TestProfileFlags, EachChangedFlagNamesItsKey)
{
    struct Case
    {
        std::uint32_t before, after;
        Flag change;
    };
    const Case cases[] = {
        {0, 0x10000, {57, true}},          // Caps Lock's lock on
        {0x10000, 0, {57, false}},         // and off
        {0, 0x800000, {63, true}},         // the function key
        {0x800000, 0, {63, false}},
        {0, 0x1, {59, true}},              // left Control
        {0x1, 0, {59, false}},
        {0, 0x2, {56, true}},              // left Shift
        {0, 0x4, {60, true}},              // right Shift
        {0, 0x8, {55, true}},              // left Command
        {0, 0x10, {54, true}},             // right Command
        {0, 0x20, {58, true}},             // left Option
        {0, 0x40, {61, true}},             // right Option
        {0, 0x2000, {62, true}},           // right Control
        {0x2000, 0, {62, false}},
        {0x100, 0x102, {56, true}},        // other held bits do not count
        {0x10000, 0x10002, {56, true}},    // a lock that stays is no change
        {0, 0x6, {57, false}},             // both Shift keys at once
        {0, 0x10002, {57, true}},          // the lock is looked at first
        {0, 0x800002, {63, true}},         // then the function key
        {0, 0x20000, {57, false}},         // a bit of no key
        {0x2, 0x2, {57, false}},           // nothing changed
    };
    for (const Case& c : cases)
        EXPECT_EQ(ZKTestProfileController::keycodeForFlagChange(c.before, c.after), c.change)
            << std::hex << c.before << " -> " << c.after;
}

class TestProfileWindow : public AppControllerTest
{
protected:
    void TearDown() override
    {
        test.reset();
        other.reset();
        if (m_controller) {
            auto* playback = static_cast<CPlaybackMgr*>(IQVD_PlaybackMgr::GetInstance());
            playback->AbortAllPlayStates();
        }
        AppControllerTest::TearDown();
    }

    static QString GameKeyName(int number)
    {
        IQVD_String name;
        IQVD_ProfileMgr::GetInstance()->GetKeyboardModel(QVDAF_KEYBOARD)->GetGameKeyByNo(number - 1)->GetName(name);
        return name.c_str();
    }

    // The window for the profile, shown and made key.
    void Open(IQVD_Profile* profile)
    {
        test = std::make_unique<ZKTestProfileController>(m_controller->userDefaults());
        test->setCurrentProfile(profile);
        test->window()->show();
        MakeKey(test->window());
        ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return test->isTapping(); }));
    }

    static void MakeKey(QWidget* window)
    {
        window->activateWindow();
        QApplication::setActiveWindow(window);
    }

    // Another window of the program takes the focus.
    void Leave()
    {
        if (!other) {
            other = std::make_unique<QWidget>();
            other->resize(100, 100);
        }
        other->show();
        MakeKey(other.get());
        ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return !test->isTapping(); }));
    }

    void PKey(int number, bool down) { Button(m_keyboard, kEDMButtonPKey, static_cast<std::uint8_t>(number - 1), down); }

    bool WaitForRows(int count)
    {
        return testsupport::runMainLoopUntil([&] { return test->eventTexts().size() >= count; }, 15'000);
    }

    static QString Text(const char* key) { return platform::localizedString(QString::fromLatin1(key), QString()); }

    std::unique_ptr<ZKTestProfileController> test;
    std::unique_ptr<QWidget> other;
};

TEST_F(TestProfileWindow, TheProfileIsForcedOnlyWhileKeyAndNeverSaved)
{
    Start();
    IQVD_Profile* tested = AddProfile(QStringLiteral("Doom"));
    IQVD_Profile* chosen = AddProfile(QStringLiteral("Quake"));
    platform::UserDefaults& settings = m_controller->userDefaults();
    settings.setValue(QStringLiteral("PersistentProfileEnable"), true);
    settings.setValue(QStringLiteral("PersistentProfile"), Sid(chosen));
    ASSERT_TRUE(settings.synchronize());
    ZKNotificationDispatcher::GetInstance()->SendNotification(NOTIFY_PREFERENCES_CHANGED, nullptr);
    ZKNotificationDispatcher::GetInstance()->SendNotification(NOTIFY_ACTIVATE_FOR_APPLICATION, nullptr);
    ASSERT_EQ(Active(), chosen);

    NotificationLog activations{NOTIFY_PROFILE_ACTIVATED};
    Open(tested);
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return Active() == tested; }));
    EXPECT_NE(std::find(activations.seen.begin(), activations.seen.end(),
                        std::pair<std::uint32_t, void*>(NOTIFY_PROFILE_ACTIVATED, tested)),
              activations.seen.end());
    // A save meanwhile (the autosave, another setting) writes the user's
    // choice only, so a crash now leaves it in place.
    settings.setValue(QStringLiteral("AutoSaveInterval"), 5);
    ASSERT_TRUE(settings.synchronize());
    QFile file(settings.filePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray saved = file.readAll();
    EXPECT_FALSE(saved.contains(Sid(tested).toUtf8()));
    EXPECT_TRUE(saved.contains(Sid(chosen).toUtf8()));
    EXPECT_EQ(settings.userValues().value(QStringLiteral("PersistentProfile")).toString(), Sid(chosen));

    // Resigning key gives the user's choice back; coming back forces again.
    Leave();
    EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return Active() == chosen; }));
    EXPECT_EQ(settings.string(QStringLiteral("PersistentProfile")), Sid(chosen));
    MakeKey(test->window());
    EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return Active() == tested; }));
    test->ok();
    EXPECT_TRUE(testsupport::runMainLoopUntil([&] { return Active() == chosen; }));
    EXPECT_FALSE(test->window()->isVisible());
    EXPECT_TRUE(settings.volatileValues().isEmpty());
}

TEST_F(TestProfileWindow, MacroInputBecomesRowsAndReachesNoWindow)
{
    Start();
    IQVD_Profile* tested = Active();
    ASSERT_NE(tested, nullptr);
    Assign(tested, KeyMacro(kA), 1);
    Assign(tested,
           MultiKey({MouseDown(kCGEventLeftMouseDown, 0), MouseUp(kCGEventLeftMouseUp, 0), Wheel(-120),
                     MouseDown(kCGEventOtherMouseDown, 3), MouseUp(kCGEventOtherMouseUp, 3)}),
           2);
    IQVD_MacroFactory* macros = IQVD_MacroFactory::GetInstance();
    macros->BeginConstruction();
    macros->SetMacroFamily(QVDM_TEXTBLOCK);
    macros->GenerateSID();
    macros->SetTextBlock(QStringLiteral("gg"), false);
    Assign(tested, macros->GetProduct(), 3);
    Open(tested);

    // The macro holds A while P1 is held.
    PKey(1, true);
    ASSERT_TRUE(WaitForRows(2)) << test->eventTexts().join(", ").toStdString();
    PKey(1, false);
    ASSERT_TRUE(WaitForRows(4)) << test->eventTexts().join(", ").toStdString();
    EXPECT_EQ(test->eventTexts(), (QStringList{GameKeyName(1), "A", GameKeyName(1), "A"}));
    std::vector<QString> images;
    for (const QVariantMap& row : test->events())
        images.push_back(row.value(EVENT_IMAGE).toString());
    EXPECT_EQ(images, (std::vector<QString>{"key_down.png", "key_down.png", "key_up.png", "key_up.png"}));

    test->clear();
    EXPECT_EQ(test->eventList()->rowCount(), 0);
    PKey(2, true);
    ASSERT_TRUE(WaitForRows(6)) << test->eventTexts().join(", ").toStdString();
    EXPECT_EQ(test->eventTexts(), (QStringList{GameKeyName(2), Text("ZK_MENU_MOUSE_LDOWN"), Text("ZK_MENU_MOUSE_LUP"),
                                               Text("ZK_MENU_MOUSE_WUP"), Text("ZK_MENU_MOUSE_MDOWN"),
                                               Text("ZK_MENU_MOUSE_MUP")}));
    PKey(2, false);

    test->clear();
    PKey(3, true);
    ASSERT_TRUE(WaitForRows(2));
    EXPECT_EQ(test->eventTexts().mid(0, 2), (QStringList{GameKeyName(3), "gg"}));
    PKey(3, false);

    // Nothing reached the desktop's window.
    static_cast<CPlaybackMgr*>(IQVD_PlaybackMgr::GetInstance())->WaitForPostedInput();
    testsupport::runMainLoopUntil([] { return false; }, 200);
    EXPECT_TRUE(m_window->events().empty()) << KeyTranscript().join(", ").toStdString();

    // Once the window has resigned key the macros play again; the P-keys
    // are still logged.
    Leave();
    EXPECT_EQ(PlaybackServices::DesktopPoster(), m_poster) << "the desktop's poster is back";
    test->clear();
    PKey(1, true);
    PKey(1, false);
    // Awaited with the main loop running: the restore has just dropped the
    // presses the device's thread may start by itself, so the main thread
    // starts these, and it also makes their rows.
    EXPECT_TRUE(testsupport::runMainLoopUntil(
        [&] { return KeyTranscript() == QStringList{"press 38", "release 38"} && test->eventTexts().size() >= 2; },
        15'000))
        << KeyTranscript().join(", ").toStdString();
    EXPECT_EQ(test->eventTexts(), (QStringList{GameKeyName(1), GameKeyName(1)}));
}

TEST_F(TestProfileWindow, RowsAreTimeStampedClearedAndClosingIsOk)
{
    Start(false);
    test = std::make_unique<ZKTestProfileController>(m_controller->userDefaults());
    test->setCurrentProfile(Active());
    test->keyboardDown(kA);
    test->keyboardUp(56);
    test->insertMouseEvent(25, 7, 0);
    test->gameKeyDown(4096, TickCount() + 1, QVDAF_KEYBOARD); // a code of no key: an empty text
    ASSERT_EQ(test->events().size(), 4u);
    EXPECT_EQ(test->eventTexts().mid(0, 2), (QStringList{"A", "Shift"}));
    EXPECT_FALSE(test->eventTexts().at(2).isEmpty());
    EXPECT_TRUE(test->eventTexts().at(3).isEmpty());
    const QRegularExpression stamp(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d:\\d\\d\\d$"));
    for (const QVariantMap& row : test->events())
        EXPECT_TRUE(stamp.match(ZKTestProfileController::timeText(row)).hasMatch())
            << ZKTestProfileController::timeText(row).toStdString();
    EXPECT_EQ(test->eventList()->item(0, 1)->toolTip(), "A");
    EXPECT_EQ(test->eventList()->item(0, 2)->text(), ZKTestProfileController::timeText(test->events()[0]));

    QTest::mouseClick(test->clearButton(), Qt::LeftButton);
    EXPECT_TRUE(test->events().empty());
    EXPECT_EQ(test->eventList()->rowCount(), 0);

    auto opener = std::make_shared<testsupport::RecordingOpener>();
    platform::DesktopOpener::setShared(opener);
    QTest::mouseClick(test->helpButton(), Qt::LeftButton);
    platform::DesktopOpener::setShared(nullptr);
    ASSERT_EQ(opener->opened.size(), 1);
    EXPECT_TRUE(opener->opened[0].toLocalFile().endsWith(QStringLiteral("/html_kbdonly/test_profile.html")));

    // The window has no Cancel: closing it, Escape and Return are all OK,
    // and its session ends with 1.
    const struct
    {
        const char* name;
        std::function<void()> end;
    } endings[] = {
        {"close", [&] { test->window()->close(); }},
        {"Escape", [&] { QTest::keyClick(test->eventList(), Qt::Key_Escape); }},
        {"Return", [&] { QTest::keyClick(test->eventList(), Qt::Key_Return); }},
    };
    for (const auto& ending : endings) {
        SCOPED_TRACE(ending.name);
        QTimer::singleShot(0, ending.end);
        EXPECT_EQ(test->runModal(), 1);
        EXPECT_FALSE(test->window()->isVisible());
    }
}

TEST_F(TestProfileWindow, EveryControlIsNamedRowsReadAsTextAndTheWindowMatchesItsGolden)
{
    testsupport::pinWindowRendering();
    Start(false);
    test = std::make_unique<ZKTestProfileController>(m_controller->userDefaults());
    test->setCurrentProfile(Active());
    test->window()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(test->window()));

    const std::pair<QWidget*, const char*> names[] = {
        {test->eventList(), "Logged events"},
        {test->clearButton(), "Clear the log"},
        {test->helpButton(), "Help"},
        {test->okButton(), "OK"},
    };
    for (const auto& [control, name] : names)
        EXPECT_EQ(control->accessibleName(), QString::fromUtf8(name));
    // Tab goes from the log through Clear and Help to OK.
    QWidget* focus = test->eventList();
    for (QWidget* next : {static_cast<QWidget*>(test->clearButton()), static_cast<QWidget*>(test->helpButton()),
                          static_cast<QWidget*>(test->okButton())}) {
        focus = focus->nextInFocusChain();
        while (focus->focusPolicy() == Qt::NoFocus)
            focus = focus->nextInFocusChain();
        EXPECT_EQ(focus, next);
    }

    test->gameKeyDown(0, TickCount(), QVDAF_KEYBOARD);
    test->keyboardDown(kA);
    test->keyboardUp(kA);
    test->insertMouseEvent(1, 0, 0);
    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(test->eventList());
    ASSERT_NE(table, nullptr);
    ASSERT_NE(table->tableInterface(), nullptr);
    ASSERT_EQ(table->tableInterface()->rowCount(), 4);
    const QStringList expected[] = {
        {"Key down", GameKeyName(1)}, {"Key down", "A"}, {"Key up", "A"}, {"Mouse", Text("ZK_MENU_MOUSE_LDOWN")}};
    for (int row = 0; row < 4; ++row) {
        QStringList cells;
        for (int column = 0; column < 3; ++column)
            cells << table->tableInterface()->cellAt(row, column)->text(QAccessible::Name);
        EXPECT_EQ(cells.mid(0, 2), expected[row]);
        EXPECT_EQ(cells[2], ZKTestProfileController::timeText(test->events()[static_cast<std::size_t>(row)]));
    }

    // The times change from run to run: the picture is taken without them.
    test->eventList()->setColumnHidden(2, true);
    QString why;
    EXPECT_TRUE(testsupport::matchesWindowGolden(
        test->window()->grab().toImage(),
        testsupport::sourceFolder() + "/profiler/DialogControllers/tests/golden/test-profile.png", &why))
        << qPrintable(why);
}

} // namespace

// The window opens showing at least twenty rows of its log, and at the size
// the user gave it last.
TEST_F(TestProfileWindow, OpensShowingTwentyRowsAndKeepsTheSizeTheUserGaveIt)
{
    Start(false);
    const auto rowsShown = [](const ZKTestProfileController& window) {
        const QTableWidget* log = window.eventList();
        return log->viewport()->height() / log->verticalHeader()->defaultSectionSize();
    };
    test = std::make_unique<ZKTestProfileController>(m_controller->userDefaults());
    test->window()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(test->window()));
    EXPECT_GE(rowsShown(*test), 20);
    const QSize first = test->window()->size();
    // The user makes it larger; the window opens so the next time.
    const QSize larger = first + QSize(140, 90);
    test->window()->resize(larger);
    test.reset();
    test = std::make_unique<ZKTestProfileController>(m_controller->userDefaults());
    EXPECT_EQ(test->window()->size(), larger);
    // Too small a size kept is never taken below what shows the rows.
    test->window()->resize(100, 60);
    test.reset();
    test = std::make_unique<ZKTestProfileController>(m_controller->userDefaults());
    test->window()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(test->window()));
    EXPECT_GE(rowsShown(*test), 20);
}
