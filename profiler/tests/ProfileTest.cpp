/*
 * Exercises profiles together with the macros, events and assignments they hold, all created
 * through the factories. Assignments refer to macros by id text, so many checks follow a key to
 * its assignment and on to the macro. The tests also pin down ownership: a macro given to a
 * profile belongs to it, while one never added, or replaced, is the caller's to destroy. Bound
 * macros, whose ids are derived from key, shift state and family, live and die with their
 * assignments. Profiles registered in m_Profiles are destroyed after each test.
 */
#include "ModelFactories.h"

#include "Model/Interface/CMacroIterator.h"
#include "Model/Interface/CQVD_NotificationDispatcher.h"
#include "Model/Interface/NotificationIds.h"
#include "Model/Shared/CKeyboardModel.h"
#include "Model/Shared/CMacros.h"
#include "Model/Shared/CProfile.h"
#include "Utilities/Guid.h"
#include "Utilities/KeyCodes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

namespace {

class ProfileTest : public ModelTest
{
protected:
    void SetUp() override
    {
        // Both models are initialized before a test asks them for keys.
        m_Keyboard.Initialize();
        m_Gameboard.Initialize();
    }

    void TearDown() override
    {
        for (IQVD_Profile* profile : m_Profiles)
            m_ProfileFactory.Destroy(profile);
        // The services are static and so outlive the test that installed them; without this reset
        // the next test would still format names with them.
        CProfile::SetServices({});
        ModelTest::TearDown();
    }

    // The result is registered for destruction, so a test must not destroy it without also taking
    // it out of m_Profiles.
    IQVD_Profile* newProfile(const QString& name = "Profile")
    {
        m_ProfileFactory.BeginConstruction();
        m_ProfileFactory.GenerateSID();
        m_ProfileFactory.SetName(name);
        IQVD_Profile* profile = m_ProfileFactory.GetProduct();
        m_Profiles.push_back(profile);
        return profile;
    }

    // The macro belongs to no profile yet. Give it to one, or destroy it through the factory.
    IQVD_Macro* newMacro(MACRO_FAMILY family, const QString& name)
    {
        m_MacroFactory.BeginConstruction();
        m_MacroFactory.SetMacroFamily(family);
        m_MacroFactory.GenerateSID();
        m_MacroFactory.SetName(name);
        return m_MacroFactory.GetProduct();
    }

    // Gives a macro to the profile and returns it.
    IQVD_Macro* addMacro(IQVD_Profile* profile, MACRO_FAMILY family, const QString& name)
    {
        IQVD_Macro* macro = newMacro(family, name);
        profile->AddMacro(macro);
        return macro;
    }

    // Keys are counted from zero: 0 to 17 on the keyboard, 0 to 28 on the gameboard. They belong
    // to the models and must not be destroyed here.
    IQVD_GameKey* keyboardKey(int n) { return m_Keyboard.GetGameKeyByNo(n); }
    IQVD_GameKey* gameboardKey(int n) { return m_Gameboard.GetGameKeyByNo(n); }

    CKeyboardModel m_Keyboard;
    CKeyboardModelZephyr m_Gameboard;
    std::vector<IQVD_Profile*> m_Profiles;
};

// Every event, macro and assignment object a profile holds.
std::set<const void*> partsOf(IQVD_Profile* profile)
{
    // Collects addresses rather than values, so two profiles that share an object have an address
    // in common even when their contents are equal.
    std::set<const void*> parts;
    for (int n = 0; n < profile->GetMacroCount(); ++n) {
        IQVD_Macro* macro = profile->GetMacroByNo(n);
        parts.insert(macro);
        // The cast gives null for the other families, which contribute only the macro itself.
        if (auto* multiKey = QVD_DynamicCast<IQVD_MacroMultiKey>(macro))
            for (IQVD_Event* event : *multiKey->GetEventSequence())
                parts.insert(event);
    }
    for (int n = 0; n < profile->GetAssignmentCount(); ++n)
        parts.insert(profile->GetAssignmentByNo(n));
    return parts;
}

} // namespace

// Reads like the profile reader does: the three factories deliver into the
// profile under construction.
TEST_F(ProfileTest, BuiltThroughTheFactoriesCopiedDeepAndDestroyed)
{
    ASSERT_EQ(m_ProfileFactory.BeginConstruction(), QVD_OK);
    m_ProfileFactory.SetSID("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
    m_ProfileFactory.SetName("Raid night");
    m_ProfileFactory.SetDescription("all families");
    m_ProfileFactory.SetTarget("/usr/games/raid");
    m_ProfileFactory.SetTargetPrompt(TARGETPROMPT_LCD);
    m_ProfileFactory.SetProcessLocked(true);
    m_ProfileFactory.SetScript("function OnEvent(event, arg) end");
    m_ProfileFactory.SetRevision("3.01");
    m_ProfileFactory.SetBacklightColor({GAMEKEYSHIFTSTATE_M2, 10, 20, 30});
    // Connecting makes DeliverProduct() hand each finished part to the factory above it: events to
    // the macro, macros and assignments to the profile. This must come before the first delivery.
    m_ProfileFactory.ConnectMacroFactory(m_MacroFactory);
    m_MacroFactory.ConnectEventFactory(m_EventFactory);
    m_ProfileFactory.ConnectAssignmentFactory(m_AssignmentFactory);

    struct MacroRow
    {
        MACRO_FAMILY family;
        const char* sid;
    };
    // The order matters. Assignment n below refers to row n, and row 0 is also the macro that the
    // multi-macro points to and that the checks look up.
    const std::vector<MacroRow> macros = {
        {QVDM_MULTI_KEY, "00000000-0000-0000-0000-000000000005"},
        {QVDM_SINGLE_KEY, "00000000-0000-0000-0000-000000000004"},
        {QVDM_TEXTBLOCK, "00000000-0000-0000-0000-000000000007"},
        {QVDM_MOUSE, "00000000-0000-0000-0000-000000000009"},
        {QVDM_JOYSTICK, "00000000-0000-0000-0000-000000000008"},
        {QVDM_SHELL, "00000000-0000-0000-0000-000000000002"},
        {QVDM_FUNCTION, "00000000-0000-0000-0000-000000000003"},
        {QVDM_MULTI_MACRO, "00000000-0000-0000-0000-000000000006"},
    };
    for (const MacroRow& row : macros) {
        m_MacroFactory.BeginConstruction();
        // Name and id are set before the family here, while newMacro() sets the family first. The
        // factory has to accept both orders.
        m_MacroFactory.SetName(QString("macro %1").arg(row.family));
        m_MacroFactory.SetSID(row.sid);
        m_MacroFactory.SetMacroFamily(row.family);
        switch (row.family) {
        case QVDM_MULTI_KEY:
            // The number is a delay or a scan code depending on the type, and the wheel event
            // ignores it. The sequence is key down, delay of 30, key up, mouse move.
            for (auto [type, code] : {std::pair{IQVD_Event::ET_KEYDOWN, 49}, {IQVD_Event::ET_DELAY, 30},
                                      {IQVD_Event::ET_KEYUP, 49}, {IQVD_Event::ET_MOUSEWHEEL, 0}}) {
                m_EventFactory.BeginConstruction();
                m_EventFactory.SetEventType(type);
                if (type == IQVD_Event::ET_DELAY)
                    m_EventFactory.SetDelay(code);
                else if (type == IQVD_Event::ET_MOUSEWHEEL)
                    m_EventFactory.SetMousePos({5, 6}); // a move without a kind
                else
                    m_EventFactory.SetScanCode(code);
                // Each event must be delivered before the next BeginConstruction(), and all of
                // them before their macro is.
                EXPECT_EQ(m_EventFactory.DeliverProduct(), QVD_OK);
            }
            break;
        case QVDM_SINGLE_KEY:
            m_MacroFactory.SetSingleKeyScanCode(0);
            m_MacroFactory.AddSingleKeyModifier(0x02);
            break;
        case QVDM_TEXTBLOCK: m_MacroFactory.SetTextBlock("glhf", true); break;
        case QVDM_SHELL: m_MacroFactory.SetShellCmd("https://example.org", "/tmp"); break;
        case QVDM_FUNCTION: m_MacroFactory.SetFunction(QVDMF_RUN_SCRIPT); break;
        // The reference is the id text of row 0, not a pointer.
        case QVDM_MULTI_MACRO: m_MacroFactory.AddMacroGuid(macros[0].sid); break;
        default: break;
        }
        EXPECT_EQ(m_MacroFactory.DeliverProduct(), QVD_OK) << row.family;
    }
    // Even numbers go to keyboard keys 0, 2, 4 and 6, odd ones to gameboard keys 21, 23, 25 and
    // 27. The shift state cycles through three values. So n = 1 puts the single-key macro of row 1
    // on gameboard key 21 in state M2, which is looked up below.
    for (int n = 0; n < 8; ++n) {
        const bool onGameboard = n % 2 == 1;
        m_AssignmentFactory.BeginConstruction();
        m_AssignmentFactory.SetGameKey(onGameboard ? gameboardKey(20 + n) : keyboardKey(n));
        m_AssignmentFactory.SetShiftState(static_cast<GAMEKEY_SHIFTSTATE>(n % 3));
        m_AssignmentFactory.SetMacroGuid(macros[static_cast<std::size_t>(n)].sid);
        m_AssignmentFactory.SetPlayMode(n == 0 ? QVDAPM_REPEAT : QVDAPM_ONESHOT);
        m_AssignmentFactory.SetFamily(onGameboard ? QVDAF_LHC : QVDAF_KEYBOARD);
        EXPECT_EQ(m_AssignmentFactory.DeliverProduct(), QVD_OK);
    }
    IQVD_Profile* original = m_ProfileFactory.GetProduct();
    // GetProduct() ends the construction and passes the profile to the test, which has to register
    // it itself.
    m_Profiles.push_back(original);

    ASSERT_EQ(m_ProfileFactory.BeginConstructionCopy(original), QVD_OK);
    IQVD_Profile* copy = m_ProfileFactory.GetProduct();
    m_Profiles.push_back(copy);

    // Both profiles go through the same checks, so whatever the copy lost shows under its own
    // trace. The copy keeps the id as well.
    for (IQVD_Profile* profile : {original, copy}) {
        SCOPED_TRACE(profile == original ? "original" : "copy");
        IQVD_String text;
        profile->GetGUID(text);
        EXPECT_EQ(text.c_str(), "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
        EXPECT_EQ(nameOf(profile), "Raid night");
        profile->GetDescription(text);
        EXPECT_EQ(text.c_str(), "all families");
        profile->GetTarget(text);
        EXPECT_EQ(text.c_str(), "/usr/games/raid");
        EXPECT_EQ(profile->GetTargetPrompt(), TARGETPROMPT_LCD);
        EXPECT_TRUE(profile->GetProcessLocked());
        EXPECT_STREQ(profile->GetScriptContent(), "function OnEvent(event, arg) end");
        int major = 0, minor = 0;
        EXPECT_EQ(profile->GetRevision(major, minor), QVD_OK);
        EXPECT_EQ(major, 3);
        // Minor is a number, so "01" reads as 1.
        EXPECT_EQ(minor, 1);
        const QVD_BACKLIGHT_COLOR m2 = profile->GetBackLightColor(GAMEKEYSHIFTSTATE_M2);
        EXPECT_EQ(m2.red, 10);
        EXPECT_EQ(m2.blue, 30);
        // M3 was never set and therefore still has the default of 255.
        EXPECT_EQ(profile->GetBackLightColor(GAMEKEYSHIFTSTATE_M3).green, 255);

        ASSERT_EQ(profile->GetMacroCount(), 8);
        std::set<std::uint32_t> families;
        for (int n = 0; n < 8; ++n)
            families.insert(profile->GetMacroByNo(n)->GetMacroFamily());
        // Eight different families among eight macros means that none was lost or turned into
        // another.
        EXPECT_EQ(families.size(), 8u);
        auto* multiKey = QVD_DynamicCast<IQVD_MacroMultiKey>(profile->GetMacroBySID(IQVD_String(QString(macros[0].sid))));
        ASSERT_NE(multiKey, nullptr);
        ASSERT_EQ(multiKey->GetEventSequence()->GetCount(), 4);
        EXPECT_EQ(multiKey->GetEventSequence()->GetByNo(1)->GetDelay(), 30u);
        EXPECT_EQ(multiKey->GetEventSequence()->GetByNo(3)->GetMouseEvent(), 0u) << "a move without a kind copies";

        EXPECT_EQ(profile->GetAssignmentCount(), 8);
        IQVD_Macro* onP1 = profile->GetMacroOnGameKey(keyboardKey(0), GAMEKEYSHIFTSTATE_M1, QVDAF_KEYBOARD);
        // The multi-key macro was looked up in this same profile. In the copy this shows that the
        // key leads to the copy's own macro and not to the original's.
        EXPECT_EQ(onP1, multiKey);
        EXPECT_EQ(profile->GetAssignment(keyboardKey(0), GAMEKEYSHIFTSTATE_M1, QVDAF_KEYBOARD)->GetPlayMode(),
                  QVDAPM_REPEAT);
        IQVD_Macro* onP22 = profile->GetMacroOnGameKey(gameboardKey(21), GAMEKEYSHIFTSTATE_M2, QVDAF_LHC);
        ASSERT_NE(onP22, nullptr);
        EXPECT_EQ(onP22->GetMacroFamily(), QVDM_SINGLE_KEY);
        // Delivery alternated between the two families, yet the four keyboard assignments take
        // places 0 to 3, so place 4 is the first gameboard one.
        EXPECT_EQ(profile->GetAssignmentByNo(4)->GetFamily(), QVDAF_LHC) << "keyboard assignments first";
    }

    std::set<const void*> shared;
    const std::set<const void*> originalParts = partsOf(original), copyParts = partsOf(copy);
    // Eight macros, four events and eight assignments make 20 separate objects. A smaller set
    // would mean that one object is used twice within the profile.
    EXPECT_EQ(originalParts.size(), 8u + 4u + 8u);
    std::set_intersection(originalParts.begin(), originalParts.end(), copyParts.begin(), copyParts.end(),
                          std::inserter(shared, shared.begin()));
    EXPECT_TRUE(shared.empty()) << "the copy shares " << shared.size() << " objects";

    m_ProfileFactory.Destroy(original);
    // The original is the first entry. Leaving it there would destroy it a second time in
    // TearDown.
    m_Profiles.erase(m_Profiles.begin());
    // With the original gone, the live counts must be those of the copy alone. A higher count
    // means a leaked part, a lower one means the copy lost something that was the original's.
    EXPECT_EQ(m_MacroFactory.GetLiveCount(), 8u);
    EXPECT_EQ(m_EventFactory.GetLiveCount(), 4u);
    EXPECT_EQ(m_AssignmentFactory.GetLiveCount(), 8u);
    EXPECT_EQ(copy->GetMacroOnGameKey(keyboardKey(0), GAMEKEYSHIFTSTATE_M1, QVDAF_KEYBOARD)->GetMacroFamily(),
              QVDM_MULTI_KEY);

    // Nothing under construction: what is delivered goes back to its factory.
    m_MacroFactory.BeginConstruction();
    m_MacroFactory.SetMacroFamily(QVDM_MOUSE);
    // GetProduct() took the last profile away, so the factories are still connected but have no
    // profile to deliver into.
    EXPECT_EQ(m_MacroFactory.DeliverProduct(), QVD_E_FAIL);
    m_AssignmentFactory.BeginConstruction();
    m_AssignmentFactory.SetFamily(QVDAF_LHC);
    EXPECT_EQ(m_AssignmentFactory.DeliverProduct(), QVD_E_FAIL);
    EXPECT_EQ(m_ProfileFactory.BeginConstructionCopy(nullptr), QVD_E_INVALIDARG);
    EXPECT_EQ(m_ProfileFactory.BuildProduct(), QVD_E_NOTIMPL);
    EXPECT_EQ(m_ProfileFactory.DeliverProduct(), QVD_E_FAIL);
}

TEST_F(ProfileTest, ResetGivesEveryKeyItsBoundSingleKeyMacro)
{
    IQVD_Profile* profile = newProfile();
    IQVD_Macro* text = addMacro(profile, QVDM_TEXTBLOCK, "text");
    // Both assignments use shift states other than M1. The reset has to clear them, while the text
    // macro they point to stays.
    profile->SetAssignment(keyboardKey(3), GAMEKEYSHIFTSTATE_M2, text, QVDAF_KEYBOARD);
    profile->SetAssignment(gameboardKey(3), GAMEKEYSHIFTSTATE_M3, text, QVDAF_LHC);

    // Runs the same checks for both families; the defaults give the scan code expected on each
    // key.
    struct FamilyRow
    {
        ASSIGNMENT_FAMILY family;
        const CKeyboardModel* model;
        const IQVD_Assignments* defaults;
    };
    CKeyboardAssignments keyboardDefaults;
    CLeftHandControllerAssignments gameboardDefaults;
    const std::vector<FamilyRow> rows = {{QVDAF_KEYBOARD, &m_Keyboard, &keyboardDefaults},
                                         {QVDAF_LHC, &m_Gameboard, &gameboardDefaults}};
    // The second round shows that a reset replaces the bound macros of the one before it instead
    // of adding more.
    for (int round = 0; round < 2; ++round) {
        for (const FamilyRow& row : rows)
            ASSERT_EQ(profile->ResetAllGamekeysToDefault(row.family), QVD_OK);
        // One text macro, 18 keyboard and 29 gameboard macros make 48. There are only 47
        // assignments, because the text macro is no longer on any key.
        EXPECT_EQ(profile->GetMacroCount(), 1 + 18 + 29) << "round " << round;
        EXPECT_EQ(profile->GetAssignmentCount(), 18 + 29) << "round " << round;
        for (const FamilyRow& row : rows) {
            for (int n = 0; n < row.model->GetGameKeyCount(); ++n) {
                IQVD_GameKey* key = row.model->GetGameKeyByNo(n);
                SCOPED_TRACE(sidOf(key).toStdString());
                IQVD_Macro* macro = profile->GetMacroOnGameKey(key, GAMEKEYSHIFTSTATE_M1, row.family);
                auto* singleKey = QVD_DynamicCast<IQVD_MacroSingleKey>(macro);
                ASSERT_NE(singleKey, nullptr);
                EXPECT_EQ(sidOf(macro), CMacro::BoundSIDText(n, GAMEKEYSHIFTSTATE_M1, row.family));
                EXPECT_TRUE(macro->IsBoundSID());
                // Despite the method's name this is the key's number within its model. The scan
                // code the key sends is the macro's own and is checked below.
                EXPECT_EQ(macro->GetBoundSIDScanCode(), n);
                EXPECT_EQ(macro->GetBoundSIDAssignmentFamily(), row.family);
                EXPECT_EQ(singleKey->GetSingleKeyScanCode(), row.defaults->GetDefaultAssignment(n));
                EXPECT_EQ(nameOf(macro), FormatKeystroke(row.defaults->GetDefaultAssignment(n), 0).c_str());
                EXPECT_EQ(profile->GetAssignment(key, GAMEKEYSHIFTSTATE_M2, row.family), nullptr);
                EXPECT_EQ(profile->GetAssignment(key, GAMEKEYSHIFTSTATE_M3, row.family), nullptr);
            }
        }
    }
    EXPECT_EQ(profile->GetMacroBySID(IQVD_String(sidOf(text))), text) << "ordinary macros stay";
    // The ids as stored profiles carry them.
    EXPECT_NE(profile->GetMacroBySID(IQVD_String(QString("DCF50AE2-0000-4381-0001-4F0F5A9E9803"))), nullptr);
    // The second group is the key's number in hexadecimal: 0011 is 17, the last keyboard key, and
    // 001C is 28, the last gameboard key. The fourth group is 0001 for the keyboard and 0002 for
    // the gameboard. Stored profiles contain these texts, so the scheme must not change.
    EXPECT_NE(profile->GetMacroBySID(IQVD_String(QString("DCF50AE2-0011-4381-0001-4F0F5A9E9803"))), nullptr);
    EXPECT_NE(profile->GetMacroBySID(IQVD_String(QString("DCF50AE2-001C-4381-0002-4F0F5A9E9803"))), nullptr);
}

TEST_F(ProfileTest, RenamingABoundMacroMovesItsAssignmentsOfBothFamilies)
{
    IQVD_Profile* profile = newProfile();
    // Creates the bound macro and puts it on the key. The gameboard key then gets the same macro,
    // so two assignments in different families carry its id.
    ASSERT_EQ(profile->SetDefaultAssignment(keyboardKey(0), GAMEKEYSHIFTSTATE_M1, QVDAF_KEYBOARD), QVD_OK);
    IQVD_Macro* bound = profile->GetMacroOnGameKey(keyboardKey(0), GAMEKEYSHIFTSTATE_M1, QVDAF_KEYBOARD);
    ASSERT_NE(bound, nullptr);
    ASSERT_EQ(profile->SetAssignment(gameboardKey(6), GAMEKEYSHIFTSTATE_M3, bound, QVDAF_LHC), QVD_OK);
    const QString boundSID = sidOf(bound);

    // A bound macro is destroyed along with its assignment, so one the user has named needs an
    // ordinary id to outlive it. The rename therefore generates a new id and must write it into
    // every assignment that held the old one.
    EXPECT_EQ(profile->RenameMacro(bound, "My F1"), QVD_OK);
    const QString newSID = sidOf(bound);
    EXPECT_NE(newSID, boundSID);
    EXPECT_TRUE(IsGuidText(newSID));
    EXPECT_FALSE(bound->IsBoundSID());
    EXPECT_EQ(nameOf(bound), "My F1");
    EXPECT_EQ(macroSIDOf(profile->GetAssignment(keyboardKey(0), GAMEKEYSHIFTSTATE_M1, QVDAF_KEYBOARD)), newSID);
    EXPECT_EQ(macroSIDOf(profile->GetAssignment(gameboardKey(6), GAMEKEYSHIFTSTATE_M3, QVDAF_LHC)), newSID);
    // No assignment may keep the old id, since it would no longer lead to a macro.
    EXPECT_EQ(profile->GetAssignmentByMacroSID(IQVD_String(boundSID)), nullptr);
    // The macro was changed in place; no renamed copy was added beside it.
    EXPECT_EQ(profile->GetMacroCount(), 1);

    IQVD_Macro* ordinary = addMacro(profile, QVDM_MOUSE, "mouse");
    const QString ordinarySID = sidOf(ordinary);
    EXPECT_EQ(profile->RenameMacro(ordinary, "pointer"), QVD_OK);
    EXPECT_EQ(sidOf(ordinary), ordinarySID) << "an ordinary macro keeps its id";
    EXPECT_EQ(nameOf(ordinary), "pointer");

    // Never added to the profile, so both renaming and removing it are refused, and the test has
    // to destroy it itself at the end.
    IQVD_Macro* stranger = newMacro(QVDM_MOUSE, "not in the profile");
    EXPECT_EQ(profile->RenameMacro(stranger, "x"), QVD_E_INVALIDARG);
    EXPECT_EQ(profile->RenameMacro(ordinary, ""), QVD_E_INVALIDARG);
    EXPECT_EQ(profile->RenameMacro(nullptr, "x"), QVD_E_INVALIDARG);
    EXPECT_EQ(profile->RemoveMacro(stranger), QVD_E_INVALIDARG);
    m_MacroFactory.Destroy(stranger);
}

TEST_F(ProfileTest, AssignedMacrosBelongToTheProfile)
{
    IQVD_Profile* profile = newProfile();
    IQVD_Macro* multiKey = newMacro(QVDM_MULTI_KEY, "combo");
    IQVD_Macro* text = newMacro(QVDM_TEXTBLOCK, "text");
    // New macros start with the numeric id 0, so that id cannot tell whether a macro is already in
    // the profile.
    ASSERT_EQ(multiKey->GetID(), 0u);
    ASSERT_EQ(text->GetID(), 0u);
    // Assigning a macro the profile does not hold yet also adds it, and from then on the profile
    // destroys it.
    EXPECT_EQ(profile->SetAssignment(keyboardKey(0), GAMEKEYSHIFTSTATE_M1, multiKey, QVDAF_KEYBOARD), QVD_OK);
    EXPECT_EQ(profile->SetAssignment(gameboardKey(0), GAMEKEYSHIFTSTATE_M1, text, QVDAF_LHC), QVD_OK);
    EXPECT_EQ(profile->GetMacroCount(), 2) << "two new macros with the same id both belong to the profile";
    // The profile gives out its own numeric ids when it takes the macros in.
    EXPECT_NE(profile->GetMacroByNo(0)->GetID(), profile->GetMacroByNo(1)->GetID());
    // The macro is already in the profile, so assigning it again must not add it twice.
    EXPECT_EQ(profile->SetAssignment(keyboardKey(0), GAMEKEYSHIFTSTATE_M1, multiKey, QVDAF_KEYBOARD), QVD_OK);
    EXPECT_EQ(profile->GetMacroCount(), 2);
    EXPECT_EQ(profile->SetAssignment(nullptr, GAMEKEYSHIFTSTATE_M1, text, QVDAF_LHC), QVD_E_INVALIDARG);

    // The pointer stays valid through the calls below, because assigning to an occupied key
    // updates the existing assignment. The play mode follows the macro: repeat survives the
    // multi-key macro and falls back to one shot with the text macro.
    IQVD_Assignment* onP1 = profile->GetAssignment(keyboardKey(0), GAMEKEYSHIFTSTATE_M1, QVDAF_KEYBOARD);
    onP1->SetPlayMode(QVDAPM_REPEAT);
    profile->SetAssignment(keyboardKey(0), GAMEKEYSHIFTSTATE_M1, multiKey, QVDAF_KEYBOARD);
    EXPECT_EQ(onP1->GetPlayMode(), QVDAPM_REPEAT) << "a multi-key macro keeps the mode";
    profile->SetAssignment(keyboardKey(0), GAMEKEYSHIFTSTATE_M1, text, QVDAF_KEYBOARD);
    EXPECT_EQ(onP1->GetPlayMode(), QVDAPM_ONESHOT);
    EXPECT_EQ(onP1->GetFamily(), QVDAF_KEYBOARD);
    EXPECT_EQ(profile->GetAssignment(gameboardKey(0), GAMEKEYSHIFTSTATE_M1, QVDAF_LHC)->GetFamily(), QVDAF_LHC);

    EXPECT_TRUE(profile->IsMacroAssigned(text));
    // The text macro took its only key. Being ordinary, it stays in the profile without an
    // assignment.
    EXPECT_FALSE(profile->IsMacroAssigned(multiKey));
    EXPECT_EQ(profile->RemoveMacro(text), QVD_OK);
    // The text macro was on keyboard key 0 and gameboard key 0, and an assignment cannot outlast
    // its macro.
    EXPECT_EQ(profile->GetAssignmentCount(), 0) << "the macro's assignments in both families went";
    EXPECT_EQ(profile->GetMacroCount(), 1);

    // Removing an assignment destroys a bound macro with it, not an ordinary one.
    profile->SetDefaultAssignment(keyboardKey(5), GAMEKEYSHIFTSTATE_M1, QVDAF_KEYBOARD);
    profile->SetAssignment(keyboardKey(6), GAMEKEYSHIFTSTATE_M1, multiKey, QVDAF_KEYBOARD);
    // The ordinary multi-key macro and the bound one just made for key 5.
    EXPECT_EQ(profile->GetMacroCount(), 2);
    profile->RemoveAssignment(keyboardKey(5), GAMEKEYSHIFTSTATE_M1, QVDAF_KEYBOARD);
    profile->RemoveAssignment(keyboardKey(6), GAMEKEYSHIFTSTATE_M1, QVDAF_KEYBOARD);
    EXPECT_EQ(profile->GetMacroCount(), 1);
    EXPECT_EQ(profile->GetMacroByNo(0), multiKey);
    // Removing an assignment that is already gone still succeeds.
    EXPECT_EQ(profile->RemoveAssignment(keyboardKey(6), GAMEKEYSHIFTSTATE_M1, QVDAF_KEYBOARD), QVD_OK);

    // Removing a family's assignments drops that family's bound macros only.
    profile->ResetAllGamekeysToDefault(QVDAF_KEYBOARD);
    profile->ResetAllGamekeysToDefault(QVDAF_LHC);
    // Puts the ordinary macro on a gameboard key as well, so the removal below has to tell it from
    // the 29 bound ones.
    profile->SetAssignment(gameboardKey(1), GAMEKEYSHIFTSTATE_M2, multiKey, QVDAF_LHC);
    EXPECT_EQ(profile->RemoveAllAssignments(QVDAF_LHC), QVD_OK);
    // The multi-key macro and the keyboard's 18 bound macros remain of the 48 there were.
    EXPECT_EQ(profile->GetMacroCount(), 1 + 18);
    EXPECT_EQ(profile->GetAssignmentCount(), 18);
    EXPECT_EQ(profile->GetMacroByNo(0), multiKey);
}

TEST_F(ProfileTest, AssignAllScriptPutsTheScriptOnEveryKey)
{
    IQVD_Profile* profile = newProfile();
    // Fills the keys first, so that the call has 18 bound single-key macros to replace.
    profile->ResetAllGamekeysToDefault(QVDAF_KEYBOARD);
    ASSERT_EQ(profile->AssignAllScript(QVDAF_KEYBOARD), QVD_OK);
    // One macro for each of three shift states on 18 keys gives 54. Single-key macros left behind
    // would bring it to 72.
    EXPECT_EQ(profile->GetMacroCount(), 3 * 18) << "the single-key macros were replaced";
    EXPECT_EQ(profile->GetAssignmentCount(), 3 * 18);
    for (GAMEKEY_SHIFTSTATE shift : {GAMEKEYSHIFTSTATE_M1, GAMEKEYSHIFTSTATE_M2, GAMEKEYSHIFTSTATE_M3}) {
        IQVD_Macro* macro = profile->GetMacroOnGameKey(keyboardKey(17), shift, QVDAF_KEYBOARD);
        auto* function = QVD_DynamicCast<IQVD_MacroFunction>(macro);
        ASSERT_NE(function, nullptr) << shift;
        EXPECT_EQ(function->GetFunction(), QVDMF_RUN_SCRIPT);
        EXPECT_EQ(nameOf(macro), CProfile::RunScriptMacroName());
        // The shift state is part of the id, which keeps the three macros of one key apart.
        EXPECT_EQ(sidOf(macro), CMacro::BoundSIDText(17, shift, QVDAF_KEYBOARD));
    }
}

TEST_F(ProfileTest, MacroLookupsAndNames)
{
    IQVD_Profile* profile = newProfile();
    IQVD_Macro* first = addMacro(profile, QVDM_MOUSE, "fire");
    addMacro(profile, QVDM_MOUSE, "fire 1");
    IQVD_String unique;
    // Both "fire" and "fire 1" are taken, so counting goes on to 2. A name nobody uses comes back
    // unchanged, as "Reload" does below.
    EXPECT_EQ(profile->GenerateUniqueMacroName("fire", unique), QVD_OK);
    EXPECT_EQ(unique.c_str(), "fire 2");
    profile->GenerateUniqueMacroName("Reload", unique);
    EXPECT_EQ(unique.c_str(), "Reload");
    // A name of 100 characters is too long and is refused rather than cut.
    EXPECT_EQ(profile->GenerateUniqueMacroName(QString(100, 'x'), unique), QVD_E_INVALIDARG);

    const QString sid = sidOf(first);
    EXPECT_EQ(profile->GetMacroBySID(IQVD_String(sid)), first);
    // Looking a macro up by id or by name is case-sensitive, unlike the step from an assignment to
    // its macro further down.
    EXPECT_EQ(profile->GetMacroBySID(IQVD_String(sid.toLower())), nullptr);
    EXPECT_EQ(profile->GetMacroByName(IQVD_String(QString("Fire"))), nullptr);
    EXPECT_EQ(profile->GetMacroByID(first->GetID()), first);
    // One past the last of the two macros: null, not an error.
    EXPECT_EQ(profile->GetMacroByNo(2), nullptr);
    EXPECT_EQ(profile->AddMacro(nullptr), QVD_E_INVALIDARG);

    // An assignment whose macro id differs in letter case still finds it.
    m_AssignmentFactory.BeginConstruction();
    m_AssignmentFactory.SetGameKey(keyboardKey(2));
    m_AssignmentFactory.SetShiftState(GAMEKEYSHIFTSTATE_M1);
    m_AssignmentFactory.SetMacroGuid(sid.toLower());
    m_AssignmentFactory.SetFamily(QVDAF_KEYBOARD);
    // Adding the assignment directly bypasses SetAssignment(), so the lower-case id is stored as
    // given.
    profile->AddAssignment(m_AssignmentFactory.GetProduct());
    EXPECT_EQ(profile->GetMacroOnGameKey(keyboardKey(2), GAMEKEYSHIFTSTATE_M1, QVDAF_KEYBOARD), first);
    EXPECT_EQ(profile->GetMacroOnGameKey(keyboardKey(2), GAMEKEYSHIFTSTATE_M2, QVDAF_KEYBOARD), nullptr);

    // Replacing by string id keeps the numeric id; the caller destroys the old one.
    IQVD_Macro* replacement = newMacro(QVDM_JOYSTICK, "stick");
    // It needs the id of the macro it replaces, since that is how the old one is found.
    replacement->SetSID(sid);
    const std::uint32_t id = first->GetID();
    // Returns the macro that was taken out. It no longer belongs to the profile and would leak if
    // the result were dropped.
    EXPECT_EQ(profile->ReplaceMacroBySID(replacement), first);
    m_MacroFactory.Destroy(first);
    EXPECT_EQ(replacement->GetID(), id);
    EXPECT_EQ(profile->GetMacroByID(id), replacement);
    IQVD_Macro* another = newMacro(QVDM_JOYSTICK, "another");
    // Found by the numeric id, which passes on to the new macro just as it did in the replacement
    // before.
    EXPECT_EQ(profile->ReplaceMacroByID(id, another), replacement);
    m_MacroFactory.Destroy(replacement);
    EXPECT_EQ(profile->GetMacroByID(id), another);
    // Both replacements swapped a macro in place, so "another" and "fire 1" are all there is.
    EXPECT_EQ(profile->GetMacroCount(), 2);

    profile->GetMacroContainer()->Sort();
    EXPECT_EQ(nameOf(profile->GetMacroByNo(0)), "another");
    EXPECT_EQ(nameOf(profile->GetMacroByNo(1)), "fire 1");
    // A null macro compares as not less, so the comparison does not read through it.
    EXPECT_FALSE(MacroCompareLessThan(nullptr, another));
}

TEST_F(ProfileTest, ScriptRevisionColoursAndNames)
{
    IQVD_Profile* profile = newProfile("Racing");
    // A profile without a script gives an empty string, never null, so callers can use the result
    // directly.
    EXPECT_STREQ(profile->GetScriptContent(), "");
    EXPECT_EQ(profile->GetScriptLength(), 0u);
    profile->SetScriptContent("-- \xC3\xA9t\xC3\xA9");
    // Three bytes for "-- ", two for each accented letter and one for the t make 8, although there
    // are only six characters.
    EXPECT_EQ(profile->GetScriptLength(), 8u) << "bytes, not characters";
    // Null clears the script.
    profile->SetScriptContent(nullptr);
    EXPECT_EQ(profile->GetScriptLength(), 0u);

    struct RevisionRow
    {
        QString text;
        std::uint32_t result;
        int major, minor;
    };
    // "3.01" fills both numbers and "7" only the major one. "beta" fills neither and still
    // succeeds, so success alone does not mean that a number was read. The text of 100 digits
    // fails.
    for (const RevisionRow& row : {RevisionRow{"3.01", QVD_OK, 3, 1}, RevisionRow{"7", QVD_OK, 7, -1},
                                   RevisionRow{"beta", QVD_OK, -1, -1}, RevisionRow{QString(100, '9'), QVD_E_FAIL, -1, -1}}) {
        profile->SetRevision(row.text);
        // Starting at -1 makes a number the call did not fill visible.
        int major = -1, minor = -1;
        EXPECT_EQ(profile->GetRevision(major, minor), row.result) << row.text.toStdString();
        EXPECT_EQ(major, row.major) << row.text.toStdString();
        EXPECT_EQ(minor, row.minor) << row.text.toStdString();
    }

    EXPECT_EQ(profile->SetBackLightColor({GAMEKEYSHIFTSTATE_M3, 1, 2, 3}), QVD_OK);
    // Only the M states have a colour; any other state is refused.
    EXPECT_EQ(profile->SetBackLightColor({GAMEKEYSHIFTSTATE_SCRIPTING, 1, 2, 3}), QVD_E_INVALIDARG);
    EXPECT_EQ(profile->GetBackLightColor(GAMEKEYSHIFTSTATE_M3).blue, 3);
    EXPECT_EQ(profile->GetBackLightColor(GAMEKEYSHIFTSTATE_M1).red, 255);

    IQVD_String text;
    EXPECT_EQ(profile->GetAuthor(text), QVD_E_NOTIMPL);
    profile->GetFormattedName(text);
    EXPECT_EQ(text.c_str(), "Racing");
    int device = 0;
    // The address only serves as a handle: the services below receive it but do not read from it.
    profile->SetProfilesToGoDeviceHandle(&device);
    EXPECT_TRUE(profile->IsProfileToGo());
    // The second function gives the device's stored name, the third its product name. An empty
    // stored name makes the formatted name fall back to the product; below, the stored name wins.
    CProfile::SetServices({{}, [](void*) { return QString(); }, [](void*) { return QString("Gameboard"); }});
    profile->GetFormattedName(text);
    EXPECT_EQ(text.c_str(), "(Gameboard) Racing") << "the product name when the device has no stored name";
    CProfile::SetServices({{}, [](void*) { return QString("My board"); }, [](void*) { return QString("Gameboard"); }});
    profile->GetFormattedName(text);
    EXPECT_EQ(text.c_str(), "(My board) Racing");
}

TEST_F(ProfileTest, ObservesDeviceArrivalAndFamilyResets)
{
    IQVD_Profile* profile = newProfile();
    // IsActive() is asked of the concrete class, and newProfile() returns the interface.
    auto* concrete = static_cast<CProfile*>(profile);
    EXPECT_FALSE(concrete->IsActive());
    profile->Activate();
    EXPECT_TRUE(concrete->IsActive());
    // Only supplies a non-null address to send along with the notifications.
    int event = 0;
    // Both notifications go out while the profile is active, the only state in which it has
    // assignments to bring to a device.
    CQVD_NotificationDispatcher::GetInstance()->SendNotification(NOTIFY_NEW_DEVICE, nullptr, &event);
    CQVD_NotificationDispatcher::GetInstance()->SendNotification(NOTIFY_FAMILY_RESET, nullptr, &event);
    EXPECT_TRUE(concrete->IsActive()) << "downloading the assignments changes nothing";
    profile->Deactivate();
    EXPECT_FALSE(concrete->IsActive());
}

TEST_F(ProfileTest, MacroIteratorVisitsOneFamily)
{
    IQVD_Profile* profile = newProfile();
    IQVD_Macro* first = addMacro(profile, QVDM_MULTI_KEY, "first");
    addMacro(profile, QVDM_TEXTBLOCK, "text");
    IQVD_Macro* second = addMacro(profile, QVDM_MULTI_KEY, "second");
    std::vector<IQVD_Macro*> multiKeys, all;
    // The text macro stands between the two multi-key ones, so the iterator has to skip it and go
    // on instead of stopping there.
    for (CMacroIterator<QVDM_MULTI_KEY> it(*profile->GetMacroContainer()); !it.IsDone(); it.Next())
        multiKeys.push_back(it.Current());
    // With 1 as its argument the iterator does not filter and visits all three macros.
    for (CMacroIterator<1> it(*profile->GetMacroContainer()); !it.IsDone(); it.Next())
        all.push_back(it.Current());
    EXPECT_EQ(multiKeys, (std::vector<IQVD_Macro*>{first, second}));
    EXPECT_EQ(all.size(), 3u);
}
