// The profiler's end of the script editor link on a private bus: the editor
// is the fake on a connection of its own, the profiles are the real profile
// manager's, saved by the real store into the test's home.
#include "SECommunication/AEController.h"
#include "SECommunication/ScriptEditorRecords.h"

#include "ProfileStoreFixture.h"

#include "LCDUI/CScriptLCD.h"
#include "Model/Interface/NotificationIds.h"
#include "ProfileMgr/CProfileMgr.h"
#include "platform/UserDefaults.h"

#include "FakeLcd.h"
#include "FakeLogind.h"
#include "FakeScriptEditor.h"
#include "WidgetClock.h"

#include <gtest/gtest.h>

#include <QTest>

#include <memory>
#include <vector>

using namespace scripteditor;
using namespace std::chrono_literals;

namespace {

// The ids also name the saved files: savedFile adds ".qvp" to them.
const QString kGameA = QStringLiteral("5E1EC700-0000-4000-8000-00000000000A");
const QString kGameB = QStringLiteral("5E1EC700-0000-4000-8000-00000000000B");
const QString kGameC = QStringLiteral("5E1EC700-0000-4000-8000-00000000000C");

// Plays the main window. A test sets the two pointers directly, and the controller reads them at
// the moment it sends or receives a record.
class Observer final : public AEControllerObserver
{
public:
    IQVD_Profile* selectedProfile() override { return selected; }
    IQVD_Profile* previousSelectedProfile() override { return previous; }
    IQVD_Profile* selected = nullptr;
    IQVD_Profile* previous = nullptr;
};

// Notifications of the ids given, with the byte a context points to.
class Seen final : public IQVD_Object
{
public:
    explicit Seen(std::initializer_list<std::uint32_t> ids)
    {
        for (std::uint32_t id : ids)
            RegisterForNotification(id);
    }
    ~Seen() override { UnregisterForAllNotifications(); }
    void OnNotification(std::uint32_t id, IQVD_Object*, void* context) override
    {
        // The byte is read during the callback, since the controller passes the address of a
        // local. -1 marks a null context and cannot be mistaken for a byte of 0 to 255.
        seen.emplace_back(id, context ? int(*static_cast<const std::uint8_t*>(context)) : -1);
    }
    std::vector<std::pair<std::uint32_t, int>> seen;
};

// Puts the two ends of the link on separate connections of one private bus, so that each has its
// own unique name and the sender check in Message sees what it would see between two programs.
class ScriptEditorLink : public ProfileStoreFixture
{
protected:
    void SetUp() override
    {
        ProfileStoreFixture::SetUp();
        ASSERT_TRUE(bus.Started());
        manager = std::make_unique<CProfileMgr>(settings);
        manager->Initialize();
        for (const auto& [guid, name] : {std::pair{kGameA, "Game A"}, {kGameB, "Game B"}, {kGameC, "Game C"}}) {
            IQVD_Profile* profile = makeProfile(guid, QString::fromLatin1(name));
            // Each script names its profile, such as "-- Game A", so text stored into the wrong
            // profile shows up in a comparison.
            profile->SetScriptContent(QByteArray("-- ").append(name).constData());
            manager->AddNewProfile(profile);
        }
        editor = std::make_unique<FakeScriptEditor>(bus.Connect(QStringLiteral("editor")));
        ASSERT_TRUE(editor->serving());
        profilerBus = std::make_unique<QDBusConnection>(bus.Connect(QStringLiteral("profiler")));
        // The editor has to be on the bus first, because the controller is given its unique name
        // and takes calls from no other.
        link = std::make_unique<AEController>(*profilerBus, editor->uniqueName(), &observer, &settings);
        ASSERT_TRUE(link->isServing());
    }
    void TearDown() override
    {
        // The link goes first, so no reply handler can look for a profile while the manager shuts
        // down.
        link.reset();
        editor.reset();
        manager->ShutDown();
        manager.reset();
        ProfileStoreFixture::TearDown();
    }

    IQVD_Profile* profile(const QString& guid) { return manager->GetProfileBySID(guid); }
    // The profile must exist, since its pointer is used unchecked. A test that removes one
    // compares profile() with nullptr instead.
    QByteArray scriptOf(const QString& guid) { return QByteArray(profile(guid)->GetScriptContent()); }
    QByteArray savedFile(const QString& guid) { return readFile(m_Folder + "/" + guid + ".qvp"); }
    std::int32_t send(const QByteArray& record)
    {
        return link->sendEvent(record.constData(), static_cast<std::size_t>(record.size()));
    }
    static ScriptEditorReply scriptReply(const QByteArray& script)
    {
        return {{QString::fromLatin1(kScriptKey), makeScriptRecord(script)}};
    }
    // Selects `to`, with `from` shown before, as the main window does.
    void select(const QString& from, const QString& to)
    {
        // Both pointers are set before anything is sent, because sendEvent reads
        // previousSelectedProfile while it handles the name record and fixes the target of the
        // reply there.
        observer.previous = profile(from);
        observer.selected = profile(to);
        ASSERT_EQ(send(makeProfileNameRecord(nameOf(observer.selected))), 0);
        ASSERT_EQ(send(makeScriptRecord(observer.selected->GetScriptContent())), 0);
    }

    sessiontest::PrivateBus bus;
    platform::UserDefaults settings{QStringLiteral("com.quorvant.ScriptEditorLinkTest")};
    std::unique_ptr<CProfileMgr> manager;
    Observer observer;
    std::unique_ptr<FakeScriptEditor> editor;
    std::unique_ptr<QDBusConnection> profilerBus;
    std::unique_ptr<AEController> link;
};

TEST_F(ScriptEditorLink, SelectingAnotherProfileStoresTheEditorsScriptIntoTheOneBefore)
{
    // The fake answers the announcement of B with the text it held for A. That text must end up in
    // A, although B is selected by then.
    editor->replies[kProfileName] = scriptReply("edited A");
    select(kGameA, kGameB);

    ASSERT_TRUE(editor->awaitRecords(2));
    EXPECT_EQ(editor->types(), (std::vector<std::uint32_t>{kProfileName, kScript}));
    EXPECT_EQ(profileNameOfRecord(editor->records[0]), QStringLiteral("Game B"));
    EXPECT_EQ(scriptOfRecord(editor->records[1]), QByteArray("-- Game B"));
    // The two records have reached the editor, but its reply may still be on the way back, so the
    // scripts are compared only after this wait.
    ASSERT_TRUE(link->waitForReplies(10s));
    EXPECT_EQ(scriptOf(kGameA), "edited A");
    EXPECT_EQ(scriptOf(kGameB), "-- Game B");
    EXPECT_TRUE(savedFile(kGameA).contains("edited A"));
}

TEST_F(ScriptEditorLink, ALateAnswerGoesToTheProfileShownWhenItWasAskedFor)
{
    editor->held.insert(kProfileName);
    select(kGameA, kGameB);
    // answerHeld replies only to calls already parked, so the request has to arrive before the
    // test goes on.
    ASSERT_TRUE(QTest::qWaitFor([&] { return editor->heldCalls() == 1; }, 10'000));
    // The user moves on before the editor answers.
    observer.previous = profile(kGameB);
    // If the reply handler asked the observer now, it would store the text into B, the new
    // previous profile. The id captured when the record was sent still names A.
    observer.selected = profile(kGameC);
    editor->answerHeld(scriptReply("edited A"));

    ASSERT_TRUE(link->waitForReplies(10s));
    EXPECT_EQ(scriptOf(kGameA), "edited A");
    EXPECT_EQ(scriptOf(kGameB), "-- Game B");
    EXPECT_EQ(scriptOf(kGameC), "-- Game C");
}

TEST_F(ScriptEditorLink, AnAnswerForAProfileRemovedMeanwhileChangesNothing)
{
    editor->held.insert(kProfileName);
    select(kGameA, kGameB);
    ASSERT_TRUE(QTest::qWaitFor([&] { return editor->heldCalls() == 1; }, 10'000));
    // The captured id no longer leads to a profile, so storeScript returns before it changes or
    // saves anything.
    manager->RemoveProfile(profile(kGameA));
    // The observer must not go on handing out the removed profile.
    observer.previous = nullptr;
    editor->answerHeld(scriptReply("edited A"));

    ASSERT_TRUE(link->waitForReplies(10s));
    EXPECT_EQ(profile(kGameA), nullptr);
    EXPECT_EQ(scriptOf(kGameB), "-- Game B");
}

TEST_F(ScriptEditorLink, AnEditorThatNeverAnswersIsWaitedForNoLongerThanTheTimeout)
{
    // Set before select, because the timeout is read when the call is made. The call then fails by
    // itself after 100 ms, well within the 10 s limit below, so a true result shows that a timeout
    // settles a reply as well.
    link->setReplyTimeout(100ms);
    editor->held.insert(kProfileName);
    select(kGameA, kGameB);

    ASSERT_TRUE(link->waitForReplies(10s));
    // The failed call has been counted down, so the late reply below has no handler left to store
    // it.
    EXPECT_EQ(link->outstandingReplies(), 0);
    editor->answerHeld(scriptReply("too late"));
    // The bus keeps the editor's messages in order: once its next call is
    // answered, the late reply has been dealt with.
    ASSERT_TRUE(editor->send(profilerBus->baseService(), makeValueRecord(kAskForProfile)));
    EXPECT_EQ(scriptOf(kGameA), "-- Game A");
}

TEST_F(ScriptEditorLink, AnAnswerWithoutAWholeScriptRecordChangesNothing)
{
    struct Row
    {
        const char* what;
        ScriptEditorReply reply;
        std::optional<QVariant> odd;
    };
    // Each row fails at one check on the way to storeScript. The four-byte row is a script record
    // cut to its type, one byte short of the smallest accepted. The rows of types 2 and 4 are well
    // formed and differ from a script only in their type. The last row fails earlier, at the D-Bus
    // signature.
    const Row rows[] = {
        {"no \"scpt\"", {}, {}},
        {"\"scpt\" of four bytes", {{"scpt", makeScriptRecord("").left(4)}}, {}},
        {"\"scpt\" of type 2", {{"scpt", makeProfileNameRecord(QStringLiteral("x"))}}, {}},
        {"\"scpt\" of type 4", {{"scpt", makeLogTextRecord(QStringLiteral("x"))}}, {}},
        {"\"scpt\" not UTF-8", {{"scpt", makeScriptRecord("\xff\xfe")}}, {}},
        {"empty \"scpt\"", {{"scpt", QByteArray()}}, {}},
        {"a string in place of the map", {}, QVariant(QStringLiteral("script"))},
    };
    for (const Row& row : rows) {
        editor->replies[kProfileName] = row.reply;
        // An empty optional puts the fake back to answering from the replies map.
        editor->oddReply = row.odd;
        select(kGameA, kGameB);
        ASSERT_TRUE(link->waitForReplies(10s)) << row.what;
        // The script is compared in each pass, so a failure names the row that changed it.
        EXPECT_EQ(scriptOf(kGameA), "-- Game A") << row.what;
    }
    EXPECT_FALSE(savedFile(kGameA).contains("scpt"));
}

TEST_F(ScriptEditorLink, OnlyRecordsOfTheProfilersTypesAreSent)
{
    // 0 and 1 belong to the editor, and 10, 11 and 0xffffffff end in the default branch of
    // sendEvent. All return 0, so the return value alone cannot show that they stayed behind; the
    // records the editor has at the end do.
    const QByteArray never[] = {
        makeValueRecord(kAskForProfile), makeValueRecord(kShowScriptOutput), makeValueRecord(MessageType(10)),
        makeValueRecord(MessageType(11)), makeValueRecord(MessageType(0xffffffff)),
        makeProfileNameRecord(QString()), // a profile without a name is never shown
    };
    for (const QByteArray& record : never)
        EXPECT_EQ(send(record), 0) << record.toHex(' ').constData();
    // Two bytes are less than the four of a type. The null pointer on the next line is refused
    // although its size of 8 would do.
    EXPECT_EQ(link->sendEvent("\5\0", 2), AEController::kBadRecord);
    EXPECT_EQ(link->sendEvent(nullptr, 8), AEController::kBadRecord);
    for (const QByteArray& record : {makeLogTextRecord(QStringLiteral("log")), makeValueRecord(kClearLog)})
        EXPECT_EQ(send(record), 0);

    // What was not sent would have come before these.
    ASSERT_TRUE(editor->awaitRecords(2));
    EXPECT_EQ(editor->types(), (std::vector<std::uint32_t>{kLogText, kClearLog}));
    EXPECT_EQ(editor->records[0], makeLogTextRecord(QStringLiteral("log")));
}

TEST_F(ScriptEditorLink, ScriptErrorsReachTheEditorOnlyWhileTheActiveProfileIsShown)
{
    // With A active and B selected, selectedIsActive is false and the first two errors are
    // dropped. Selecting A makes it true for the next two.
    ASSERT_EQ(manager->ActivateProfile(profile(kGameA)), 0u);
    observer.selected = profile(kGameB);
    EXPECT_EQ(send(makeValueRecord(kLoadFailed, 12)), 0);
    EXPECT_EQ(send(makeValueRecord(kScriptError, 3)), 0);
    observer.selected = profile(kGameA);
    EXPECT_EQ(send(makeValueRecord(kLoadFailed, 40)), 0);
    EXPECT_EQ(send(makeValueRecord(kScriptError, 4)), 0);

    // What was not sent would have come before these.
    ASSERT_TRUE(editor->awaitRecords(2));
    ASSERT_EQ(editor->types(), (std::vector<std::uint32_t>{kLoadFailed, kScriptError}));
    // The values differ between the two rounds: 40 and 4 belong to the errors that were to be
    // sent, 12 and 3 to those that were not.
    EXPECT_EQ(valueOfRecord(editor->records[0]), 40u);
    EXPECT_EQ(valueOfRecord(editor->records[1]), 4u);
}

TEST_F(ScriptEditorLink, TheEditorAsksForTheSelectedProfileAndItsScript)
{
    observer.selected = profile(kGameB);
    std::optional<ScriptEditorReply> reply = editor->send(profilerBus->baseService(), makeValueRecord(kAskForProfile));
    ASSERT_TRUE(reply) << editor->lastError.toStdString();
    // Whole records are compared, terminators included: 4 + 12 + 2 = 18 bytes for the name, and 4
    // + 9 + 1 = 14 for the script.
    EXPECT_EQ(reply->value("prfl"), makeProfileNameRecord(QStringLiteral("Game B")));
    EXPECT_EQ(reply->value("scpt"), makeScriptRecord("-- Game B"));

    // No name, no profile: nothing to show.
    profile(kGameB)->SetName(QString());
    reply = editor->send(profilerBus->baseService(), makeValueRecord(kAskForProfile));
    ASSERT_TRUE(reply);
    // An empty map is still an answer: the call succeeded and there was nothing to show. A refused
    // call would have given no reply at all.
    EXPECT_TRUE(reply->isEmpty());
    observer.selected = nullptr;
    // A bare type 0, which needs no body. The length is given because a C string would end at the
    // first zero byte.
    reply = editor->send(profilerBus->baseService(), QByteArray("\0\0\0\0", 4));
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->isEmpty());
}

TEST_F(ScriptEditorLink, TheEditorSwitchesTheScriptOutputOnTheLCD)
{
    FakeLcd lcd;
    ManualWidgetClock clock{70000};
    settings.setValue(QStringLiteral("ScriptLCDOutput"), true);
    CScriptLCD output(&settings);
    output.Initialize();
    output.OnLCDUpdate();
    output.OnLogMessage(QStringLiteral("text\n"));
    const auto shown = [&] {
        return output.Connection().MonoOutput()->GetShowingPage() && output.Connection().ColorOutput()->GetShowingPage();
    };
    ASSERT_TRUE(shown());

    Seen seen{NOTIFY_SCRIPT_LCD_OUTPUT_TOGGLED};
    // A value record has 8 bytes. The first 5 are the type and one flag byte, here 0 for off.
    QByteArray off = makeValueRecord(kShowScriptOutput).left(5);
    // send returns after the profiler has answered, and it answers only after storing the setting
    // and notifying, so the effects can be checked at once.
    ASSERT_TRUE(editor->send(profilerBus->baseService(), off));
    EXPECT_EQ(seen.seen, (std::vector<std::pair<std::uint32_t, int>>{{NOTIFY_SCRIPT_LCD_OUTPUT_TOGGLED, 0}}));
    EXPECT_FALSE(output.IsEnabled());
    EXPECT_FALSE(shown()) << "off at once, before the next LCD tick";
    EXPECT_EQ(platform::UserDefaults(settings.bundleIdentifier()).value("ScriptLCDOutput"), QVariant(false))
        << "stored in the settings file";

    // Index 4 is the flag. Any value but 0 switches the output on: the notification carries the 7
    // itself, while the setting becomes true.
    off[4] = 7;
    ASSERT_TRUE(editor->send(profilerBus->baseService(), off));
    EXPECT_EQ(seen.seen.back().second, 7);
    EXPECT_TRUE(output.IsEnabled());
    EXPECT_TRUE(settings.boolean(QStringLiteral("ScriptLCDOutput")));
    // Without its flag it means nothing.
    ASSERT_TRUE(editor->send(profilerBus->baseService(), makeValueRecord(kShowScriptOutput).left(4)));
    // Still the two notifications from the flags 0 and 7; the record of four bytes added none.
    EXPECT_EQ(seen.seen.size(), 2u);
}

TEST_F(ScriptEditorLink, TheEditorsScriptIsStoredWithoutReloadingTheRunningOne)
{
    ASSERT_EQ(manager->ActivateProfile(profile(kGameB)), 0u);
    observer.selected = profile(kGameB);
    // Created after ActivateProfile, so the activation made by the test itself is not among the
    // notifications counted below.
    Seen seen{NOTIFY_PROFILE_ACTIVATED, NOTIFY_PROFILE_DEACTIVATING, NOTIFY_PROFILE_CHANGED};
    ASSERT_TRUE(editor->send(profilerBus->baseService(), makeScriptRecord("print(1)")));

    EXPECT_EQ(scriptOf(kGameB), "print(1)");
    EXPECT_TRUE(savedFile(kGameB).contains("print(1)"));
    // Exactly one notification: the script is stored and saved through a single update of the
    // profile.
    ASSERT_EQ(seen.seen.size(), 1u);
    EXPECT_EQ(seen.seen[0].first, NOTIFY_PROFILE_CHANGED) << "no activation, which would load the script";

    // A record without its script changes nothing.
    ASSERT_TRUE(editor->send(profilerBus->baseService(), makeScriptRecord("").left(4)));
    EXPECT_EQ(scriptOf(kGameB), "print(1)");
}

TEST_F(ScriptEditorLink, OnlyTheLaunchedEditorIsHeard)
{
    // The fixture's editor already owns the well-known name, so this fake does not get it and its
    // serving() stays false. That does not matter here, as it only makes calls from a unique name
    // of its own.
    FakeScriptEditor stranger(bus.Connect(QStringLiteral("stranger")));
    observer.selected = profile(kGameB);
    // Set to true beforehand, so that the third record, whose flag is 0, would leave a trace if it
    // were obeyed.
    settings.setValue(QStringLiteral("ScriptLCDOutput"), true);
    // From the editor itself these would replace the script, hand out the profile and switch the
    // output off. Each must fail with an error, and not with an empty answer.
    for (const QByteArray& record :
         {makeScriptRecord("os.exit()"), makeValueRecord(kAskForProfile), makeValueRecord(kShowScriptOutput).left(5)}) {
        EXPECT_FALSE(stranger.send(profilerBus->baseService(), record));
        EXPECT_EQ(stranger.lastError, QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"));
    }
    EXPECT_EQ(scriptOf(kGameB), "-- Game B");
    EXPECT_TRUE(settings.boolean(QStringLiteral("ScriptLCDOutput")));
}

TEST_F(ScriptEditorLink, QuittingStoresTheEditorsScriptBeforeItQuits)
{
    observer.selected = profile(kGameB);
    editor->replies[kScriptBeforeQuit] = scriptReply("final B");
    // Filled in when type 7 arrives. The order of the records alone would not show that the script
    // had been stored before the editor was told to quit.
    QByteArray scriptWhenToldToQuit;
    editor->onRecord = [&](const QByteArray& record) {
        if (recordType(record) == kQuit)
            scriptWhenToldToQuit = scriptOf(kGameB);
    };
    // Runs the event loop while it waits, which lets the fake on this same thread receive type 6
    // and answer it.
    link->quitEditor();

    ASSERT_TRUE(editor->awaitRecords(2));
    EXPECT_EQ(editor->types(), (std::vector<std::uint32_t>{kScriptBeforeQuit, kQuit}));
    EXPECT_EQ(scriptWhenToldToQuit, "final B");
    EXPECT_TRUE(savedFile(kGameB).contains("final B"));
}

TEST_F(ScriptEditorLink, QuittingWaitsForASilentEditorOnlySoLong)
{
    observer.selected = profile(kGameB);
    // The call stays unanswered, so one reply is outstanding when the 100 ms run out.
    // waitForReplies then returns false, and type 7 is sent all the same.
    editor->held.insert(kScriptBeforeQuit);
    link->setQuitReplyWait(100ms);
    link->quitEditor();

    ASSERT_TRUE(editor->awaitRecords(2));
    EXPECT_EQ(editor->types(), (std::vector<std::uint32_t>{kScriptBeforeQuit, kQuit}));
    // No script came, so the profile keeps the one it had.
    EXPECT_EQ(scriptOf(kGameB), "-- Game B");
}

TEST_F(ScriptEditorLink, AWellKnownNameStandsForItsOwner)
{
    // A path can be registered only once on a connection, so the fixture's controller has to give
    // it up first.
    link.reset();
    AEController byName(*profilerBus, AEController::kEditorBusName, &observer);
    EXPECT_EQ(byName.editorBusName(), editor->uniqueName());
    // byName holds the path, so this one does not serve it. Neither the name lookup nor sendEvent
    // depends on that.
    AEController nobody(*profilerBus, QStringLiteral("com.quorvant.Nobody"), &observer);
    EXPECT_TRUE(nobody.editorBusName().isEmpty());
    // The name without an owner was stored as an empty string, so sendEvent returns before it
    // builds a message. 8 is the full size of a value record, which rules out kBadRecord.
    EXPECT_EQ(nobody.sendEvent(makeValueRecord(kClearLog).constData(), 8), AEController::kNotSent);
}

} // namespace
