/*
 * Checks how the macro factory builds, copies and gives up macros, and who holds the events in
 * them. A macro is begun, given a family and an id, has its parts staged, and is then built and
 * handed over by GetProduct; from there the test holds it and gives it back with Destroy. Events
 * come from a second factory whose live count shows whether staged events moved into the macro or
 * went back. Further tests cover string ids that encode a key binding, and events delivered
 * straight into the macro under construction.
 */
#include "ModelFactories.h"

#include "Model/Shared/CKeyboardModel.h"
#include "Model/Shared/CMacros.h"
#include "Utilities/Guid.h"
#include "Utilities/KeyCodes.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

// Zero is a real key here, so "no key" has to be another value; the single-key test uses -1.
constexpr int kKeyA = 0;
constexpr std::uint16_t kLeftShift = 0x02;
constexpr std::uint16_t kLeftCtrl = 0x01;

class MacroFactoryTest : public ModelTest
{
protected:
    // Runs one construction from start to finish. The parts are staged after the family and the
    // id, and may call BuildProduct themselves; otherwise GetProduct builds the macro on the way
    // out. The caller gets the macro and has to destroy it.
    IQVD_Macro* build(MACRO_FAMILY family, const std::function<void(CMacroFactory&)>& parts = {})
    {
        m_MacroFactory.BeginConstruction();
        m_MacroFactory.SetMacroFamily(family);
        m_MacroFactory.GenerateSID();
        if (parts)
            parts(m_MacroFactory);
        return m_MacroFactory.GetProduct();
    }

    // The number is a delay for ET_DELAY and a scan code for the other types. The event belongs to
    // nobody until it is staged, so a test should pass it on at once.
    IQVD_Event* event(IQVD_Event::EVENT_TYPE type, std::int32_t codeOrDelay)
    {
        m_EventFactory.BeginConstruction();
        m_EventFactory.SetEventType(type);
        if (type == IQVD_Event::ET_DELAY)
            m_EventFactory.SetDelay(static_cast<std::uint32_t>(codeOrDelay));
        else
            m_EventFactory.SetScanCode(codeOrDelay);
        return m_EventFactory.GetProduct();
    }

    void destroy(IQVD_Macro* macro) { m_MacroFactory.Destroy(macro); }
};

// Pairs a family with two type records: the interface that callers cast to, and the concrete class
// the factory must pick.
struct FamilyRow
{
    MACRO_FAMILY family;
    const CDynamicTypeInfo* interfaceRecord;
    const CDynamicTypeInfo* classRecord;
};

const std::vector<FamilyRow> kFamilies = {
    {QVDM_SHELL, &IQVD_MacroShell::IQVD_MacroShell_TYPE, &CMacroShell::CMacroShell_TYPE},
    {QVDM_FUNCTION, &IQVD_MacroFunction::IQVD_MacroFunction_TYPE, &CMacroFunction::CMacroFunction_TYPE},
    {QVDM_SINGLE_KEY, &IQVD_MacroSingleKey::IQVD_MacroSingleKey_TYPE, &CMacroSingleKey::CMacroSingleKey_TYPE},
    {QVDM_MULTI_KEY, &IQVD_MacroMultiKey::IQVD_MacroMultiKey_TYPE, &CMacroMultiKey::CMacroMultiKey_TYPE},
    {QVDM_MULTI_MACRO, &IQVD_MacroMultiMacro::IQVD_MacroMultiMacro_TYPE, &CMacroMultiMacro::CMacroMultiMacro_TYPE},
    {QVDM_TEXTBLOCK, &IQVD_MacroTextBlock::IQVD_MacroTextBlock_TYPE, &CMacroTextBlock::CMacroTextBlock_TYPE},
    {QVDM_JOYSTICK, &IQVD_MacroJoystick::IQVD_MacroJoystick_TYPE, &CMacroJoystick::CMacroJoystick_TYPE},
    {QVDM_MOUSE, &IQVD_MacroMouse::IQVD_MacroMouse_TYPE, &CMacroMouse::CMacroMouse_TYPE},
};

} // namespace

TEST_F(MacroFactoryTest, EachFamilyGetsItsOwnClass)
{
    for (const FamilyRow& row : kFamilies) {
        IQVD_Macro* macro = build(row.family);
        ASSERT_NE(macro, nullptr) << row.family;
        EXPECT_EQ(macro->GetMacroFamily(), row.family);
        EXPECT_EQ(macro->GetRuntimeClass(), row.classRecord);
        // Each macro is held against the interfaces of all families, so a cast to the wrong one
        // must fail as surely as the right one succeeds.
        for (const FamilyRow& other : kFamilies) {
            const bool same = other.family == row.family;
            EXPECT_EQ(macro->GetRuntimeClass()->IsDerivedFrom(other.interfaceRecord), same)
                << row.classRecord->GetName().toStdString() << " vs " << other.interfaceRecord->GetName().toStdString();
        }
        EXPECT_TRUE(IsGuidText(sidOf(macro)));
        destroy(macro);
    }
}

// Families come from profile files: one without a class builds nothing.
TEST_F(MacroFactoryTest, FamilyWithoutAClassBuildsNothing)
{
    for (std::uint32_t family : {0u, 1u, 10u, 0xFFFFFFFFu}) {
        m_MacroFactory.BeginConstruction();
        m_MacroFactory.SetMacroFamily(static_cast<MACRO_FAMILY>(family));
        m_MacroFactory.SetName("x");
        // The error comes at build time; setting the family and the name beforehand gives no sign
        // of it. The next pass can begin again without an abort.
        EXPECT_EQ(m_MacroFactory.BuildProduct(), QVD_E_INVALIDARG) << family;
        EXPECT_EQ(m_MacroFactory.GetProduct(), nullptr) << family;
    }
}

TEST_F(MacroFactoryTest, SingleKeyIsNamedAfterItsKeystroke)
{
    IQVD_Macro* macro = build(QVDM_SINGLE_KEY, [](CMacroFactory& f) {
        f.SetName("ignored");
        f.SetSingleKeyScanCode(kKeyA);
        f.SetSingleKeyModifierBits(kLeftCtrl);
        // Adds to the bits set before instead of replacing them: 0x01 and 0x02 give 0x03.
        f.AddSingleKeyModifier(kLeftShift);
    });
    auto* singleKey = QVD_DynamicCast<IQVD_MacroSingleKey>(macro);
    ASSERT_NE(singleKey, nullptr);
    EXPECT_EQ(singleKey->GetSingleKeyScanCode(), kKeyA);
    EXPECT_EQ(singleKey->GetSingleKeyModifier(), kLeftCtrl | kLeftShift);
    EXPECT_EQ(nameOf(macro), FormatKeystroke(kKeyA, kLeftCtrl | kLeftShift).c_str());
    EXPECT_TRUE(nameOf(macro).endsWith(" + A")) << nameOf(macro).toStdString();

    singleKey->SetName("renamed");
    IQVD_Macro* copy = nullptr;
    // The source now has a name of its own, which shows whether the copy takes the name over or
    // forms it anew.
    ASSERT_EQ(m_MacroFactory.BeginConstructionCopy(macro), QVD_OK);
    copy = m_MacroFactory.GetProduct();
    EXPECT_EQ(nameOf(copy), FormatKeystroke(kKeyA, kLeftCtrl | kLeftShift).c_str()) << "a copy is named after its keystroke";

    // With no key left there is no keystroke to name the macro after, so the name becomes empty.
    singleKey->SetSingleKey(-1, 0);
    EXPECT_EQ(nameOf(macro), "");
    destroy(macro);
    destroy(copy);

    IQVD_Macro* modifiersOnly = build(QVDM_SINGLE_KEY, [](CMacroFactory& f) {
        f.SetName("kept");
        f.SetSingleKeyModifierBits(kLeftShift);
    });
    EXPECT_EQ(nameOf(modifiersOnly), "kept") << "modifier bits without a key are not applied";
    EXPECT_EQ(QVD_DynamicCast<IQVD_MacroSingleKey>(modifiersOnly)->GetSingleKeyModifier(), 0);
    destroy(modifiersOnly);
}

TEST_F(MacroFactoryTest, PartsOfOtherFamiliesAreIgnored)
{
    IQVD_Macro* text = build(QVDM_TEXTBLOCK, [](CMacroFactory& f) {
        // The delay belongs to a text block and is taken; the function does not and leaves no
        // trace.
        f.SetTextBlockDelay(30);
        f.SetFunction(QVDMF_CALCULATOR);
    });
    auto* textBlock = QVD_DynamicCast<IQVD_MacroTextBlock>(text);
    ASSERT_NE(textBlock, nullptr);
    EXPECT_TRUE(textBlock->GetText().is_empty());
    EXPECT_FALSE(textBlock->IsUnicodePlayback());
    EXPECT_EQ(textBlock->GetDelay(), 30u);
    destroy(text);

    IQVD_Macro* shell = build(QVDM_SHELL, [](CMacroFactory& f) {
        f.SetFunction(QVDMF_BROWSER);
        f.SetShellCmd("/usr/bin/true", QString());
    });
    auto* shellMacro = QVD_DynamicCast<IQVD_MacroShell>(shell);
    ASSERT_NE(shellMacro, nullptr);
    EXPECT_EQ(shellMacro->GetShell(), "/usr/bin/true");
    EXPECT_EQ(shellMacro->GetShellDir(), "") << "a NULL folder leaves the folder empty";
    destroy(shell);
}

// A profile file can give a shell or function macro any number of events;
// they are not part of such a macro and go back to the event factory.
TEST_F(MacroFactoryTest, EventsGivenToOtherFamiliesAreDropped)
{
    for (MACRO_FAMILY family : {QVDM_SHELL, QVDM_FUNCTION}) {
        for (int events = 0; events <= 2; ++events) {
            IQVD_Macro* macro = build(family, [&](CMacroFactory& f) {
                for (int i = 0; i < events; ++i)
                    f.AddEvent(event(IQVD_Event::ET_KEYDOWN, i));
            });
            ASSERT_NE(macro, nullptr);
            // Counted while the macro is still alive, so the events went back when it was built
            // and not when it was destroyed.
            EXPECT_EQ(m_EventFactory.GetLiveCount(), 0u) << family << " with " << events << " events";
            destroy(macro);
        }
    }
    m_MacroFactory.BeginConstruction();
    EXPECT_EQ(m_MacroFactory.AddEvent(nullptr), QVD_E_INVALIDARG);
    m_MacroFactory.AbortProduct();
}

TEST_F(MacroFactoryTest, MultiKeyTakesTheStagedEvents)
{
    std::vector<IQVD_Event*> given;
    IQVD_Macro* macro = build(QVDM_MULTI_KEY, [&](CMacroFactory& f) {
        given = {event(IQVD_Event::ET_KEYDOWN, kKeyA), event(IQVD_Event::ET_DELAY, 250), event(IQVD_Event::ET_KEYUP, kKeyA)};
        for (IQVD_Event* e : given)
            f.AddEvent(e);
        // Builds early, inside the staging step, so that what is staged afterwards can be told
        // apart.
        EXPECT_EQ(f.BuildProduct(), QVD_OK);
        EXPECT_EQ(m_EventFactory.GetLiveCount(), 3u) << "the staged events themselves, no copies";
        // Staged once the macro is built: not applied, and gone when the
        // macro is taken.
        f.AddEvent(event(IQVD_Event::ET_KEYDOWN, kKeyA));
    });
    EXPECT_EQ(m_EventFactory.GetLiveCount(), 3u) << "the event staged too late went when the macro was taken";
    auto* multiKey = QVD_DynamicCast<IQVD_MacroMultiKey>(macro);
    ASSERT_NE(multiKey, nullptr);
    IQVD_EventSequence* events = multiKey->GetEventSequence();
    ASSERT_EQ(events->GetCount(), 3);
    // Compares pointers, which proves both the order and that the macro holds the very events it
    // was given.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(events->GetByNo(i), given[static_cast<std::size_t>(i)]);
    EXPECT_TRUE(events->IsDelay(1));
    // The next macro starts with nothing staged.
    IQVD_Macro* next = build(QVDM_MULTI_KEY, [&](CMacroFactory& f) { f.AddEvent(event(IQVD_Event::ET_DELAY, 5)); });
    ASSERT_EQ(QVD_DynamicCast<IQVD_MacroMultiKey>(next)->GetEventSequence()->GetCount(), 1);
    EXPECT_EQ(events->GetCount(), 3);
    destroy(next);
    // Built and then abandoned, a macro returns the events it took.
    m_MacroFactory.BeginConstruction();
    m_MacroFactory.SetMacroFamily(QVDM_MULTI_KEY);
    m_MacroFactory.AddEvent(event(IQVD_Event::ET_KEYUP, kKeyA));
    EXPECT_EQ(m_MacroFactory.BuildProduct(), QVD_OK);
    m_MacroFactory.AbortProduct();
    // The three left are those of the first macro. The event of the abandoned one went back with
    // it, as did the one in the macro destroyed before.
    EXPECT_EQ(m_EventFactory.GetLiveCount(), 3u);
    // The macro refuses a null event with QVD_E_FAIL, whereas the factory answers
    // QVD_E_INVALIDARG.
    EXPECT_EQ(multiKey->AddEvent(nullptr), QVD_E_FAIL);
    EXPECT_EQ(events->GetCount(), 3);

    // Copied, the copy keeps its events when the source goes.
    ASSERT_EQ(m_MacroFactory.BeginConstructionCopy(macro), QVD_OK);
    IQVD_Macro* copy = m_MacroFactory.GetProduct();
    EXPECT_EQ(sidOf(copy), sidOf(macro)) << "a copy keeps the string id";
    EXPECT_EQ(copy->GetID(), macro->GetID());
    // The source goes first, and its events with it. Had the copy merely shared them, the reads
    // below would touch destroyed events.
    destroy(macro);
    const IQVD_EventSequence* copied = QVD_DynamicCast<IQVD_MacroMultiKey>(copy)->GetEventSequence();
    ASSERT_EQ(copied->GetCount(), 3);
    EXPECT_EQ(copied->GetByNo(0)->GetScanCode(), kKeyA);
    EXPECT_EQ(copied->GetByNo(1)->GetDelay(), 250u);
    EXPECT_TRUE(copied->GetByNo(2)->IsKeyUp());

    // SetEventSequence stages a copy; the caller keeps its own.
    IQVD_Macro* fromSequence = build(QVDM_MULTI_KEY, [&](CMacroFactory& f) { f.SetEventSequence(*copied); });
    // The count of the original is checked as well, because staging the events themselves would
    // have emptied it.
    EXPECT_EQ(QVD_DynamicCast<IQVD_MacroMultiKey>(fromSequence)->GetEventSequence()->GetCount(), 3);
    EXPECT_EQ(copied->GetCount(), 3);
    destroy(copy);
    destroy(fromSequence);
}

TEST_F(MacroFactoryTest, CopiesCarryEveryFamilysData)
{
    // Single-key and multi-key macros are missing from this list because tests above cover their
    // copies; a single-key copy would not keep the name "Named" either.
    std::vector<IQVD_Macro*> sources = {
        build(QVDM_SHELL, [](CMacroFactory& f) { f.SetShellCmd("run.sh", "/opt/game"); }),
        build(QVDM_FUNCTION, [](CMacroFactory& f) { f.SetFunction(QVDMF_SHIFT_M2); }),
        build(QVDM_MULTI_MACRO, [](CMacroFactory& f) {
            f.AddMacroGuid("11111111-2222-3333-4444-555555555555");
            f.AddMacroGuid("AAAAAAAA-2222-3333-4444-555555555555");
        }),
        build(QVDM_TEXTBLOCK, [](CMacroFactory& f) {
            f.SetTextBlock("gg wp", true);
            f.SetTextBlockDelay(50);
        }),
        build(QVDM_JOYSTICK),
        build(QVDM_MOUSE),
    };
    for (IQVD_Macro* source : sources) {
        source->SetName("Named");
        source->SetDescription("described");
        ASSERT_EQ(m_MacroFactory.BeginConstructionCopy(source), QVD_OK);
        // BeginConstructionCopy leaves a finished macro behind, so a further build has nothing to
        // do and answers 1 instead of QVD_OK.
        EXPECT_EQ(m_MacroFactory.BuildProduct(), 1u) << "already built";
        IQVD_Macro* copy = m_MacroFactory.GetProduct();
        ASSERT_NE(copy, source);
        EXPECT_EQ(copy->GetMacroFamily(), source->GetMacroFamily());
        EXPECT_EQ(copy->GetRuntimeClass(), source->GetRuntimeClass());
        EXPECT_EQ(nameOf(copy), "Named");
        IQVD_String description;
        copy->GetDescription(description);
        EXPECT_EQ(description.c_str(), "described");
        // Casts choose the block that fits the copy; a joystick or mouse macro enters none of them
        // and is checked by the common part alone.
        if (auto* shell = QVD_DynamicCast<IQVD_MacroShell>(copy)) {
            EXPECT_EQ(shell->GetShell(), "run.sh");
            EXPECT_EQ(shell->GetShellDir(), "/opt/game");
        }
        if (auto* function = QVD_DynamicCast<IQVD_MacroFunction>(copy)) {
            EXPECT_EQ(function->GetFunction(), QVDMF_SHIFT_M2);
        }
        if (auto* multiMacro = QVD_DynamicCast<IQVD_MacroMultiMacro>(copy)) {
            ASSERT_EQ(multiMacro->GetMacroSequence()->GetCount(), 2);
            // The second entry is read, so the order of the sequence is checked along with its
            // content.
            EXPECT_EQ(multiMacro->GetMacroSequence()->GetAt(1).c_str(), "AAAAAAAA-2222-3333-4444-555555555555");
        }
        if (auto* textBlock = QVD_DynamicCast<IQVD_MacroTextBlock>(copy)) {
            EXPECT_EQ(textBlock->GetText().c_str(), "gg wp");
            EXPECT_EQ(textBlock->GetDelay(), 50u);
            EXPECT_TRUE(textBlock->IsUnicodePlayback());
        }
        destroy(copy);
        destroy(source);
    }
    EXPECT_EQ(m_MacroFactory.BeginConstructionCopy(nullptr), QVD_E_INVALIDARG);
}

// A shell macro that claims to be a function macro: the function macro made
// for the copy cannot take its data.
class MislabelledMacro : public CMacroShell
{
public:
    MACRO_FAMILY GetMacroFamily() const override { return QVDM_FUNCTION; }
};

TEST_F(MacroFactoryTest, FailedCopyGivesTheCopysResultAndLeavesNothingBehind)
{
    MislabelledMacro source;
    // Taken before the attempt, so the test compares against a baseline and need not assume that
    // nothing is alive.
    const std::uint32_t live = m_MacroFactory.GetLiveCount();
    EXPECT_EQ(m_MacroFactory.BeginConstructionCopy(&source), QVD_E_INVALIDARG);
    EXPECT_EQ(m_MacroFactory.GetLiveCount(), live) << "the half-made copy was destroyed";
    IQVD_Macro* next = build(QVDM_SHELL);
    EXPECT_NE(next, nullptr) << "the factory is ready for the next macro";
    destroy(next);
}

TEST_F(MacroFactoryTest, BoundStringIdsEncodeKeyShiftStateAndFamily)
{
    CKeyboardModelZephyr gameboard;
    gameboard.Initialize();
    IQVD_Macro* bound = build(QVDM_SINGLE_KEY, [&](CMacroFactory& f) {
        // Position 4 is the key P5, whose code is also 4.
        f.GenerateBoundSID(gameboard.GetGameKeyByNo(4), GAMEKEYSHIFTSTATE_M2, QVDAF_LHC);
    });
    GUID guid;
    ASSERT_TRUE(T2Guid(sidOf(bound), guid));
    // The binding sits in three fields: Data2 holds the key code, the first byte of Data4 the
    // shift state and the second the family. Code 4, M2 = 1 and QVDAF_LHC = 2 therefore give the
    // groups "0004" and "0102" in the text below.
    EXPECT_EQ(guid.Data2, 4);
    EXPECT_EQ(guid.Data4[0], 1);
    EXPECT_EQ(guid.Data4[1], 2);
    EXPECT_EQ(sidOf(bound), "DCF50AE2-0004-4381-0102-4F0F5A9E9803");
    EXPECT_TRUE(bound->IsBoundSID());
    destroy(bound);

    // Holds a string id and what the macro must read from it. A code of -1 means that the fields
    // are not checked.
    struct Row
    {
        QString sid;
        bool bound;
        std::int32_t code;
        std::int32_t shift;
        std::int32_t family;
    };
    // The fields are hexadecimal, so 001C is 28. An id counts as bound by its fixed parts alone,
    // whatever the case of its letters: the third row is bound although its shift state 0xBC is
    // not assignable. Unbound ids still yield their fields as long as the text is a GUID; other
    // text yields zeros.
    const std::vector<Row> rows = {
        {"DCF50AE2-001C-4381-0202-4F0F5A9E9803", true, 28, 2, 2},   // P29, M3, gameboard
        {"dcf50ae2-001e-4381-0401-4f0f5a9e9803", true, 30, 4, 1},   // PLUA, scripting, keyboard
        {"DCF50AE2-3712-4381-BC0D-4F0F5A9E9803", true, 0x3712, 0xBC, 0x0D},
        {"DCF50AE2-0004-4382-0102-4F0F5A9E9803", false, 4, 1, 2},   // another Data3
        {"DCF50AE3-0004-4381-0102-4F0F5A9E9803", false, 4, 1, 2},   // another Data1
        {"DCF50AE2-0004-4381-0102-4F0F5A9E9804", false, 4, 1, 2},   // another Data4[7]
        {IQVD_MacroFactory::GenerateGUID(), false, -1, -1, -1},
        {"not a guid", false, 0, 0, 0},
        {"", false, 0, 0, 0},
    };
    IQVD_Macro* macro = build(QVDM_FUNCTION);
    for (const Row& row : rows) {
        macro->SetSID(row.sid);
        EXPECT_EQ(macro->IsBoundSID(), row.bound) << row.sid.toStdString();
        // A freshly generated id has no predictable fields, so only its being unbound can be
        // checked.
        if (row.code < 0)
            continue;
        EXPECT_EQ(macro->GetBoundSIDScanCode(), row.code) << row.sid.toStdString();
        EXPECT_EQ(macro->GetBoundSIDShiftState(), row.shift) << row.sid.toStdString();
        EXPECT_EQ(macro->GetBoundSIDAssignmentFamily(), row.family) << row.sid.toStdString();
    }
    destroy(macro);
}

// The mismatch is caught by an assertion that ends the process and not by a result code, so a
// caller has to compare families before copying. EXPECT_DEATH runs the block in a child process
// and matches the message it leaves.
TEST(MacroDeathTest, CopyingAnotherFamilyIsAProgrammingError)
{
    EXPECT_DEATH(
        {
            CMacroShell shell;
            CMacroFunction function;
            shell.CopyFrom(static_cast<const IQVD_Macro&>(function));
        },
        assertionPattern("QVDM_SHELL == rRecipe.GetMacroFamily()"));
}

// While a profile is read, events go straight into the macro under
// construction; events that a file describes badly never arrive there.
TEST_F(MacroFactoryTest, EventFactoryDeliversIntoTheMacroUnderConstruction)
{
    m_EventFactory.BeginConstruction();
    m_EventFactory.SetEventType(IQVD_Event::ET_KEYDOWN);
    m_EventFactory.SetScanCode(kKeyA);
    // The failed delivery is followed by an abort, which drops the event before the next
    // construction begins.
    EXPECT_EQ(m_EventFactory.DeliverProduct(), QVD_E_FAIL) << "nothing to deliver to yet";
    m_EventFactory.AbortProduct();

    IQVD_Macro* macro = build(QVDM_MULTI_KEY, [&](CMacroFactory& f) {
        // From here on a delivered event goes to the macro being built, without a call to
        // AddEvent.
        f.ConnectEventFactory(m_EventFactory);
        m_EventFactory.BeginConstruction();
        m_EventFactory.SetEventType(IQVD_Event::ET_KEYDOWN);
        m_EventFactory.SetScanCode(kKeyA);
        EXPECT_EQ(m_EventFactory.DeliverProduct(), QVD_OK);

        m_EventFactory.BeginConstruction();
        // An event type outside the enumeration is accepted when set and refused only on delivery.
        m_EventFactory.SetEventType(static_cast<IQVD_Event::EVENT_TYPE>(0));
        m_EventFactory.SetScanCode(kKeyA);
        EXPECT_EQ(m_EventFactory.DeliverProduct(), QVD_E_INVALIDARG) << "event type 0";

        m_EventFactory.BeginConstruction();
        m_EventFactory.SetEventType(IQVD_Event::ET_MOUSEDOWN);
        // The unknown kind is refused at once, and the delivery then fails too because the mouse
        // event has no valid kind.
        EXPECT_EQ(m_EventFactory.SetMouseEvent(77), QVD_E_INVALIDARG);
        EXPECT_EQ(m_EventFactory.DeliverProduct(), QVD_E_INVALIDARG) << "unknown mouse kind";
        // A refused delivery also ends the construction, so the reader of a profile can begin the
        // next event without an abort.
        EXPECT_FALSE(m_EventFactory.IsConstructing());
    });
    // The connection outlasts the macro's construction, so it is cut here and later events have no
    // target.
    m_EventFactory.SetDelivery(nullptr);
    auto* multiKey = QVD_DynamicCast<IQVD_MacroMultiKey>(macro);
    ASSERT_NE(multiKey, nullptr);
    // Of the three events begun, only the well-formed one arrived.
    ASSERT_EQ(multiKey->GetEventSequence()->GetCount(), 1);
    EXPECT_EQ(multiKey->GetEventSequence()->GetByNo(0)->GetScanCode(), kKeyA);
    destroy(macro);
}
