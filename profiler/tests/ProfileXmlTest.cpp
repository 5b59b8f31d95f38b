/*
 * Checks that profiles survive the trip to XML and back, and pins down what the reader makes of
 * missing, misplaced, broken and unusable input. Profiles come either from the model factories or
 * from XML text, pass through CQVDProfileStoreBuilder, and are judged by their getters and by the
 * bytes they write back to. The fixture's read() sends each document through the builder twice,
 * once parsed directly and once from a recording, and demands equal results. Profiles it hands out
 * stay registered with the fixture, which destroys them at tear-down, so tests may use them to
 * their end but must not destroy them.
 */
#include "ModelFactories.h"

#include "ProfileStore/CQVDProfileStoreBuilder.h"

#include "Model/Interface/IQVD_Profile.h"
#include "Model/Shared/CKeyboardModel.h"
#include "Utilities/KeyCodes.h"

#include "AllocationCounter.h"
#include "TestHome.h"

#include <QFile>

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace {

QByteArray fixture(const char* name)
{
    // QStringLiteral joins the fixture folder and the slash at compile time, so PROFILE_FIXTURES
    // must be a string literal.
    QFile file(QStringLiteral(PROFILE_FIXTURES "/") + QLatin1String(name));
    // A file that does not open marks the test failed but does not stop it; the caller then goes
    // on with empty bytes.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll();
}

QString textOf(const IQVD_String& value)
{
    return value.c_str();
}

// Holds what the tests share: factories from ModelTest, two keyboard models to look game keys up
// in, and the list of profiles to destroy. The helpers fall into three groups: read() and
// readOnce() turn bytes into profiles, write() turns profiles into bytes, and event() and
// everything() build model objects without any XML.
class ProfileXml : public ModelTest
{
protected:
    void SetUp() override
    {
        // Both models have to be initialized before everything() asks them for game keys by
        // number.
        m_Keyboard.Initialize();
        m_Gameboard.Initialize();
    }
    void TearDown() override
    {
        // The profiles go back before the base class tears down, because that is where a check for
        // objects not given back takes place. Destroying them afterwards would make each one look
        // leaked.
        for (IQVD_Profile* profile : m_Profiles)
            m_ProfileFactory.Destroy(profile);
        ModelTest::TearDown();
    }

    // Registers a profile for destruction at tear-down and hands it straight back, so a call can
    // wrap the expression that makes it. Null is passed through unregistered. Each profile may be
    // kept only once, since the tear-down loop destroys every entry of the list.
    IQVD_Profile* keep(IQVD_Profile* profile)
    {
        if (profile)
            m_Profiles.push_back(profile);
        return profile;
    }

    // Every profile a document holds, read with a fresh builder as the
    // parser walks the document. Read from the document's recording instead,
    // as the store reads its folder, it must give the same profiles and the
    // same problems.
    std::vector<IQVD_Profile*> read(const QByteArray& bytes, QStringList* problems = nullptr)
    {
        QStringList liveProblems;
        // Both passes register their profiles, so the recorded ones need no clean-up here although
        // only the live ones are returned.
        const auto profiles = readOnce(bytes, &liveProblems, Tokens::Live);
        QStringList recordedProblems;
        const auto recorded = readOnce(bytes, &recordedProblems, Tokens::Recorded);
        // Comparing the written documents covers everything a file can hold in one step. Two
        // failed reads also compare equal, since both yield no profiles, so a test that expects
        // profiles has to check their number itself.
        EXPECT_EQ(write(recorded).toStdString(), write(profiles).toStdString());
        EXPECT_EQ(recordedProblems, liveProblems);
        // The caller's list is replaced, not added to, so one list can serve several reads.
        if (problems)
            *problems = liveProblems;
        return profiles;
    }

    // Live lets the builder parse the bytes as it goes; Recorded first turns them into a recording
    // with CXMLDomBuilder::Record and reads from that.
    enum class Tokens { Live, Recorded };
    // Does a single read without comparing anything. Tests call it directly when the second pass
    // or the writing inside read() would disturb what they measure, as the allocation test does.
    std::vector<IQVD_Profile*> readOnce(const QByteArray& bytes, QStringList* problems, Tokens tokens)
    {
        // A builder of its own for each read keeps the problems of one document from showing up in
        // the next.
        CQVDProfileStoreBuilder builder;
        builder.Initialize();
        std::vector<IQVD_Profile*> profiles;
        const bool read = tokens == Tokens::Live
            ? builder.ReadProfiles(bytes.constData(), std::uint32_t(bytes.size()), profiles)
            : builder.ReadProfiles(CXMLDomBuilder::Record(bytes), profiles);
        // A failed read leaves before the problems are fetched, so the caller's list stays as it
        // was. This is why the test with broken-off files sees an empty problem list.
        if (!read)
            return profiles;
        for (IQVD_Profile* profile : profiles)
            keep(profile);
        // The problems are copied out here because the builder goes away when this method returns.
        if (problems)
            *problems = builder.GetReadProblems();
        return profiles;
    }

    // The tests' main measure of equality: two sets of profiles count as the same when they give
    // the same document bytes. It sees only what files store, so scripting assignments escape it.
    static QByteArray write(const std::vector<IQVD_Profile*>& profiles)
    {
        return CQVDProfileStoreBuilder::ProfilesDocument(profiles);
    }

    // Makes one event, with parameters that change meaning by kind. For keys, code is the scan
    // code; for mouse events it is the button number. The delay argument is a time for ET_DELAY,
    // the wheel delta for a scroll and the x position for a move, whose y is twice x. So a delay
    // of 10 with kCGEventMouseMoved gives the position (10, 20).
    IQVD_Event* event(IQVD_Event::EVENT_TYPE type, std::int32_t code = 0, std::uint32_t delay = 0,
                      std::uint32_t mouse = 0)
    {
        m_EventFactory.BeginConstruction();
        m_EventFactory.SetEventType(type);
        if (type == IQVD_Event::ET_KEYDOWN || type == IQVD_Event::ET_KEYUP)
            m_EventFactory.SetScanCode(code);
        if (type == IQVD_Event::ET_DELAY)
            m_EventFactory.SetDelay(delay);
        // Mouse properties depend on the mouse code alone, not on the event type, so a scroll can
        // be built as ET_MOUSEDOWN and a move as ET_MOUSEWHEEL, as everything() does.
        if (mouse) {
            m_EventFactory.SetButtonNo(code);
            m_EventFactory.SetMouseEvent(mouse);
            // A negative delta arrives as an unsigned value and is cast back here:
            // std::uint32_t(-3) becomes -3 again.
            if (mouse == kCGEventScrollWheel)
                m_EventFactory.SetWheelDelta(std::int32_t(delay));
            if (mouse == kCGEventMouseMoved)
                m_EventFactory.SetMousePos(tagPOINT{std::int32_t(delay), 2 * std::int32_t(delay)});
        }
        return m_EventFactory.GetProduct();
    }

    // A profile with a macro of every family, both assignment sets (and a
    // scripting assignment, which files leave out), target, lock and a
    // script beyond ASCII.
    IQVD_Profile* everything()
    {
        m_ProfileFactory.BeginConstruction();
        m_ProfileFactory.SetSID("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
        m_ProfileFactory.SetName("Raid night");
        m_ProfileFactory.SetDescription("Tanks & <healers>");
        m_ProfileFactory.SetTarget("/usr/games/raid");
        m_ProfileFactory.SetTargetPrompt(TARGETPROMPT_LCD);
        m_ProfileFactory.SetProcessLocked(true);
        m_ProfileFactory.SetScript("-- \xC3\x9Cn\xC3\xAF\xE2\x82\xAC \xF0\x9F\x8E\xAE\nfunction OnEvent(event, arg) end\n");
        // This revision is not expected to come back: the round-trip test reads 3.01 from the
        // file, so the value written does not depend on the one set here.
        m_ProfileFactory.SetRevision("2.00");
        IQVD_Profile* profile = keep(m_ProfileFactory.GetProduct());

        // Opens a macro and fills in what all families share. The calls between begin() and add()
        // then set the parts of that family; the factory holds one macro at a time, so each
        // begin() needs its add() before the next.
        const auto begin = [&](MACRO_FAMILY family, const QString& name) {
            m_MacroFactory.BeginConstruction();
            m_MacroFactory.SetMacroFamily(family);
            m_MacroFactory.GenerateSID();
            m_MacroFactory.SetName(name);
        };
        // Closes the macro opened last, puts it into the profile and returns it so that
        // assignments and the macro chain can refer to it.
        const auto add = [&] {
            IQVD_Macro* macro = m_MacroFactory.GetProduct();
            EXPECT_NE(macro, nullptr);
            profile->AddMacro(macro);
            return macro;
        };
        begin(QVDM_FUNCTION, "Browser");
        m_MacroFactory.SetFunction(QVDMF_BROWSER);
        add();
        begin(QVDM_SHELL, "Build");
        m_MacroFactory.SetShellCmd("make \"all\" <&>", "/home/me/src");
        IQVD_Macro* shell = add();
        begin(QVDM_SINGLE_KEY, "ignored");
        // Scan code 0 is a real key here, not a sign for "no key", which reads as -1. Using it
        // shows that a zero is written and read like any other code.
        m_MacroFactory.SetSingleKeyScanCode(0);
        m_MacroFactory.SetSingleKeyModifierBits(0x01 | 0x02);
        add();
        begin(QVDM_TEXTBLOCK, "Greeting");
        // Text and delay are stored apart from each other; the flag asks for Unicode playback,
        // which suits the letters beyond ASCII in this text.
        m_MacroFactory.SetTextBlock("Gr\u00FC\u00DFe, \u03A9mega!", true);
        m_MacroFactory.SetTextBlockDelay(25);
        IQVD_Macro* text = add();
        begin(QVDM_MULTI_KEY, "Combo");
        // Eight events that cover key, delay, button, wheel and move. The wheel event carries the
        // delta -3 and the move the position (10, 20), both passed through the delay argument.
        for (IQVD_Event* e : {event(IQVD_Event::ET_KEYDOWN, 110), event(IQVD_Event::ET_DELAY, 0, 50),
                              event(IQVD_Event::ET_KEYUP, 110),
                              event(IQVD_Event::ET_MOUSEDOWN, 0, 0, kCGEventLeftMouseDown),
                              event(IQVD_Event::ET_MOUSEUP, 0, 0, kCGEventLeftMouseUp),
                              event(IQVD_Event::ET_MOUSEDOWN, 2, 0, kCGEventOtherMouseDown),
                              event(IQVD_Event::ET_MOUSEDOWN, 0, std::uint32_t(-3), kCGEventScrollWheel),
                              event(IQVD_Event::ET_MOUSEWHEEL, 0, 10, kCGEventMouseMoved)})
            m_MacroFactory.AddEvent(e);
        IQVD_Macro* combo = add();
        begin(QVDM_MULTI_MACRO, "Chain");
        // The chain names its macros by GUID, so it is built after the three it refers to. Its
        // order, combo, shell, text, differs from the order in which they were added.
        m_MacroFactory.AddMacroGuid(sidOf(combo));
        m_MacroFactory.AddMacroGuid(sidOf(shell));
        m_MacroFactory.AddMacroGuid(sidOf(text));
        add();
        begin(QVDM_MOUSE, "Pointer");
        add();
        begin(QVDM_JOYSTICK, "Stick");
        add();

        // Key numbers count from zero while names in the file count from one: number 0 is P1 and
        // number 17 is P18.
        profile->SetAssignment(m_Keyboard.GetGameKeyByNo(0), GAMEKEYSHIFTSTATE_M1, combo, QVDAF_KEYBOARD);
        // SetAssignment takes no play mode, so the assignment is fetched again to change it.
        // Toggle differs from the one-shot default, so losing it on the way through the file would
        // be noticed.
        profile->GetAssignment(m_Keyboard.GetGameKeyByNo(0), GAMEKEYSHIFTSTATE_M1, QVDAF_KEYBOARD)
            ->SetPlayMode(QVDAPM_TOGGLE);
        profile->SetAssignment(m_Keyboard.GetGameKeyByNo(17), GAMEKEYSHIFTSTATE_M3, shell, QVDAF_KEYBOARD);
        profile->SetAssignment(m_Gameboard.GetGameKeyByNo(28), GAMEKEYSHIFTSTATE_M2, text, QVDAF_LHC);
        // The fourth assignment is the one files leave out, so a copy read back has three.
        profile->SetAssignment(m_Keyboard.GetGameKeyByNo(3), GAMEKEYSHIFTSTATE_SCRIPTING, shell, QVDAF_KEYBOARD);
        return profile;
    }

    CKeyboardModel m_Keyboard;
    CKeyboardModelZephyr m_Gameboard;
    // Every profile to be destroyed at tear-down, filled through keep().
    std::vector<IQVD_Profile*> m_Profiles;
};

// A plain copy of one assignment, with keys and macros as strings rather than pointers. That makes
// assignments of two different profiles comparable, which their objects are not.
struct AssignmentRow
{
    QString gameKey;
    GAMEKEY_SHIFTSTATE shiftState;
    QString macro;
    ASSIGNMENT_PLAYMODE playMode;
    ASSIGNMENT_FAMILY family;
    // The generated comparison covers all five members, so a member added later is compared
    // without further work.
    friend bool operator==(const AssignmentRow&, const AssignmentRow&) = default;
};

// Lists the assignments in the order the profile keeps them. Comparing two such lists therefore
// checks the order as well as the contents.
std::vector<AssignmentRow> assignmentsOf(IQVD_Profile* profile)
{
    std::vector<AssignmentRow> rows;
    for (int n = 0; n < profile->GetAssignmentCount(); ++n) {
        const IQVD_Assignment* a = profile->GetAssignmentByNo(n);
        // The getters fill strings passed in by reference, so each round of the loop uses fresh
        // ones.
        IQVD_String key, macro;
        a->GetGameKeySID(key);
        a->GetMacroSID(macro);
        rows.push_back({key.c_str(), a->GetShiftState(), macro.c_str(), a->GetPlayMode(), a->GetFamily()});
    }
    return rows;
}

// GoogleTest finds this function through the namespace of its argument, so it has to stay in the
// same namespace as AssignmentRow. Without it a failed comparison would print the rows as raw
// bytes.
void PrintTo(const AssignmentRow& row, std::ostream* out)
{
    *out << row.gameKey.toStdString() << "/" << row.shiftState << "/" << row.macro.toStdString() << "/"
         << row.playMode << "/" << row.family;
}

} // namespace

TEST_F(ProfileXml, RoundTripKeepsEveryPartButTheScriptingAssignments)
{
    IQVD_Profile* original = everything();
    // Kept for the last check, which writes the copy again and expects these same bytes.
    const QByteArray written = write({original});
    QStringList problems;
    const auto back = read(written, &problems);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_TRUE(problems.isEmpty()) << problems.join('\n').toStdString();
    IQVD_Profile* copy = back[0];

    IQVD_String a, b;
    // The three getters share one signature, so a loop over member pointers can compare them all.
    // GetRevision fits too but is left out, because the revision is meant to differ.
    for (auto get : {&IQVD_Profile::GetGUID, &IQVD_Profile::GetDescription, &IQVD_Profile::GetTarget}) {
        (original->*get)(a);
        (copy->*get)(b);
        EXPECT_EQ(textOf(a), textOf(b));
    }
    EXPECT_EQ(nameOf(copy), nameOf(original));
    EXPECT_TRUE(copy->GetProcessLocked());
    EXPECT_EQ(copy->GetTargetPrompt(), TARGETPROMPT_LCD);
    // Both scripts are C strings, so they are compared by content; a plain equality check would
    // compare their addresses.
    EXPECT_STREQ(copy->GetScriptContent(), original->GetScriptContent());
    copy->GetRevision(b);
    // The source profile carries 2.00, so this value can only come from the file.
    EXPECT_EQ(textOf(b), "3.01");

    // The loop below pairs macros by position, which needs equal counts and also proves that the
    // file keeps their order.
    ASSERT_EQ(copy->GetMacroCount(), original->GetMacroCount());
    for (int n = 0; n < original->GetMacroCount(); ++n) {
        IQVD_Macro* m = original->GetMacroByNo(n);
        IQVD_Macro* c = copy->GetMacroByNo(n);
        EXPECT_EQ(nameOf(c), nameOf(m));
        EXPECT_EQ(sidOf(c), sidOf(m));
        EXPECT_EQ(c->GetMacroFamily(), m->GetMacroFamily());
    }
    auto expected = assignmentsOf(original);
    // Scripting assignments are taken out of the expectation because they are not written.
    std::erase_if(expected, [](const AssignmentRow& row) { return row.shiftState == GAMEKEYSHIFTSTATE_SCRIPTING; });
    // Guards the filter itself: four assignments were set and one is scripting, so three must
    // remain. Were everything filtered away, the comparison with an empty copy would prove
    // nothing.
    EXPECT_EQ(expected.size(), 3u);
    EXPECT_EQ(assignmentsOf(copy), expected);

    // The contents of every family, compared through the file they make.
    EXPECT_EQ(write({copy}), written);
}

// Pins the file format from outside: since the file is not made by the writer, a mistake shared by
// reading and writing cannot cancel itself out here as it could in the round trip.
TEST_F(ProfileXml, HandWrittenFileReadsAsWrittenAndWritesBackTheSame)
{
    const QByteArray golden = fixture("golden.qvp");
    QStringList problems;
    const auto profiles = read(golden, &problems);
    ASSERT_EQ(profiles.size(), 1u);
    EXPECT_TRUE(problems.isEmpty()) << problems.join('\n').toStdString();
    IQVD_Profile* p = profiles[0];
    IQVD_String text;
    p->GetDescription(text);
    EXPECT_EQ(textOf(text), "Tanks & healers");
    p->GetTarget(text);
    EXPECT_EQ(textOf(text), "/usr/games/raid");
    EXPECT_EQ(p->GetTargetPrompt(), TARGETPROMPT_LCD);
    EXPECT_TRUE(p->GetProcessLocked());
    // The literal is split after some hex escapes because the escape would otherwise swallow the
    // next letter: c, d and e are hex digits, so \xAF followed directly by c would be read as one
    // longer number.
    EXPECT_STREQ(p->GetScriptContent(), "-- \xC3\x9Cn\xC3\xAF""c\xC3\xB6""d\xC3\xA9\nfunction OnEvent(event, arg) end\n");
    ASSERT_EQ(p->GetMacroCount(), 8);

    // Macros are picked by their position in the file. A macro of another family makes the cast
    // give null, and the assertion stops the test before the pointer is used.
    const auto* single = QVD_DynamicCast<IQVD_MacroSingleKey>(p->GetMacroByNo(2));
    ASSERT_NE(single, nullptr);
    EXPECT_EQ(single->GetSingleKeyScanCode(), 0);
    // Two modifier bits combined, 0x01 and 0x02.
    EXPECT_EQ(single->GetSingleKeyModifier(), 0x03);
    const auto* text2 = QVD_DynamicCast<IQVD_MacroTextBlock>(p->GetMacroByNo(3));
    ASSERT_NE(text2, nullptr);
    EXPECT_EQ(textOf(text2->GetText()), QString::fromUtf8("Gr\xC3\xBC\xC3\x9F" "e, \xCE\xA9mega!"));
    EXPECT_TRUE(text2->IsUnicodePlayback());
    EXPECT_EQ(text2->GetDelay(), 25u);

    const auto* combo = QVD_DynamicCast<IQVD_MacroMultiKey>(p->GetMacroByNo(4));
    ASSERT_NE(combo, nullptr);
    // The reference points into the macro, which lives until tear-down.
    const IQVD_EventSequence& events = *combo->GetEventSequence();
    ASSERT_EQ(events.GetCount(), 8);
    EXPECT_TRUE(events.GetByNo(0)->IsKeyDown());
    EXPECT_EQ(events.GetByNo(0)->GetScanCode(), 11);
    EXPECT_EQ(events.GetByNo(1)->GetDelay(), 50u);
    EXPECT_TRUE(events.GetByNo(2)->IsKeyUp());
    // The expected mouse codes of events 3 to 7; the loop adds 3 to its counter to skip the two
    // key events and the delay.
    const std::uint32_t kinds[] = {kCGEventLeftMouseDown, kCGEventLeftMouseUp, kCGEventOtherMouseDown,
                                   kCGEventScrollWheel, kCGEventMouseMoved};
    for (int n = 0; n < 5; ++n)
        EXPECT_EQ(events.GetByNo(3 + n)->GetMouseEvent(), kinds[n]) << n;
    EXPECT_EQ(events.GetByNo(6)->GetWheelDelta(), -3);
    EXPECT_TRUE(events.GetByNo(7)->IsMouseMove());
    EXPECT_EQ(events.GetByNo(7)->GetMousePos().x, 40);
    // The move has a negative y and an x of 40, so mixed-up axes or a lost sign would show.
    EXPECT_EQ(events.GetByNo(7)->GetMousePos().y, -25);

    const auto* chain = QVD_DynamicCast<IQVD_MacroMultiMacro>(p->GetMacroByNo(5));
    ASSERT_NE(chain, nullptr);
    ASSERT_EQ(chain->GetMacroSequence()->GetCount(), 2);
    // The second entry is checked because its position also shows that the order of the chain is
    // kept.
    EXPECT_EQ(textOf(chain->GetMacroSequence()->GetAt(1)), "33333333-3333-3333-3333-333333333333");

    EXPECT_EQ(assignmentsOf(p),
              (std::vector<AssignmentRow>{
                  {"P1", GAMEKEYSHIFTSTATE_M1, "55555555-5555-5555-5555-555555555555", QVDAPM_REPEAT, QVDAF_KEYBOARD},
                  {"P18", GAMEKEYSHIFTSTATE_M3, "22222222-2222-2222-2222-222222222222", QVDAPM_ONESHOT, QVDAF_KEYBOARD},
                  {"P29", GAMEKEYSHIFTSTATE_M2, "44444444-4444-4444-4444-444444444444", QVDAPM_ONESHOT, QVDAF_LHC},
              }));

    // The comparison is byte for byte, so it fixes indentation, attribute order and escaping too.
    // A change to the writer's layout needs a matching change to golden.qvp.
    EXPECT_EQ(write(profiles).toStdString(), golden.toStdString());
}

TEST_F(ProfileXml, MissingValuesReadAsDefaults)
{
    // The root element's name does not matter to the reader, and even a profile without any
    // attribute counts, hence two profiles. A lock value of "yes" is not taken as locked, and
    // neither assignment names a macro, yet both are kept.
    const auto profiles = read("<anything><profile guid=\"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0\" name=\"n\" lock=\"yes\">"
                               "<target/>"
                               "<assignments><assignment gamekey=\"P2\" shiftstate=\"2\" playmode=\"Toggle\"/>"
                               "<assignment gamekey=\"P3\" shiftstate=\"1\" playmode=\"sometimes\" family=\"LHC\"/>"
                               "</assignments></profile><profile/></anything>");
    ASSERT_EQ(profiles.size(), 2u);
    IQVD_String text;
    profiles[0]->GetRevision(text);
    // The default for a profile without a revision, distinct from the 3.01 that the writer puts
    // into files.
    EXPECT_EQ(textOf(text), "1.00");
    EXPECT_FALSE(profiles[0]->GetProcessLocked());
    EXPECT_EQ(profiles[0]->GetTargetPrompt(), TARGETPROMPT_NONE);
    EXPECT_EQ(profiles[0]->GetScriptLength(), 0u);
    EXPECT_EQ(profiles[0]->GetMacroCount(), 0);
    const auto rows = assignmentsOf(profiles[0]);
    ASSERT_EQ(rows.size(), 2u);
    // "Toggle" with a capital letter is understood, and a missing family means the keyboard.
    EXPECT_EQ(rows[0].playMode, QVDAPM_TOGGLE);
    EXPECT_EQ(rows[0].family, QVDAF_KEYBOARD);
    // An unknown play mode falls back to one-shot instead of costing the assignment; the family
    // "LHC" is recognized in capitals.
    EXPECT_EQ(rows[1].playMode, QVDAPM_ONESHOT);
    EXPECT_EQ(rows[1].family, QVDAF_LHC);
    EXPECT_TRUE(read("<profiles/>").empty());
}

// Values a file may hold that the model cannot take: each is skipped and
// reported, and the rest of the profile still loads.
TEST_F(ProfileXml, BadElementsAreSkippedAndReported)
{
    // The first three cases put a good keydown beside the bad events, so one event must survive.
    // In the shell, function and macro type cases the whole macro is dropped: a shell macro
    // without an event, a function macro with two, and a type spelled with a capital. The key
    // cases name positions no board has, such as P19 on the keyboard and P31 on the gameboard, and
    // the shift states lie outside 1 to 3 or are absent.
    const struct
    {
        const char* what;
        const char* element;
    } cases[] = {
        {"mouse button", "<macros><macro name=\"m\" guid=\"g\" type=\"multikey\"><event type=\"keydown\" keyname=\"A\"/>"
                         "<event type=\"mousedown\" mousebutton=\"thumb\"/></macro></macros>"},
        {"unknown key", "<macros><macro name=\"m\" guid=\"g\" type=\"multikey\"><event type=\"keydown\" keyname=\"A\"/>"
                        "<event type=\"keyup\" scancode=\"99999\"/><event type=\"keyup\" keyname=\"NOPE\"/></macro></macros>"},
        {"event type", "<macros><macro name=\"m\" guid=\"g\" type=\"multikey\"><event type=\"keydown\" keyname=\"A\"/>"
                       "<event type=\"teleport\"/></macro></macros>"},
        {"shell events", "<macros><macro name=\"s\" guid=\"g\" type=\"shell\"/></macros>"},
        {"function events", "<macros><macro name=\"f\" guid=\"g\" type=\"function\"><event functionid=\"1\"/>"
                            "<event functionid=\"2\"/></macro></macros>"},
        {"macro type", "<macros><macro name=\"x\" guid=\"g\" type=\"Shell\"/></macros>"},
        {"game key", "<assignments><assignment gamekey=\"P19\" shiftstate=\"1\" family=\"keyboard\"/>"
                     "<assignment gamekey=\"Q1\" shiftstate=\"1\"/><assignment gamekey=\"P0\" shiftstate=\"1\"/>"
                     "<assignment gamekey=\"P-1\" shiftstate=\"1\"/><assignment gamekey=\"P123456789\" shiftstate=\"1\"/>"
                     "<assignment gamekey=\"P31\" shiftstate=\"1\" family=\"lhc\"/></assignments>"},
        {"shift state", "<assignments><assignment gamekey=\"P1\" shiftstate=\"4\"/>"
                        "<assignment gamekey=\"P1\" shiftstate=\"0\"/><assignment gamekey=\"P1\"/></assignments>"},
    };
    for (const auto& c : cases) {
        QStringList problems;
        const QByteArray document = QByteArray("<profiles><profile guid=\"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0\" "
                                               "name=\"kept\">") + c.element + "</profile></profiles>";
        const auto profiles = read(document, &problems);
        ASSERT_EQ(profiles.size(), 1u) << c.what;
        ASSERT_NE(profiles[0], nullptr) << c.what;
        EXPECT_EQ(nameOf(profiles[0]), "kept") << c.what;
        EXPECT_FALSE(problems.isEmpty()) << c.what;
        // Holds for every case: the assignment cases contain only bad ones, and the macro cases
        // contain none.
        EXPECT_EQ(profiles[0]->GetAssignmentCount(), 0) << c.what;
        // Only the three multikey cases should get here. A shell or function macro kept by mistake
        // would also count as one macro, and then fail at the cast.
        if (profiles[0]->GetMacroCount() == 1) {
            // A key sequence keeps the events that were fine.
            const auto* multiKey = QVD_DynamicCast<IQVD_MacroMultiKey>(profiles[0]->GetMacroByNo(0));
            ASSERT_NE(multiKey, nullptr) << c.what;
            EXPECT_EQ(multiKey->GetEventSequence()->GetCount(), 1) << c.what;
        }
    }
}

// Function and single-key macros whose values the model cannot use stay,
// with function 0 or key -1, so the assignments bound to them stay too, and
// they write back the same way every time.
TEST_F(ProfileXml, MacrosWithoutAUsableFunctionOrKeyAreKept)
{
    const struct
    {
        const char* what;
        const char* macro;
        // Each row fills in only the values of its own macro type. The function is not checked for
        // single-key rows, nor key and modifiers for function rows.
        std::uint32_t function;
        // -1 stands for a key that could not be determined; 0 could not serve because it is a
        // valid scan code.
        std::int32_t key;
        // Modifiers add up as bits and survive an unusable key: LCTRL alone gives 0x01, RSHIFT
        // with LALT gives 0x24. With no key event at all they are not taken over, so that row
        // expects 0 in spite of its LCTRL.
        std::uint16_t modifiers;
    } cases[] = {
        {"function 12", R"(type="function"><event type="function" functionid="12"/>)", QVDMF_NONE, 0, 0},
        {"function 0", R"(type="function"><event type="function" functionid="0"/>)", QVDMF_NONE, 0, 0},
        {"function -1", R"(type="function"><event type="function" functionid="-1"/>)", QVDMF_NONE, 0, 0},
        {"function in words", R"(type="function"><event type="function" functionid="nine"/>)", QVDMF_NONE, 0, 0},
        {"function 9", R"(type="function"><event type="function" functionid="9"/>)", QVDMF_SHIFT_M3, 0, 0},
        {"key without a name", R"(type="singlekey"><event type="key" keyname="NOPE"/>)"
                               R"(<event type="modifier" keyname="LCTRL"/>)", 0, -1, 0x01},
        {"key beyond the table", R"(type="singlekey"><event type="key" scancode="99999"/>)"
                                 R"(<event type="modifier" keyname="RSHIFT"/><event type="modifier" keyname="LALT"/>)",
         0, -1, 0x24},
        {"no key event", R"(type="singlekey"><event type="modifier" keyname="LCTRL"/>)", 0, -1, 0},
        {"no events", R"(type="singlekey">)", 0, -1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The text of each case starts inside the macro's start tag, with the type attribute, and
        // ends before the closing tag; the pieces around it supply the rest. The assignment uses
        // the macro's GUID, so losing the macro would put it at risk.
        const QByteArray document =
            QByteArray(R"(<profiles><profile guid="0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0" name="kept"><macros>)"
                       R"(<macro name="m" guid="11111111-1111-1111-1111-111111111111" )") +
            c.macro +
            R"(</macro></macros><assignments><assignment gamekey="P1" shiftstate="1" )"
            R"(macroguid="11111111-1111-1111-1111-111111111111" family="keyboard"/></assignments></profile></profiles>)";
        QStringList problems;
        const auto profiles = read(document, &problems);
        ASSERT_EQ(profiles.size(), 1u);
        // Falling back to function 0 or key -1 is not reported as a problem, unlike the skipped
        // elements of the test above.
        EXPECT_TRUE(problems.isEmpty()) << problems.join('\n').toStdString();
        ASSERT_EQ(profiles[0]->GetMacroCount(), 1);
        EXPECT_EQ(profiles[0]->GetAssignmentCount(), 1);
        IQVD_Macro* macro = profiles[0]->GetMacroByNo(0);
        // The macro's own family decides which expectations apply, and anything that is not a
        // function macro has to be a single-key macro.
        if (const auto* function = QVD_DynamicCast<IQVD_MacroFunction>(macro)) {
            EXPECT_EQ(function->GetFunction(), c.function);
        } else {
            const auto* single = QVD_DynamicCast<IQVD_MacroSingleKey>(macro);
            ASSERT_NE(single, nullptr);
            EXPECT_EQ(single->GetSingleKeyScanCode(), c.key);
            EXPECT_EQ(single->GetSingleKeyModifier(), c.modifiers);
        }
        // Write, read, write: the same bytes.
        const QByteArray written = write(profiles);
        const auto back = read(written);
        ASSERT_EQ(back.size(), 1u);
        ASSERT_EQ(back[0]->GetMacroCount(), 1);
        EXPECT_EQ(back[0]->GetAssignmentCount(), 1);
        // Compared with the first written form and not with the input, because the input lacks the
        // writer's layout. Equality here means that the fallback values are stable from the first
        // write on.
        EXPECT_EQ(write(back).toStdString(), written.toStdString());
    }
}

// The file pairs the name "middle" with the right-button codes and "right"
// with the other-button codes; names match in any case.
TEST(ProfileXmlMouseButtons, NamesReadAsTheFilesOwnCodes)
{
    // The rows with bare numbers fix the actual codes, 3 and 4 for "Middle" and 25 and 26 for
    // "RIGHT", next to the rows that use the constants. The wheel has one code for both
    // directions, and a name that is unknown or empty gives kCGEventNull.
    const struct
    {
        const char* name;
        std::uint32_t press;
        std::uint32_t release;
    } rows[] = {
        {"left", kCGEventLeftMouseDown, kCGEventLeftMouseUp},
        {"middle", kCGEventRightMouseDown, kCGEventRightMouseUp},
        {"Middle", 3, 4},
        {"right", kCGEventOtherMouseDown, kCGEventOtherMouseUp},
        {"RIGHT", 25, 26},
        {"wheel", kCGEventScrollWheel, kCGEventScrollWheel},
        {"thumb", kCGEventNull, kCGEventNull},
        {"", kCGEventNull, kCGEventNull},
    };
    for (const auto& row : rows) {
        // The flag chooses between the press code and the release code of the same button name.
        EXPECT_EQ(CQVDProfileStoreBuilder::XML2MouseButton(QString::fromLatin1(row.name), true), row.press) << row.name;
        EXPECT_EQ(CQVDProfileStoreBuilder::XML2MouseButton(QString::fromLatin1(row.name), false), row.release)
            << row.name;
    }
}

// A game key is "P" and its number, counted from one, at the start of at
// most seven bytes of UTF-8; anything after the digits is ignored.
TEST(ProfileXmlGameKeys, NamesReadAsTheirCodes)
{
    // The code is the number less one, with no check against a real board: P0 gives -1 and P123456
    // gives 123455. Refusing such keys is left to the reading of assignments. The length limit
    // counts UTF-8 bytes, and é takes two: "P1" with two of them is 2 + 4 = 7 and passes, with
    // three it is 8 and does not.
    const struct
    {
        const char16_t* name;
        GAMEKEY_CODE code;
    } rows[] = {
        {u"P1", 0},
        {u"P18", 17},
        {u"P0", -1},
        {u"P5x", 4},
        {u"P123456", 123455},
        {u"P1234567", GAMEKEY_CODE_NONE},  // eight bytes
        {u"P1\u00e9\u00e9\u00e9", GAMEKEY_CODE_NONE}, // five units, eight bytes
        {u"P1\u00e9\u00e9", 0},               // seven bytes
        {u"P", GAMEKEY_CODE_NONE},
        {u"p1", GAMEKEY_CODE_NONE},
        {u" P1", GAMEKEY_CODE_NONE},
        {u"P\u0661", GAMEKEY_CODE_NONE}, // a digit, but not an ASCII one
        {u"", GAMEKEY_CODE_NONE},
    };
    for (const auto& row : rows) {
        // The rows hold UTF-16 literals so that letters beyond ASCII reach the conversion intact
        // whatever the encoding of narrow strings.
        const QString name = QString::fromUtf16(row.name);
        EXPECT_EQ(CQVDProfileStoreBuilder::XML2GameKey(name), row.code) << name.toStdString();
    }
}

TEST_F(ProfileXml, MouseMoveIsWrittenBackAsAMove)
{
    // The second move leaves out dy, which must not keep it from being read and written as a move.
    const auto profiles = read("<profiles><profile guid=\"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0\"><macros>"
                               "<macro name=\"m\" guid=\"11111111-1111-1111-1111-111111111111\" type=\"multikey\">"
                               "<event type=\"mousemove\" dx=\"-5\" dy=\"7\"/><event type=\"mousemove\" dx=\"1\"/>"
                               "</macro></macros></profile></profiles>");
    ASSERT_EQ(profiles.size(), 1u);
    const QByteArray written = write(profiles);
    EXPECT_EQ(written.count("<event type=\"mousemove\""), 2) << written.toStdString();
    // A move must not turn into a button release when written, which a reader would take for a
    // different event.
    EXPECT_FALSE(written.contains("mouseup"));
    const auto again = read(written);
    // at(0) is bounds-checked, so a failed second read does not go unnoticed here.
    const auto* macro = QVD_DynamicCast<IQVD_MacroMultiKey>(again.at(0)->GetMacroByNo(0));
    ASSERT_NE(macro, nullptr);
    ASSERT_EQ(macro->GetEventSequence()->GetCount(), 2);
    EXPECT_TRUE(macro->GetEventSequence()->GetByNo(0)->IsMouseMove());
    EXPECT_TRUE(macro->GetEventSequence()->GetByNo(1)->IsMouseMove());
}

TEST_F(ProfileXml, ProfilesKeepDocumentAndMacroOrder)
{
    m_ProfileFactory.BeginConstruction();
    m_ProfileFactory.GenerateSID();
    m_ProfileFactory.SetName("many");
    IQVD_Profile* many = keep(m_ProfileFactory.GetProduct());
    for (int n = 0; n < 100; ++n) {
        m_MacroFactory.BeginConstruction();
        m_MacroFactory.SetMacroFamily(QVDM_MOUSE);
        m_MacroFactory.GenerateSID();
        // The names count down, from "macro 99" to "macro 0", so sorting by name would change the
        // order and be caught.
        m_MacroFactory.SetName(QStringLiteral("macro %1").arg(99 - n));
        many->AddMacro(m_MacroFactory.GetProduct());
    }
    // The second profile follows the long one in the same document, so its macros have to start
    // afresh and not continue the first one's.
    IQVD_Profile* second = everything();
    const QByteArray written = write({many, second});
    const auto back = read(written);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(nameOf(back[0]), "many");
    EXPECT_EQ(nameOf(back[1]), "Raid night");
    ASSERT_EQ(back[0]->GetMacroCount(), 100);
    for (int n = 0; n < 100; ++n)
        EXPECT_EQ(nameOf(back[0]->GetMacroByNo(n)), QStringLiteral("macro %1").arg(99 - n));
}

// Each assignment keeps the macro GUID it names, in whatever order the
// assignments name the profile's macros, whether or not the profile (or the
// one before it in the file) has such a macro, and whether the assignments
// come before or after the macros.
TEST_F(ProfileXml, AssignmentsKeepTheMacroGuidTheyName)
{
    // The GUIDs are in capitals and are expected back in exactly that form.
    const QByteArray a = "AAAAAAAA-1111-1111-1111-111111111111", b = "BBBBBBBB-2222-2222-2222-222222222222",
                     c = "CCCCCCCC-3333-3333-3333-333333333333", d = "DDDDDDDD-4444-4444-4444-444444444444";
    const auto macro = [](const QByteArray& guid) {
        return "<macro name=\"m\" guid=\"" + guid + "\" type=\"mouse\"/>";
    };
    const auto assignment = [](int key, const QByteArray& guid) {
        // A null GUID leaves the macroguid attribute out altogether, which an empty but non-null
        // one would not do.
        return "<assignment gamekey=\"P" + QByteArray::number(key) + "\" shiftstate=\"1\""
            + (guid.isNull() ? QByteArray() : " macroguid=\"" + guid + "\"") + " family=\"keyboard\"/>";
    };
    // The order b, a, b, d, none, c goes back and forth and repeats b, so a reader that only
    // searches forward from the last match would go wrong. It also includes d, which the first
    // profile does not have.
    const QByteArray assignments = "<assignments>" + assignment(1, b) + assignment(2, a) + assignment(3, b)
        + assignment(4, d) + assignment(5, QByteArray()) + assignment(6, c) + "</assignments>";
    const QByteArray first = "<profile guid=\"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0\" name=\"first\"><macros>"
        + macro(a) + macro(b) + macro(c) + "</macros>" + assignments + "</profile>";
    // Names first's macros, has only d, and puts its assignments first.
    const QByteArray second = "<profile guid=\"1F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0\" name=\"second\">"
        + assignments + "<macros>" + macro(d) + "</macros></profile>";
    const auto profiles = read("<profiles>" + first + second + "</profiles>");
    ASSERT_EQ(profiles.size(), 2u);
    // The same expectation serves both profiles, since an assignment keeps its GUID whether or not
    // a macro answers to it. The assignment without the attribute reads as an empty string.
    const std::vector<QString> named = {b, a, b, d, "", c};
    for (IQVD_Profile* profile : profiles) {
        SCOPED_TRACE(nameOf(profile).toStdString());
        const std::vector<AssignmentRow> rows = assignmentsOf(profile);
        ASSERT_EQ(rows.size(), named.size());
        for (std::size_t n = 0; n < rows.size(); ++n) {
            // Rows count from zero and keys from one, so row 0 is P1.
            EXPECT_EQ(rows[n].gameKey, QStringLiteral("P%1").arg(n + 1));
            EXPECT_EQ(rows[n].macro, named[n]) << n;
        }
    }
}

namespace {

// The golden file with `text` put in place of `part`.
QByteArray replaced(QByteArray golden, const QByteArray& part, const QByteArray& text)
{
    // Without this check a part that no longer occurs in the golden file would leave the document
    // unchanged, and the test using it would pass without testing anything. Every occurrence is
    // replaced, so the part should be one that occurs once.
    EXPECT_TRUE(golden.contains(part)) << part.toStdString();
    return golden.replace(part, text);
}

// The golden file with the element that starts with `start` (up to its
// `end`) moved to just before `before`.
QByteArray moved(QByteArray golden, const QByteArray& start, const QByteArray& end, const QByteArray& before)
{
    const qsizetype from = golden.indexOf(start);
    // The end is searched from the start of the element on, so an equal closing tag earlier in the
    // file is not mistaken for it.
    const qsizetype to = golden.indexOf(end, from) + end.size();
    EXPECT_TRUE(from >= 0 && to > from) << start.toStdString();
    const QByteArray element = golden.mid(from, to - from);
    // The element is removed first and the target searched afterwards, so the insert position is
    // right for the shortened text.
    golden.remove(from, to - from);
    return golden.insert(golden.indexOf(before), element);
}

} // namespace

// The reader takes each part where the file puts it, only the first of each
// part a profile has, only the elements directly under their parent, and an
// element's text whole, however the file splits it.
TEST_F(ProfileXml, TheSameProfileReadsFromAnyLayoutOfItsFile)
{
    // Every case below is the golden file rearranged or padded in a way that must not matter, so
    // each has to write back to exactly the golden bytes.
    const QByteArray golden = fixture("golden.qvp");
    // Belongs to the elements that must be ignored; should one be picked up, this GUID would
    // appear in the output or an extra profile in the count.
    const QByteArray otherGuid = "99999999-9999-9999-9999-999999999999";
    // In the first case the innermost move runs first, and each move inserts right before the
    // macro list, so the parts end up as assignments, target, script, macros. The split texts use
    // a comment, a numeric reference, a CDATA section and a processing instruction, all of which
    // have to join into the plain text.
    const struct
    {
        const char* what;
        QByteArray document;
    } cases[] = {
        {"assignments, target and script before the macros",
         moved(moved(moved(golden, "<assignments>", "</assignments>", "<macros>"), "<target", "</target>", "<macros>"),
               "<script>", "</script>", "<macros>")},
        {"a second description, target, script, macro list and assignment list",
         replaced(golden, "  </profile>",
                  "<description>other</description><target prompt=\"lcd\">/other</target><script>other</script>"
                  "<macros><macro name=\"x\" guid=\"" + otherGuid + "\" type=\"mouse\"/></macros>"
                  "<assignments><assignment gamekey=\"P2\" shiftstate=\"1\" macroguid=\"" + otherGuid +
                      "\" playmode=\"oneshot\" family=\"keyboard\"/></assignments>  </profile>")},
        {"texts split by comments, sections and references",
         replaced(replaced(golden, "<description>Tanks &amp; healers</description>",
                           "<description>Tanks<!-- and --> &#38;<![CDATA[ healers]]></description>"),
                  "/usr/games/raid</target>", "/usr/<?pi?>games/raid</target>")},
        {"a second text block",
         replaced(golden, "<textblock unicodeplayback=\"1\">Gr\xC3\xBC\xC3\x9F" "e, \xCE\xA9mega!</textblock>",
                  "<textblock unicodeplayback=\"1\">Gr\xC3\xBC\xC3\x9F" "e, &#x3A9;mega!</textblock>"
                  "<textblock unicodeplayback=\"0\">second</textblock>")},
        {"profiles, macros, events and assignments one level too deep",
         replaced(replaced(replaced(replaced(golden, "<profiles>",
                                             "<profiles><group><profile guid=\"" + otherGuid + "\" name=\"deep\"/></group>"),
                                    "<macros>",
                                    "<macros><group><macro name=\"deep\" guid=\"" + otherGuid + "\" type=\"mouse\"/></group>"),
                           "<event type=\"keydown\" keyname=\"B\"/>",
                           "<event type=\"keydown\" keyname=\"B\"/><group><event type=\"keyup\" keyname=\"Q\"/></group>"),
                  "<assignments>",
                  "<assignments><group><assignment gamekey=\"P2\" shiftstate=\"1\" macroguid=\"" + otherGuid +
                      "\" family=\"keyboard\"/></group>")},
    };
    for (const auto& c : cases) {
        QStringList problems;
        const auto profiles = read(c.document, &problems);
        ASSERT_EQ(profiles.size(), 1u) << c.what;
        // Ignored duplicates and elements at the wrong depth are passed over silently, not
        // reported.
        EXPECT_TRUE(problems.isEmpty()) << c.what << ": " << problems.join('\n').toStdString();
        EXPECT_EQ(write(profiles).toStdString(), golden.toStdString()) << c.what;
    }
}

// A text taken whole (description, target, script, text block) keeps its
// text alone: the elements a file puts under it cost nothing that stays,
// however many there are and however many attributes they carry.
TEST_F(ProfileXml, ElementsUnderATextTakenWholeAreNotKept)
{
    const QByteArray golden = fixture("golden.qvp");
    QByteArray elements;
    // Each element is 58 bytes, so 30,000 of them make about 1.7 MB, well above the limit checked
    // below. Even keeping just their source text would break it.
    for (int i = 0; i < 30'000; ++i)
        elements += R"(<x a="1" b="2" c="3" d="4" e="5" f="6" g="7" h="8" i="9"/>)";
    const struct
    {
        const char* text;
        QByteArray end;
    } cases[] = {
        {"description", "</description>"},
        {"target", "</target>"},
        {"script", "</script>"},
        {"text block", "</textblock>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const QByteArray document = replaced(golden, c.end, elements + c.end);
        ASSERT_NE(document.size(), golden.size());
        // Declared outside the counted block so that the profiles outlive the counter and can be
        // checked afterwards.
        std::vector<IQVD_Profile*> profiles;
        std::size_t peak = 0;
        {
            // The block limits the counting to the read alone; the document is built before it.
            // readOnce() with live tokens is used because read() would add a recording and two
            // written documents to the peak.
            AllocationCounter allocations;
            profiles = readOnce(document, nullptr, Tokens::Live);
            peak = allocations.PeakLiveBytes();
        }
        ASSERT_EQ(profiles.size(), 1u);
        // The limit is 1 MiB and covers everything the read holds at one moment, including the
        // finished profile.
        EXPECT_LT(peak, std::size_t(1) << 20);
        EXPECT_EQ(write(profiles).toStdString(), golden.toStdString());
    }
}

// A file that breaks off gives no profile, not even those it held whole
// before the break, and leaves nothing half made behind: the next file
// reads whole, and every object made is given back (checked at tear-down).
TEST_F(ProfileXml, AFileThatBreaksOffGivesNoProfile)
{
    const QByteArray golden = fixture("golden.qvp");
    const QByteArray cuts[] = {
        "<event type=\"keydown\" keyname=\"B\"/>", // within a macro's events
        "<textblock unicodeplayback=\"1\">Gr",      // within a text block
        "<event type=\"shell\"",                      // within the start tag of a shell macro's event
        "<assignment gamekey=\"P18\"",              // within the assignments
        "<script>--",                                 // within the script
        "</profile>",                                 // after a whole profile
    };
    for (const QByteArray& cut : cuts) {
        const qsizetype at = golden.indexOf(cut);
        ASSERT_GE(at, 0) << cut.toStdString();
        QStringList problems;
        // The document ends right after the cut text itself, so the last case holds a complete
        // profile and lacks only the closing root tag.
        EXPECT_TRUE(read(golden.left(at + cut.size()), &problems).empty()) << cut.toStdString();
        EXPECT_TRUE(problems.isEmpty()) << cut.toStdString();
        // Reading the whole file after every broken one shows that no half-built profile or macro
        // is carried over into the next read.
        EXPECT_EQ(read(golden).size(), 1u) << "after " << cut.toStdString();
    }
    // The closing root tag is replaced by the golden file from its first profile on, including
    // that file's own closing tag. The result is one root with two full profiles.
    const QByteArray twoProfiles = replaced(golden, "</profiles>", golden.mid(golden.indexOf("  <profile ")));
    // The last macro list belongs to the second profile, so the cut leaves the first one complete,
    // and still nothing may come back.
    EXPECT_TRUE(read(twoProfiles.left(twoProfiles.lastIndexOf("<macros>"))).empty());
}

// Each macro gets the events of its own element, in order, and nothing of a
// macro before it, a skipped event, or a macro of another family.
TEST_F(ProfileXml, EachMacroGetsTheEventsOfItsOwnElement)
{
    // The macros are ordered to expose leftovers: an empty one follows one with two events, and
    // one whose first event is skipped follows a single-key macro.
    const QByteArray document =
        "<profiles><profile guid=\"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0\" name=\"p\"><macros>"
        "<macro name=\"two\" guid=\"11111111-1111-1111-1111-111111111111\" type=\"multikey\">"
        "<event type=\"keydown\" keyname=\"A\"/><event type=\"delay\" delay=\"70\"/></macro>"
        "<macro name=\"none\" guid=\"22222222-2222-2222-2222-222222222222\" type=\"multikey\"/>"
        "<macro name=\"single\" guid=\"33333333-3333-3333-3333-333333333333\" type=\"singlekey\">"
        "<event type=\"key\" keyname=\"B\"/></macro>"
        "<macro name=\"skips\" guid=\"44444444-4444-4444-4444-444444444444\" type=\"multikey\">"
        "<event type=\"keyup\" keyname=\"no such key\"/>"
        "<event type=\"mousedown\" mousebutton=\"wheel\" mousewheeldelta=\"-2\"/>"
        "<event type=\"mousemove\" dx=\"7\" dy=\"-9\"/><event type=\"keyup\" keyname=\"A\"/></macro>"
        "</macros></profile></profiles>";
    const auto profiles = read(document);
    ASSERT_EQ(profiles.size(), 1u);
    // Gives null both for a GUID the profile does not have and for a macro of another family, so
    // callers check the result before using it.
    const auto eventsOf = [&](const char* guid) -> const IQVD_EventSequence* {
        const auto* macro = QVD_DynamicCast<IQVD_MacroMultiKey>(profiles[0]->GetMacroBySID(IQVD_String(guid)));
        return macro ? macro->GetEventSequence() : nullptr;
    };
    const IQVD_EventSequence* two = eventsOf("11111111-1111-1111-1111-111111111111");
    ASSERT_NE(two, nullptr);
    ASSERT_EQ(two->GetCount(), 2);
    EXPECT_TRUE(two->GetByNo(0)->IsKeyDown());
    EXPECT_EQ(two->GetByNo(1)->GetDelay(), 70u);
    ASSERT_NE(eventsOf("22222222-2222-2222-2222-222222222222"), nullptr);
    EXPECT_EQ(eventsOf("22222222-2222-2222-2222-222222222222")->GetCount(), 0);
    const IQVD_EventSequence* skips = eventsOf("44444444-4444-4444-4444-444444444444");
    ASSERT_NE(skips, nullptr);
    // Four events are in the element and the unknown key is dropped, which leaves three, with the
    // later ones moved up by one.
    ASSERT_EQ(skips->GetCount(), 3);
    // A mousedown whose button is the wheel becomes a scroll event and takes its delta from the
    // mousewheeldelta attribute.
    EXPECT_EQ(skips->GetByNo(0)->GetMouseEvent(), kCGEventScrollWheel);
    EXPECT_EQ(skips->GetByNo(0)->GetWheelDelta(), -2);
    EXPECT_TRUE(skips->GetByNo(1)->IsMouseMove());
    EXPECT_EQ(skips->GetByNo(1)->GetMousePos().x, 7);
    EXPECT_EQ(skips->GetByNo(1)->GetMousePos().y, -9);
    EXPECT_TRUE(skips->GetByNo(2)->IsKeyUp());
    // Read again from what was written, every event is still there.
    const auto back = read(write(profiles));
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(write(back).toStdString(), write(profiles).toStdString());
}

// The main thread's reading and the device-flash worker's take turns by
// profile, each profile being made while its element is read.
TEST_F(ProfileXml, TwoThreadsReadingAtOnceEachGetTheWholeProfile)
{
    const QByteArray golden = fixture("golden.qvp");
    constexpr int kReads = 40;
    // Each thread touches only the vectors of its own side, so the test's data needs no lock and
    // the builder's own sharing is what gets exercised.
    std::vector<IQVD_Profile*> made[2];
    std::vector<QByteArray> written[2];
    const auto readMany = [&](int side) {
        for (int n = 0; n < kReads; ++n) {
            CQVDProfileStoreBuilder builder;
            builder.Initialize();
            std::vector<IQVD_Profile*> profiles;
            // The result is not checked here; a read that fails shows up later as too few profiles
            // or a document that differs from the golden one.
            builder.ReadProfiles(golden.constData(), std::uint32_t(golden.size()), profiles);
            written[side].push_back(CQVDProfileStoreBuilder::ProfilesDocument(profiles));
            made[side].insert(made[side].end(), profiles.begin(), profiles.end());
        }
    };
    std::thread other(readMany, 1);
    readMany(0);
    // Registering and checking wait until both threads are done, because keep() adds to a list
    // that has no lock.
    other.join();
    for (int side = 0; side < 2; ++side) {
        for (IQVD_Profile* profile : made[side])
            keep(profile);
        // The golden file holds one profile, so 40 reads must give 40 profiles on each side.
        EXPECT_EQ(made[side].size(), std::size_t(kReads));
        for (const QByteArray& document : written[side])
            EXPECT_EQ(document.toStdString(), golden.toStdString());
    }
}

// What a profile's file gets wrong is reported macros first, then
// assignments, whichever of the two the file puts first.
TEST_F(ProfileXml, ProblemsAreReportedMacrosFirst)
{
    // The type is "Shell" with a capital letter, and macro types, unlike mouse button names, have
    // to match in case.
    const QByteArray macros = R"(<macros><macro name="x" guid="g" type="Shell"/></macros>)";
    const QByteArray assignments = R"(<assignments><assignment gamekey="Q1" shiftstate="1"/></assignments>)";
    const QStringList expected = {
        R"(profile 0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0: macro "x" of unknown type "Shell" skipped)",
        R"(profile 0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0: assignment of unknown game key "Q1" skipped)",
    };
    // The same two parts in both orders must give the same list, so the order of the reports
    // cannot follow the order in the file.
    for (const QByteArray& parts : {macros + assignments, assignments + macros}) {
        QStringList problems;
        const auto profiles =
            read(R"(<profiles><profile guid="0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0" name="n">)" + parts + "</profile></profiles>",
                 &problems);
        EXPECT_EQ(profiles.size(), 1u) << parts.toStdString();
        EXPECT_EQ(problems, expected) << parts.toStdString();
    }
}
