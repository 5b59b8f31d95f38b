/*
 * Plays single macros through play states and checks what reaches the outside: recorded desktop
 * calls, shift state switches and poster calls. The first fixture covers macros that are done on
 * their first Play, so its tests look at the results straight away. The text block fixture covers
 * typing that goes on with the main loop after the play state is done, so its tests hold on to the
 * typist and run the loop before they compare. Both build on a shared base fixture, and the
 * recorders and callbacks are installed before the macro starts.
 */
#include "PlayStateFixture.h"

#include "ProfileMgr/Playback/CMacroMultiKeyPlayState.h"
#include "ProfileMgr/Playback/CMacroPlayStates.h"
#include "ProfileMgr/Playback/CMacroTextBlockPlayState.h"

#include "platform/desktop/DesktopOpener.h"

#include "MainLoop.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>

using platform::DesktopOpener;

namespace {

using Calls = QStringList;

// Notes what would be opened or launched instead of doing it.
class RecordingOpener final : public DesktopOpener
{
public:
    bool openUrl(const QUrl& url) override
    {
        // Recorded in percent-encoded form, so an expected address has to be written with the same
        // formatting option to compare equal.
        opened << url.toString(QUrl::FullyEncoded);
        return true;
    }
    bool launchApplication(Application application) override
    {
        // Indexed by the enumerator's numeric value: the strings must follow the order of
        // Application, and a new enumerator needs a new entry here.
        static const char* const names[] = {"web browser", "email", "media player", "calculator"};
        opened << QString::fromLatin1(names[static_cast<int>(application)]);
        return true;
    }
    QStringList opened;
};

class OtherPlayStatesTest : public PlayStateTest
{
protected:
    void SetUp() override
    {
        // The base fixture is set up first and torn down last, so the recording opener is in place
        // only while the base is.
        PlayStateTest::SetUp();
        DesktopOpener::setShared(m_Opener);
    }
    void TearDown() override
    {
        DesktopOpener::setShared(nullptr);
        PlayStateTest::TearDown();
    }

    IQVD_Macro* Shell(const QString& command, const QString& folder)
    {
        m_MacroFactory.BeginConstruction();
        m_MacroFactory.SetMacroFamily(QVDM_SHELL);
        m_MacroFactory.GenerateSID();
        m_MacroFactory.SetShellCmd(command, folder);
        return Keep(m_MacroFactory.GetProduct());
    }

    IQVD_Macro* Function(MACRO_FUNCTION function)
    {
        // The family is set before the function, and GetProduct comes last, in the same order as
        // for shell macros above.
        m_MacroFactory.BeginConstruction();
        m_MacroFactory.SetMacroFamily(QVDM_FUNCTION);
        m_MacroFactory.GenerateSID();
        m_MacroFactory.SetFunction(function);
        return Keep(m_MacroFactory.GetProduct());
    }

    // Starts and plays a play state that is done at once; true when it was.
    bool PlayAtOnce(IQVD_Macro* macro)
    {
        IQVD_MacroPlayState* playState = Start(macro);
        // A macro that yields no play state counts as a failure here rather than being passed on
        // to Play.
        if (!playState)
            return false;
        return Play(playState, m_now).has_value();
    }

    // The test framework builds a new fixture object for each test, so the list starts empty;
    // tests with several rows clear it themselves.
    std::shared_ptr<RecordingOpener> m_Opener = std::make_shared<RecordingOpener>();
};

} // namespace

TEST_F(OtherPlayStatesTest, TheFactoryPicksThePlayStateOfEachFamily)
{
    // The predicate receives the product even when it is null. A dynamic_cast of null gives null,
    // so a missing play state fails its row without a crash, while the multi-macro row expects
    // exactly that null.
    struct Row {
        MACRO_FAMILY family;
        std::function<bool(IQVD_MacroPlayState*)> is;
    };
    const Row rows[] = {
        {QVDM_SHELL, [](auto* p) { return dynamic_cast<CMacroShellPlayState*>(p) != nullptr; }},
        {QVDM_FUNCTION, [](auto* p) { return dynamic_cast<CMacroFunctionPlayState*>(p) != nullptr; }},
        {QVDM_SINGLE_KEY, [](auto* p) { return dynamic_cast<CMacroSingleKeyPlayState*>(p) != nullptr; }},
        {QVDM_MULTI_KEY, [](auto* p) { return dynamic_cast<CMacroMultiKeyPlayState*>(p) != nullptr; }},
        {QVDM_TEXTBLOCK, [](auto* p) { return dynamic_cast<CMacroTextBlockPlayState*>(p) != nullptr; }},
        {QVDM_JOYSTICK, [](auto* p) { return dynamic_cast<CMacroJoystickPlayState*>(p) != nullptr; }},
        {QVDM_MOUSE, [](auto* p) { return dynamic_cast<CMacroMousePlayState*>(p) != nullptr; }},
        {QVDM_MULTI_MACRO, [](auto* p) { return p == nullptr; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.family);
        IQVD_Macro* macro = OfFamily(row.family);
        m_PlayStateFactory.BeginConstruction();
        EXPECT_EQ(m_PlayStateFactory.SetMacro(macro), QVD_OK);
        EXPECT_EQ(m_PlayStateFactory.SetGameKeySID("P7"), QVD_OK);
        EXPECT_EQ(m_PlayStateFactory.SetShiftState(GAMEKEYSHIFTSTATE_M3), QVD_OK);
        EXPECT_EQ(m_PlayStateFactory.SetPlayMode(QVDAPM_REPEAT), QVD_OK);
        EXPECT_EQ(m_PlayStateFactory.SetFamily(QVDAF_LHC), QVD_OK);
        IQVD_MacroPlayState* playState = m_PlayStateFactory.GetProduct();
        EXPECT_TRUE(row.is(playState));
        if (playState) {
            // One match, then three misses that each change a single argument: the case of the
            // key's ID, the shift state and the family. A comparison that ignored one of them
            // would fail its own line.
            EXPECT_TRUE(playState->IsFrom("P7", GAMEKEYSHIFTSTATE_M3, QVDAF_LHC));
            EXPECT_FALSE(playState->IsFrom("p7", GAMEKEYSHIFTSTATE_M3, QVDAF_LHC));
            EXPECT_FALSE(playState->IsFrom("P7", GAMEKEYSHIFTSTATE_M1, QVDAF_LHC));
            EXPECT_FALSE(playState->IsFrom("P7", GAMEKEYSHIFTSTATE_M3, QVDAF_KEYBOARD));
            // Handed back to the factory that built it; the loop builds a new one for the next
            // family.
            m_PlayStateFactory.Destroy(playState);
        }
    }

    // The error path: an empty key ID is refused by the setter itself, while the null macro shows
    // in the result of BuildProduct, after which GetProduct has nothing to give.
    m_PlayStateFactory.BeginConstruction();
    EXPECT_EQ(m_PlayStateFactory.SetGameKeySID(QString()), QVD_E_INVALIDARG);
    m_PlayStateFactory.SetMacro(nullptr);
    EXPECT_EQ(m_PlayStateFactory.BuildProduct(), QVD_E_INVALIDARG);
    EXPECT_EQ(m_PlayStateFactory.GetProduct(), nullptr);
}

// Both finish on their first Play, and the poster and the opener are checked, so neither way out
// is used.
TEST_F(OtherPlayStatesTest, JoystickAndMouseMacrosPostNothing)
{
    auto poster = UseRecordingPoster();
    EXPECT_TRUE(PlayAtOnce(OfFamily(QVDM_JOYSTICK)));
    EXPECT_TRUE(PlayAtOnce(OfFamily(QVDM_MOUSE)));
    EXPECT_TRUE(poster->calls().isEmpty());
    EXPECT_TRUE(m_Opener->opened.isEmpty());
}

TEST_F(OtherPlayStatesTest, ShellMacrosOpenPathsAndAddressesWithTheDesktopHandler)
{
    // The folder exists on disk because the relative row needs a real entry: "Saves" with this
    // directory must resolve to the same URL as the absolute path does. The absolute row pairs it
    // with a directory that does not exist, to show that the directory is then ignored.
    QTemporaryDir folder;
    ASSERT_TRUE(QDir(folder.path()).mkdir("Saves"));
    const QString absoluteFile = folder.filePath("Saves");
    struct Row {
        QString command;
        QString directory;
        QString opened; // empty: nothing
    };
    const Row rows[] = {
        {"www.example.org/news", "", "http://www.example.org/news"},
        {"https://example.org/a?b=c", "", "https://example.org/a?b=c"},
        {"mailto:someone@example.org", "", "mailto:someone@example.org"},
        {"Saves", folder.path(), QUrl::fromLocalFile(absoluteFile).toString(QUrl::FullyEncoded)},
        {absoluteFile, "/nonexistent", QUrl::fromLocalFile(absoluteFile).toString(QUrl::FullyEncoded)},
        {"notes.txt; rm -rf ~", folder.path(), ""},
        {"$(touch pwned)", folder.path(), ""},
        {"", folder.path(), ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.command.toStdString());
        m_Opener->opened.clear();
        EXPECT_TRUE(PlayAtOnce(Shell(row.command, row.directory)));
        // An empty expectation becomes an empty list; a list holding one empty string would have
        // size 1 and never equal it.
        EXPECT_EQ(m_Opener->opened, row.opened.isEmpty() ? QStringList() : QStringList{row.opened});
    }
}

TEST_F(OtherPlayStatesTest, FunctionMacrosLaunchTheirApplicationsOrSwitchTheShiftState)
{
    // The callback writes to this local vector by reference, so it may be called only while the
    // test body runs.
    std::vector<GAMEKEY_SHIFTSTATE> switched;
    PlaybackServices::SetShiftStateSwitch([&](GAMEKEY_SHIFTSTATE state) {
        switched.push_back(state);
        return true;
    });
    struct Row {
        MACRO_FUNCTION function;
        QStringList opened;
        std::vector<GAMEKEY_SHIFTSTATE> switched;
    };
    // Both columns are compared for every row, so a launch must not switch the shift state and a
    // switch must not open anything. The value 42 stands for a function that is not handled: it
    // still finishes at once, with no effect.
    const Row rows[] = {
        {QVDMF_BROWSER, {"web browser"}, {}},
        {QVDMF_EMAIL, {"email"}, {}},
        {QVDMF_MEDIA_PLAYER, {"media player"}, {}},
        {QVDMF_CALCULATOR, {"calculator"}, {}},
        {QVDMF_HOME_FOLDER, {QUrl::fromLocalFile(qEnvironmentVariable("HOME")).toString()}, {}},
        {QVDMF_RUN_SCRIPT, {}, {}},
        {QVDMF_SHIFT_M1, {}, {GAMEKEYSHIFTSTATE_M1}},
        {QVDMF_SHIFT_M2, {}, {GAMEKEYSHIFTSTATE_M2}},
        {QVDMF_SHIFT_M3, {}, {GAMEKEYSHIFTSTATE_M3}},
        {static_cast<MACRO_FUNCTION>(42), {}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.function);
        m_Opener->opened.clear();
        switched.clear();
        EXPECT_TRUE(PlayAtOnce(Function(row.function)));
        EXPECT_EQ(m_Opener->opened, row.opened);
        EXPECT_EQ(switched, row.switched);
    }

    // Nothing while the application holds assignments back.
    PlaybackServices::SetLaunchGate([] { return false; });
    m_Opener->opened.clear();
    switched.clear();
    // A closed gate suppresses the effect but not the completion: the play state still reports
    // that it is done, so it does not linger.
    EXPECT_TRUE(PlayAtOnce(Function(QVDMF_BROWSER)));
    EXPECT_TRUE(PlayAtOnce(Function(QVDMF_SHIFT_M2)));
    EXPECT_TRUE(m_Opener->opened.isEmpty());
    EXPECT_TRUE(switched.empty());
}

// This test installs no shift state switch. The macro finishes all the same, and the direct call
// reports the failure by returning false.
TEST_F(OtherPlayStatesTest, ShiftFunctionsWithoutACurrentDeviceDoNothing)
{
    EXPECT_TRUE(PlayAtOnce(Function(QVDMF_SHIFT_M2)));
    EXPECT_FALSE(PlaybackServices::SwitchShiftState(GAMEKEYSHIFTSTATE_M2));
}

class TextBlockTest : public PlayStateTest
{
protected:
    // A poster that notes real milliseconds, since typing runs on the event
    // loop's timers.
    std::shared_ptr<RecordingPoster> UseTimedPoster()
    {
        // Captured by value, since the poster goes on calling the clock after this function has
        // returned.
        const auto start = std::chrono::steady_clock::now();
        auto poster = std::make_shared<RecordingPoster>([start] {
            return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  std::chrono::steady_clock::now() - start)
                                                  .count());
        });
        PlaybackServices::SetPoster(poster);
        return poster;
    }

    // Starts a text block, keeps the typist and lets the play state go as
    // the playback thread would.
    std::shared_ptr<ZKTextblockPlayer> Type(const QString& text, std::uint32_t delay, bool unicode)
    {
        IQVD_MacroPlayState* playState = Start(TextBlock(text, delay, unicode));
        EXPECT_NE(playState, nullptr);
        // Taken before Play, because the play state may be gone afterwards. Play is done on its
        // first call although text may remain, so callers run the main loop until the typist is
        // done.
        auto typist = static_cast<CMacroTextBlockPlayState*>(playState)->Typist();
        EXPECT_TRUE(Play(playState, m_now));
        return typist;
    }
};

TEST_F(TextBlockTest, WithADelayOneCharacterIsTypedPerTick)
{
    auto poster = UseTimedPoster();
    auto typist = Type("ab", 100, false);
    ASSERT_TRUE(typist);
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return typist->isDone(); }));
    EXPECT_EQ(poster->calls(), (Calls{"type a", "finish", "type b", "finish"}));
    const QStringList timed = poster->timedCalls();
    // The second character waits for the second tick of the 100 ms timer.
    // Measured from the start, not from the first character: a first tick
    // handled late on a busy machine shortens the gap to the next one.
    const int second = timed[2].section(' ', 0, 0).toInt();
    // Two ticks of 100 ms make 200, less 10 ms for ticks that come slightly early. There is no
    // upper limit, so a slow machine passes.
    EXPECT_GE(second, 190);
}

TEST_F(TextBlockTest, WithoutADelayTheTextGoesInChunks)
{
    auto poster = UseRecordingPoster();
    const QString text = QString("abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHI");
    // Guards the split below: 19 + 19 characters leave 45 - 38 = 7 for the last chunk, and
    // "finish" follows once, not after each chunk.
    ASSERT_EQ(text.size(), 45);
    auto typist = Type(text, 0, false);
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return typist->isDone(); }));
    EXPECT_EQ(poster->calls(), (Calls{"text " + text.left(19), "text " + text.mid(19, 19), "text " + text.mid(38),
                                      "finish"}));
}

TEST_F(TextBlockTest, LeadingLineFeedsPressReturn)
{
    // Each of the two leading line feeds becomes a press and release of key 36; the one between
    // "ab" and "cd" stays inside the text.
    auto poster = UseRecordingPoster();
    auto typist = Type("\n\nab\ncd", 0, false);
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return typist->isDone(); }));
    EXPECT_EQ(poster->calls(), (Calls{"down 36", "up 36", "down 36", "up 36", "text ab\ncd", "finish"}));
}

TEST_F(TextBlockTest, OnlyAsciiIsTypedWithoutUnicodePlayback)
{
    // Both runs add to one list. Without Unicode, é, ö and the emoji are dropped but the space
    // before the emoji stays, hence the trailing space in "hllo wrld ".
    auto poster = UseRecordingPoster();
    auto typist = Type("héllo wörld 😀", 0, false);
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return typist->isDone(); }));
    auto unicodeTypist = Type("héllo wörld 😀", 0, true);
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return unicodeTypist->isDone(); }));
    EXPECT_EQ(poster->calls(), (Calls{"text hllo wrld ", "finish", "text héllo wörld 😀", "finish"}));
}

TEST_F(TextBlockTest, NothingIsTypedWhileTheApplicationHoldsAssignmentsBack)
{
    auto poster = UseRecordingPoster();
    PlaybackServices::SetLaunchGate([] { return false; });
    auto typist = Type("abc", 0, true);
    ASSERT_TRUE(typist);
    EXPECT_TRUE(typist->isDone());
    // Gives work already queued on the main loop its chance to run, so the empty list does not
    // merely mean that nothing had been processed yet.
    QCoreApplication::processEvents();
    EXPECT_TRUE(poster->calls().isEmpty());
}

TEST_F(TextBlockTest, TheTypistOutlivesItsPlayStateGoneOnAnotherThread)
{
    auto poster = UseTimedPoster();
    IQVD_MacroPlayState* playState = Start(TextBlock("abc", 20, false));
    ASSERT_NE(playState, nullptr);
    // Weak, so that the test does not keep the typist alive itself; with a shared pointer the
    // final wait for expiry could not succeed.
    std::weak_ptr<ZKTextblockPlayer> typist = static_cast<CMacroTextBlockPlayState*>(playState)->Typist();
    // The playback thread destroys the play state at its next step.
    std::thread playback([&] { m_PlayStateFactory.Destroy(playState); });
    playback.join();
    // Three characters at two calls each make 6. The play state is already destroyed when this
    // wait begins, since the thread was joined first.
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return poster->calls().size() == 6; }));
    EXPECT_EQ(poster->calls(), (Calls{"type a", "finish", "type b", "finish", "type c", "finish"}));
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return typist.expired(); })) << "the typist goes once it is done";
}

TEST_F(TextBlockTest, AbortStopsTypingFromThePlaybackThread)
{
    auto poster = UseTimedPoster();
    IQVD_MacroPlayState* playState = Start(TextBlock("abcdefghij", 30, false));
    ASSERT_NE(playState, nullptr);
    std::weak_ptr<ZKTextblockPlayer> typist = static_cast<CMacroTextBlockPlayState*>(playState)->Typist();
    // Typing must have begun, or the abort would only show that it can be prevented from starting.
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return !poster->calls().isEmpty(); }));
    std::thread playback([&] {
        // Abort has to come before Destroy: destroying alone lets the typing run to its end, as
        // the previous test shows.
        playState->Abort();
        m_PlayStateFactory.Destroy(playState);
    });
    playback.join();
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return typist.expired(); }));
    const auto typed = poster->calls().size();
    // 150 ms spans five ticks of 30 ms, so a timer still running would add calls.
    testsupport::runMainLoopFor(150);
    EXPECT_EQ(poster->calls().size(), typed);
    // All ten characters would give 20 calls; fewer proves that the text was cut short.
    EXPECT_LT(typed, 20);
}
