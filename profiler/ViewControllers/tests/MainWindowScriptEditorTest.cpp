// The main window's link with the script editor on the real application
// controller, profile manager and notification bus, the editor played by
// the test's fake on a connection of its own to the private session bus
// (the program the window starts is a stand-in that only waits): the
// selected profile's name and script, the script's log, clear and errors,
// the quit messages, and the link's end.

#include "AppControllerFixture.h"
#include "ApplicationTesting.h"

#include "FakeScriptEditor.h"

#include "ViewControllers/ZKMainWindow.h"

#include "SECommunication/AEController.h"
#include "platform/UserDefaults.h"
#include "platform/joystick/JoystickInterface.h"
#include "platform/joystick/RecordingJoystickSink.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QUuid>

#include <cstring>

namespace {

using namespace scripteditor;

class MainWindowScriptEditor : public AppControllerTest
{
protected:
    void SetUp() override
    {
        // The editor's name is the bus's alone.
        ASSERT_TRUE(vistreltest::UsePrivateSessionBus());
        AppControllerTest::SetUp();
        m_makeMainWindow = [this](ZKAppController* delegate) {
            auto window = std::make_unique<ZKMainWindow>(delegate);
            main = window.get();
            return std::unique_ptr<ZKMainWindowController>(std::move(window));
        };
        Start(false);
        ASSERT_NE(main, nullptr);
        // The editor lives in the test process.
        main->setScriptEditorOwnerCheck([](qint64 owner, qint64) { return owner == QCoreApplication::applicationPid(); });
    }

    void TearDown() override
    {
        editor.reset();
        QDBusConnection::disconnectFromBus(editorConnectionName);
        main = nullptr;
        AppControllerTest::TearDown();
    }

    // Starts the editor program and lets the fake take the editor's name.
    void Link()
    {
        m_controller->userDefaults().setValue(QStringLiteral("ScriptEditorProgram"), QStringLiteral("true"));
        ASSERT_TRUE(main->canLaunchScriptEditor());
        main->launchScriptEditor();
        editor = std::make_unique<FakeScriptEditor>(
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, editorConnectionName));
        ASSERT_TRUE(editor->serving());
        ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return main->scriptEditorLink() != nullptr; }));
    }

    void Choose(IQVD_Profile* profile)
    {
        const int index = main->profilePopUp()->findData(Sid(profile));
        ASSERT_GE(index, 0);
        main->profileSelectionChanged(index);
    }

    // The records that came after the first `skip`.
    std::vector<QByteArray> After(std::size_t skip) const
    {
        return {editor->records.begin() + static_cast<std::ptrdiff_t>(std::min(skip, editor->records.size())),
                editor->records.end()};
    }

    bool Has(const QByteArray& record) const
    {
        return std::find(editor->records.begin(), editor->records.end(), record) != editor->records.end();
    }

    // The texts a notification carried (64 from the script, 65 for the LCD).
    struct TextLog final : IQVD_Object
    {
        explicit TextLog(std::uint32_t id) { RegisterForNotification(id); }
        ~TextLog() override { UnregisterForAllNotifications(); }
        void OnNotification(std::uint32_t, IQVD_Object*, void* context) override
        {
            const std::uint32_t size = CQVD_NotificationDispatcher::GetInstance()->GetDeliveredPostSize();
            if (context && size >= 2 && static_cast<const char16_t*>(context)[size / 2 - 1] == 0)
                texts << QString::fromUtf16(static_cast<const char16_t*>(context), size / 2 - 1);
        }
        QStringList texts;
    };
    static bool LcdHas(const TextLog& lcd, const QString& text) { return lcd.texts.contains(text); }

    static void Post(std::uint32_t id, const void* data, std::uint32_t size)
    {
        CQVD_NotificationDispatcher::GetInstance()->PostNotification(id, data, size);
    }

    static QByteArray Utf16Line(const QString& text)
    {
        QByteArray units(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
        units.append(2, '\0');
        return units;
    }

    const QString editorConnectionName = QStringLiteral("fake-editor-") + QUuid::createUuid().toString(QUuid::Id128);
    std::unique_ptr<FakeScriptEditor> editor;
    ZKMainWindow* main = nullptr;
};

} // namespace

TEST_F(MainWindowScriptEditor, WithoutAProgramTheCommandIsDisabledAndNothingIsSent)
{
    EXPECT_FALSE(main->canLaunchScriptEditor());
    main->launchScriptEditor();
    EXPECT_EQ(main->scriptEditorLink(), nullptr);
    // A program that cannot start makes no link either.
    m_controller->userDefaults().setValue(QStringLiteral("ScriptEditorProgram"), QStringLiteral("/nonexistent/editor"));
    main->launchScriptEditor();
    EXPECT_EQ(main->scriptEditorLink(), nullptr);
    // Sends without a link do nothing.
    main->sendProfileToScriptEditor();
    main->tellScriptEditorToClearLog();
    main->sendOutputToScriptEditor(QStringLiteral("hello"));
    main->sendQuitEventToScriptEditor();
}

TEST_F(MainWindowScriptEditor, ASelectionChangeSendsTheNameThenTheScript)
{
    IQVD_Profile* doom = AddProfile(QStringLiteral("Doom"), "print(1)");
    IQVD_Profile* unnamed = AddProfile(QString(), "print(2)");
    Link();
    // Only the names and scripts count here: a script that runs meanwhile
    // (a profile made active) may log to the editor at any moment.
    const auto namesAndScripts = [&] {
        std::vector<QByteArray> kept;
        for (const QByteArray& record : editor->records) {
            if (recordType(record) == 2u || recordType(record) == 3u)
                kept.push_back(record);
        }
        return kept;
    };
    const auto awaitNamesAndScripts = [&](std::size_t count) {
        return testsupport::runMainLoopUntil([&] { return namesAndScripts().size() >= count; });
    };
    const auto listed = [](const std::vector<QByteArray>& records) {
        std::string text;
        for (const QByteArray& record : records)
            text += record.left(4).toHex().toStdString() + ":" + record.mid(4, 40).toStdString() + " ";
        return text;
    };
    const std::size_t before = namesAndScripts().size();
    Choose(doom);
    ASSERT_TRUE(awaitNamesAndScripts(before + 2));
    const std::vector<QByteArray> all = namesAndScripts();
    const std::vector<QByteArray> sent(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    ASSERT_EQ(sent.size(), 2u) << listed(editor->records);
    EXPECT_EQ(sent[0], makeProfileNameRecord(QStringLiteral("Doom")));
    EXPECT_EQ(sent[0].size(), 14);
    EXPECT_EQ(recordType(sent[0]), 2u);
    EXPECT_EQ(sent[1], makeScriptRecord("print(1)"));
    EXPECT_EQ(sent[1].size(), 13);
    EXPECT_EQ(recordType(sent[1]), 3u);

    // A profile without a name sends nothing.
    Choose(unnamed);
    testsupport::runMainLoopUntil([] { return false; }, 200);
    EXPECT_EQ(namesAndScripts().size(), before + 2) << listed(editor->records);

    // A launch while linked starts nothing and sends the profile again; a
    // program that cannot start keeps the link.
    Choose(doom);
    ASSERT_TRUE(awaitNamesAndScripts(before + 4));
    AEController* link = main->scriptEditorLink();
    m_controller->userDefaults().setValue(QStringLiteral("ScriptEditorProgram"), QStringLiteral("/nonexistent/editor"));
    main->launchScriptEditor();
    EXPECT_EQ(main->scriptEditorLink(), link);
    EXPECT_TRUE(awaitNamesAndScripts(before + 6));
}

TEST_F(MainWindowScriptEditor, TheSelectedActiveProfilesLogAndErrorsReachTheEditor)
{
    // A script with its event handler: one without would report a run-time
    // error of its own for every event, at a moment of the engine's choosing,
    // among the records this test counts.
    IQVD_Profile* doom = AddProfile(QStringLiteral("Doom"), "print(1)\nfunction OnEvent() end");
    IQVD_Profile* other = AddProfile(QStringLiteral("Quake"), "");
    Link();
    Choose(doom);
    IQVD_ProfileMgr::GetInstance()->ActivateProfile(doom);
    ASSERT_TRUE(editor->awaitRecords(2));
    TextLog lcd{NOTIFY_SCRIPT_LOG_TO_LCD};

    // Three CJK characters: 9 bytes of UTF-8, all of them sent, then a zero.
    // (The script's own lines, of its activation, may come as well.)
    const QString line = QString::fromUtf8("\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E");
    const QByteArray units = Utf16Line(line);
    const QByteArray expected = makeLogTextRecord(line);
    ASSERT_EQ(expected.size(), 4 + 9 + 1);
    EXPECT_EQ(recordType(expected), 4u);
    EXPECT_EQ(expected.mid(4), line.toUtf8() + QByteArray(1, '\0'));
    Post(NOTIFY_SCRIPT_LOG_OUTPUT, units.constData(), static_cast<std::uint32_t>(units.size()));
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return Has(expected); }));
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return LcdHas(lcd, line); }));

    // 67, 69 and 70 with their u32 (8 and 9 go while the selected profile
    // is the active one).
    const std::uint32_t position = 17, lineNumber = 3;
    const std::size_t count = editor->records.size();
    Post(NOTIFY_SCRIPT_LOG_CLEAR, nullptr, 0);
    Post(NOTIFY_SCRIPT_LOAD_FAILED, &position, sizeof position);
    Post(NOTIFY_SCRIPT_RUNTIME_ERROR, &lineNumber, sizeof lineNumber);
    const auto values = [&] {
        std::vector<QByteArray> sent;
        for (const QByteArray& record : After(count))
            if (recordType(record) != 4u)
                sent.push_back(record);
        return sent;
    };
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return values().size() >= 3; }));
    EXPECT_EQ(values(), (std::vector<QByteArray>{makeValueRecord(kClearLog), makeValueRecord(kLoadFailed, position),
                                               makeValueRecord(kScriptError, lineNumber)}));

    // The log of a profile that is not the selected one goes nowhere.
    IQVD_ProfileMgr::GetInstance()->ActivateProfile(other);
    const QString elsewhere = QStringLiteral("from Quake");
    const QByteArray quake = Utf16Line(elsewhere);
    TextLog delivered{NOTIFY_SCRIPT_LOG_OUTPUT};
    Post(NOTIFY_SCRIPT_LOG_OUTPUT, quake.constData(), static_cast<std::uint32_t>(quake.size()));
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return delivered.texts.contains(elsewhere); }));
    // A line after it, from the selected profile again, arrives: the one
    // before it would have arrived first.
    IQVD_ProfileMgr::GetInstance()->ActivateProfile(doom);
    const QString after = QStringLiteral("back in Doom");
    const QByteArray doomLine = Utf16Line(after);
    Post(NOTIFY_SCRIPT_LOG_OUTPUT, doomLine.constData(), static_cast<std::uint32_t>(doomLine.size()));
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return Has(makeLogTextRecord(after)); }));
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return LcdHas(lcd, after); }));
    EXPECT_FALSE(Has(makeLogTextRecord(elsewhere)));
    EXPECT_FALSE(LcdHas(lcd, elsewhere));
}

TEST_F(MainWindowScriptEditor, QuittingSendsSixThenSevenAndSwitchesTheJoystickOff)
{
    Link();
    auto joystick = platform::joystick::recordJoystick(platform::joystick::sharedBackend());
    ASSERT_EQ(platform::joystick::sharedBackend().enableJoystick(), 0u);
    ASSERT_TRUE(platform::joystick::sharedBackend().isEnabled());
    main->scriptEditorLink()->setQuitReplyWait(std::chrono::milliseconds(200));
    const std::size_t count = editor->records.size();
    main->sendQuitEventToScriptEditor();
    ASSERT_TRUE(editor->awaitRecords(count + 2));
    EXPECT_EQ(After(count), (std::vector<QByteArray>{makeValueRecord(kScriptBeforeQuit), makeValueRecord(kQuit)}));
    EXPECT_FALSE(platform::joystick::sharedBackend().isEnabled());
}

TEST_F(MainWindowScriptEditor, TheEditorsEndDropsTheLink)
{
    IQVD_Profile* doom = AddProfile(QStringLiteral("Doom"), "print(1)");
    Link();
    editor.reset();
    QDBusConnection::disconnectFromBus(editorConnectionName);
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return main->scriptEditorLink() == nullptr; }));
    // Later sends do nothing.
    Choose(doom);
    main->tellScriptEditorToClearLog();
    main->sendQuitEventToScriptEditor();
}
