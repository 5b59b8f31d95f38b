/*
 * Manages a profile: its macros, the key assignments that refer to them, and its script, colours
 * and activation. Assignments sit in two tables, one for QVDAF_LHC and one for every other family,
 * and name their macro by SID text rather than by pointer. Macros and assignments therefore have
 * to change together: assigning takes the macro into the profile, and removing a macro clears the
 * assignments with its SID. Macros with a bound SID belong to one key and go away with its
 * assignment, while others stay. Keyboard models come from the installed services or, without
 * them, from built-in ones.
 */
#include "Model/Shared/CProfile.h"

#include "Model/Interface/IQVD_AssignmentFactory.h"
#include "Model/Interface/IQVD_GameKey.h"
#include "Model/Interface/IQVD_KeyboardModel.h"
#include "Model/Interface/IQVD_MacroFactory.h"
#include "Model/Interface/NotificationIds.h"
#include "Model/Shared/CKeyboardModel.h"

#include "platform/Assert.h"
#include "platform/StringTable.h"

#include <QCollator>

#include <algorithm>
#include <cstdio>

QVD_IMPLEMENT_DYNAMIC(IQVD_Profile, IQVD_Name_SIDObject)
QVD_IMPLEMENT_DYNAMIC(CProfile, IQVD_Profile)

namespace {

// A local static is built on first use, so it is ready even for code that runs during static
// initialisation. The reference lets SetServices replace the one set that all profiles share.
ProfileServices& services()
{
    static ProfileServices installed;
    return installed;
}

// The keyboard models a profile uses when nobody installed others; they
// never change, so every profile can share them.
template <class Model>
IQVD_KeyboardModel* initialized(Model& model)
{
    // Returning the pointer lets the call serve as the initialiser of a static, which is what
    // limits Initialize to one run per model.
    model.Initialize();
    return &model;
}

IQVD_KeyboardModel* builtInKeyboardModel(ASSIGNMENT_FAMILY family)
{
    if (family == QVDAF_LHC) {
        static CKeyboardModelZephyr gameboard;
        static IQVD_KeyboardModel* const model = initialized(gameboard);
        return model;
    }
    static CKeyboardModel keyboard;
    static IQVD_KeyboardModel* const model = initialized(keyboard);
    return model;
}

// An installed function has the last word: if it returns null there is no fallback to the built-in
// model, and the callers return QVD_E_FAIL.
IQVD_KeyboardModel* keyboardModelOf(ASSIGNMENT_FAMILY family)
{
    if (services().keyboardModel)
        return services().keyboardModel(family);
    return builtInKeyboardModel(family);
}

IQVD_MacroFactory* macroFactory()
{
    return IQVD_MacroFactory::GetInstance();
}

QString sidOf(const IQVD_SIDObject& object)
{
    IQVD_String sid;
    object.GetSID(sid);
    return sid.c_str();
}

QString nameOf(const IQVD_Name_SIDObject& object)
{
    IQVD_String name;
    object.GetName(name);
    return name.c_str();
}

} // namespace

// ---- macro container ----

CMacroContainer::~CMacroContainer()
{
    // An empty container ends here without asking for the macro factory.
    if (GetCount() == 0)
        return;
    IQVD_MacroFactory* factory = macroFactory();
    for (IQVD_Macro* macro : m_Items)
        factory->Destroy(macro);
    // After the loop the stored pointers refer to destroyed macros, so they are dropped and not
    // used again.
    RemoveAll();
}

bool MacroCompareLessThan(IQVD_Macro* a, IQVD_Macro* b)
{
    if (!a || !b)
        return false;
    // Created at the first comparison and then kept, which saves building a collator for each pair
    // during a sort.
    static const QCollator collator; // the user's language
    return collator.compare(nameOf(*a), nameOf(*b)) < 0;
}

void CMacroContainer::Sort()
{
    // A stable sort keeps macros with equal names in the order they had before, so sorting again
    // does not shuffle them.
    std::stable_sort(m_Items.begin(), m_Items.end(), MacroCompareLessThan);
}

// ---- profile ----

QString CProfile::RunScriptMacroName()
{
    return platform::localizedString(quint32(4000), QStringLiteral("Run Script"));
}

void CProfile::SetServices(ProfileServices installed)
{
    services() = std::move(installed);
}

CProfile::CProfile()
{
    // The slot number is the shift state's numeric value, a rule the colour setter and getter
    // depend on. Each state starts with all three channels at 255.
    for (std::size_t i = 0; i < m_BacklightColors.size(); ++i)
        m_BacklightColors[i] = {static_cast<GAMEKEY_SHIFTSTATE>(i), 255, 255, 255};
    RegisterForProfileNotifications();
}

// Plain members are copied in the list, but the macros are duplicated one by one through the
// factory, because each profile owns and destroys its own. A macro that the factory cannot copy is
// left out and the rest still go over. The active flag is copied without sending anything to the
// device.
CProfile::CProfile(const CProfile& other)
    : IQVD_Profile(other),
      m_bActive(other.m_bActive),
      m_Description(other.m_Description),
      m_Target(other.m_Target),
      m_eTargetPrompt(other.m_eTargetPrompt),
      m_KeyboardAssignments(other.m_KeyboardAssignments),
      m_GameboardAssignments(other.m_GameboardAssignments),
      m_Revision(other.m_Revision),
      m_bProcessLocked(other.m_bProcessLocked),
      m_sScript(other.m_sScript),
      m_BacklightColors(other.m_BacklightColors),
      m_pProfilesToGoDevice(other.m_pProfilesToGoDevice)
{
    IQVD_MacroFactory* factory = macroFactory();
    for (IQVD_Macro* macro : other.m_Macros) {
        if (!macro || factory->BeginConstructionCopy(macro) != QVD_OK)
            continue;
        if (IQVD_Macro* copy = factory->GetProduct())
            m_Macros.AddObject(copy);
    }
    // The copy has to register itself, since registering is done per object and not carried over
    // by the member list.
    RegisterForProfileNotifications();
}

// Clearing the active flag first means that a notification arriving before the unregistering below
// would not start a download.
CProfile::~CProfile()
{
    Deactivate();
    m_sScript.clear();
    UnregisterForAllNotifications();
}

// Both constructors call this. Each id registered here needs a case in OnNotification, or it ends
// in the unhandled switch branch.
void CProfile::RegisterForProfileNotifications()
{
    RegisterForNotification(NOTIFY_FAMILY_RESET);
    RegisterForNotification(NOTIFY_NEW_DEVICE);
}

// Both events lead to the same answer: an active profile sends its assignments again, and an
// inactive one does nothing.
void CProfile::OnNotification(std::uint32_t id, IQVD_Object*, void*)
{
    switch (id) {
    case NOTIFY_FAMILY_RESET:
    case NOTIFY_NEW_DEVICE:
        if (m_bActive)
            DownloadAssignments();
        break;
    default:
        QVD_UNHANDLED_SWITCH();
        break;
    }
}

std::uint32_t CProfile::SetRevision(const QString& revision)
{
    NoteChange();
    m_Revision.assign(revision);
    return QVD_OK;
}

std::uint32_t CProfile::GetRevision(IQVD_String& revision) const
{
    revision.assign(m_Revision);
    return QVD_OK;
}

// Reads as much as it can: "2.10" gives 2 and 10, "3" sets only major, and text without a leading
// number sets neither, all with QVD_OK. Callers should give both outputs a value beforehand. Text
// of 100 or more UTF-8 bytes is refused with QVD_E_FAIL.
std::uint32_t CProfile::GetRevision(int& major, int& minor) const
{
    const QByteArray text = m_Revision.c_str().toUtf8();
    if (text.size() >= 100)
        return QVD_E_FAIL;
    int readMajor = 0, readMinor = 0;
    const int read = std::sscanf(text.constData(), "%d.%d", &readMajor, &readMinor);
    if (read >= 1)
        major = readMajor;
    if (read >= 2)
        minor = readMinor;
    return QVD_OK;
}

std::uint32_t CProfile::SetDescription(const QString& description)
{
    NoteChange();
    m_Description.assign(description);
    return QVD_OK;
}

std::uint32_t CProfile::GetDescription(IQVD_String& description) const
{
    description.assign(m_Description);
    return QVD_OK;
}

std::uint32_t CProfile::SetTarget(const QString& target)
{
    NoteChange();
    m_Target.assign(target);
    return QVD_OK;
}

std::uint32_t CProfile::GetTarget(IQVD_String& target) const
{
    target.assign(m_Target);
    return QVD_OK;
}

std::uint32_t CProfile::SetTargetPrompt(ETARGETPROMPT prompt)
{
    NoteChange();
    m_eTargetPrompt = prompt;
    return QVD_OK;
}

std::uint32_t CProfile::SetProcessLocked(bool locked)
{
    NoteChange();
    m_bProcessLocked = locked;
    return QVD_OK;
}

// The flag is set before the download and stays set if that fails, so a later device notification
// sends the assignments again. The result is that of the download.
std::uint32_t CProfile::Activate()
{
    m_bActive = true;
    return DownloadAssignments();
}

std::uint32_t CProfile::Deactivate()
{
    m_bActive = false;
    return QVD_OK;
}

// ---- macros ----

std::uint32_t CProfile::AddMacro(IQVD_Macro* macro)
{
    // Changes are noted before the arguments are checked, here and in the other editing methods,
    // so a refused call is noted as well.
    NoteChange();
    if (!macro)
        return QVD_E_INVALIDARG;
    m_Macros.AddObject(macro);
    return QVD_OK;
}

// Returns the macro that held the id, now out of the container but not destroyed; the caller takes
// it over. Null means that the id was free or that no macro was given.
IQVD_Macro* CProfile::ReplaceMacroByID(std::uint32_t id, IQVD_Macro* macro)
{
    NoteChange();
    if (!macro)
        return nullptr;
    // The old macro has to leave first, because AddObjectWithID refuses an id that is in use. If
    // it still refuses, AddObject takes the macro in anyway.
    IQVD_Macro* old = m_Macros.GetByID(id);
    if (old)
        m_Macros.RemoveObject(old);
    macro->SetID(id);
    if (!m_Macros.AddObjectWithID(macro))
        m_Macros.AddObject(macro);
    return old;
}

// Swaps in a macro for the one with the same SID and lets it inherit the numeric id: if the old
// one had id 7, the new one gets 7. The old macro is returned for the caller to destroy, as
// PlaceBoundMacro does.
IQVD_Macro* CProfile::ReplaceMacroBySID(IQVD_Macro* macro)
{
    NoteChange();
    if (!macro)
        return nullptr;
    IQVD_Macro* old = m_Macros.GetBySID(sidOf(*macro));
    // When the macro found is the very one passed in, returning it would make the caller destroy a
    // macro still in use, so null is returned.
    if (!old || old == macro) {
        if (!m_Macros.ObjectExists(macro))
            m_Macros.AddObject(macro);
        return nullptr;
    }
    m_Macros.RemoveObject(old);
    macro->SetID(old->GetID());
    if (!m_Macros.AddObjectWithID(macro))
        m_Macros.AddObject(macro);
    return old;
}

// Takes the macro out before destroying it, so the container is not left with a dangling pointer.
// Whatever is still needed from the macro, such as its SID, must be read before this call.
void CProfile::DestroyMacro(IQVD_Macro* macro)
{
    m_Macros.RemoveObject(macro);
    macroFactory()->Destroy(macro);
}

std::uint32_t CProfile::RemoveMacro(IQVD_Macro* macro)
{
    NoteChange();
    if (!macro)
        return QVD_E_INVALIDARG;
    // A macro of another profile is not this profile's to destroy.
    if (!m_Macros.ObjectExists(macro))
        return QVD_E_INVALIDARG;
    // A copy of the SID, because the macro is gone by the time its assignments are looked up and
    // removed in both tables.
    const IQVD_String sid(sidOf(*macro));
    DestroyMacro(macro);
    RemoveAssignmentBySID(sid);
    return QVD_OK;
}

std::uint32_t CProfile::RenameMacro(IQVD_Macro* macro, const QString& name)
{
    NoteChange();
    if (!macro || name.isEmpty())
        return QVD_E_INVALIDARG;
    const IQVD_String oldSID(sidOf(*macro));
    // Refuses a macro that this profile does not find under its own SID, which covers macros of
    // other profiles.
    if (m_Macros.GetBySID(oldSID) != macro)
        return QVD_E_INVALIDARG;
    macro->SetName(name);
    // A bound macro is destroyed when its key is reset or reassigned. A fresh GUID in place of the
    // bound SID takes the renamed macro out of that rule, so it outlives its assignment. Both
    // tables must then be switched to the new SID, or the key would lose its macro.
    if (macro->IsBoundSID()) {
        const IQVD_String newSID(IQVD_MacroFactory::GenerateGUID());
        macro->SetSID(newSID.c_str());
        m_KeyboardAssignments.ReplaceMacroSID(oldSID, newSID);
        m_GameboardAssignments.ReplaceMacroSID(oldSID, newSID);
    }
    return QVD_OK;
}

IQVD_Macro* CProfile::GetMacroByNo(int n) const
{
    if (n < 0 || n >= m_Macros.GetCount())
        return nullptr;
    return m_Macros.GetByNo(n);
}

IQVD_Macro* CProfile::GetMacroBySID(const IQVD_String& sid) const
{
    for (IQVD_Macro* macro : m_Macros) {
        if (macro && sid.comparecase(sidOf(*macro)))
            return macro;
    }
    return nullptr;
}

// The first match in container order wins when several macros share a name, as those made by
// AssignAllScript do.
IQVD_Macro* CProfile::GetMacroByName(const IQVD_String& name) const
{
    for (IQVD_Macro* macro : m_Macros) {
        if (macro && name.comparecase(nameOf(*macro)))
            return macro;
    }
    return nullptr;
}

// Tries the base itself, then the base with a counter: if "Jump" and "Jump 1" are taken, the
// result is "Jump 2". A null base or one of 100 or more characters is refused, while an empty one
// that is not null is accepted.
std::uint32_t CProfile::GenerateUniqueMacroName(const QString& base, IQVD_String& name) const
{
    if (base.isNull() || base.size() >= 100)
        return QVD_E_INVALIDARG;
    name.assign(base);
    // Each try is formatted from the base and not from the last try, which would give "Jump 1 2".
    for (int counter = 1; GetMacroByName(name); ++counter)
        name.Format(QStringLiteral("%@ %d"), base, counter);
    return QVD_OK;
}

// ---- assignments ----

CAssignments& CProfile::AssignmentsOf(ASSIGNMENT_FAMILY family)
{
    // Every family other than QVDAF_LHC falls to the keyboard table, so there is no failing case.
    // The const version below must make the same choice.
    if (family == QVDAF_LHC)
        return m_GameboardAssignments;
    return m_KeyboardAssignments;
}

const CAssignments& CProfile::AssignmentsOf(ASSIGNMENT_FAMILY family) const
{
    if (family == QVDAF_LHC)
        return m_GameboardAssignments;
    return m_KeyboardAssignments;
}

int CProfile::GetAssignmentCount() const
{
    return m_KeyboardAssignments.GetCount() + m_GameboardAssignments.GetCount();
}

// Numbers both tables as one list, keyboard first. With 3 keyboard and 2 gameboard assignments, n
// = 4 is gameboard entry 4 - 3 = 1, and n = 5 gives null.
IQVD_Assignment* CProfile::GetAssignmentByNo(int n) const
{
    if (n < 0 || n >= GetAssignmentCount())
        return nullptr;
    const int keyboardCount = m_KeyboardAssignments.GetCount();
    if (n < keyboardCount)
        return m_KeyboardAssignments.GetByNo(n);
    return m_GameboardAssignments.GetByNo(n - keyboardCount);
}

// A macro assigned in both tables yields its keyboard assignment, because that table is searched
// first.
IQVD_Assignment* CProfile::GetAssignmentByMacroSID(const IQVD_String& macroSID) const
{
    if (IQVD_Assignment* assignment = m_KeyboardAssignments.GetAssignmentByMacroSID(macroSID))
        return assignment;
    return m_GameboardAssignments.GetAssignmentByMacroSID(macroSID);
}

IQVD_Assignment* CProfile::GetAssignment(IQVD_GameKey* gameKey, GAMEKEY_SHIFTSTATE shiftState,
                                         ASSIGNMENT_FAMILY family) const
{
    return AssignmentsOf(family).GetAssignment(gameKey, shiftState);
}

// The assignment's own family picks the table. Unlike SetAssignment, this does not bring the macro
// into the profile.
std::uint32_t CProfile::AddAssignment(IQVD_Assignment* assignment)
{
    NoteChange();
    if (!assignment)
        return QVD_E_INVALIDARG;
    return AssignmentsOf(assignment->GetFamily()).AddAssignment(assignment);
}

std::uint32_t CProfile::SetAssignment(IQVD_GameKey* gameKey, GAMEKEY_SHIFTSTATE shiftState, IQVD_Macro* macro,
                                      ASSIGNMENT_FAMILY family)
{
    NoteChange();
    if (!gameKey || !macro)
        return QVD_E_INVALIDARG;
    // The assignment comes first, so that on failure a macro not yet in the profile is not taken
    // in and stays with the caller.
    const std::uint32_t result = AssignmentsOf(family).SetAssignment(gameKey, shiftState, macro);
    if (result != QVD_OK)
        return result;
    // The profile owns every macro it assigns. A macro that is not in it yet
    // keeps its numeric id unless another macro has that id; then it gets a
    // new one rather than being left without an owner.
    if (!m_Macros.ObjectExists(macro)) {
        // An id of 0 is not worth keeping, so such a macro goes straight to AddObject.
        if (macro->GetID() == 0 || !m_Macros.AddObjectWithID(macro))
            m_Macros.AddObject(macro);
    }
    return QVD_OK;
}

// Expects a macro whose SID was made for this key, shift state and family. An earlier macro for
// the same place has the same SID, so it is replaced and destroyed before the assignment is set.
// By then the new macro is already in the profile, and SetAssignment does not add it twice.
std::uint32_t CProfile::PlaceBoundMacro(IQVD_Macro* macro, IQVD_GameKey* gameKey, GAMEKEY_SHIFTSTATE shiftState,
                                        ASSIGNMENT_FAMILY family)
{
    NoteChange();
    if (IQVD_Macro* replaced = ReplaceMacroBySID(macro))
        macroFactory()->Destroy(replaced);
    return SetAssignment(gameKey, shiftState, macro, family);
}

std::uint32_t CProfile::SetDefaultAssignment(IQVD_GameKey* gameKey, GAMEKEY_SHIFTSTATE shiftState,
                                             ASSIGNMENT_FAMILY family)
{
    NoteChange();
    if (!gameKey)
        return QVD_E_INVALIDARG;
    // Only M1 has a default key; for the other shift states the default is to have no assignment.
    if (shiftState != GAMEKEYSHIFTSTATE_M1)
        return RemoveAssignment(gameKey, shiftState, family);

    IQVD_MacroFactory* factory = macroFactory();
    factory->BeginConstruction();
    factory->SetMacroFamily(QVDM_SINGLE_KEY);
    factory->GenerateBoundSID(gameKey, shiftState, family);
    // -1 means that the key has no default. The scan code is then left unset, but the key still
    // gets its single-key macro and assignment.
    const std::int32_t defaultKey = AssignmentsOf(family).GetDefaultAssignment(gameKey->GetCode());
    if (defaultKey != -1)
        factory->SetSingleKeyScanCode(defaultKey);
    IQVD_Macro* macro = factory->GetProduct();
    if (!macro)
        return QVD_E_FAIL;
    return PlaceBoundMacro(macro, gameKey, shiftState, family);
}

// Goes through each key of the model in three shift states: M1 gets its default macro back, M2 and
// M3 are cleared. Results for single keys are not collected, so QVD_OK says only that a model was
// found.
std::uint32_t CProfile::ResetAllGamekeysToDefault(ASSIGNMENT_FAMILY family)
{
    NoteChange();
    IQVD_KeyboardModel* model = keyboardModelOf(family);
    if (!model)
        return QVD_E_FAIL;
    for (int n = 0; n < model->GetGameKeyCount(); ++n) {
        IQVD_GameKey* gameKey = model->GetGameKeyByNo(n);
        for (GAMEKEY_SHIFTSTATE shiftState : {GAMEKEYSHIFTSTATE_M1, GAMEKEYSHIFTSTATE_M2, GAMEKEYSHIFTSTATE_M3})
            SetDefaultAssignment(gameKey, shiftState, family);
    }
    return QVD_OK;
}

std::uint32_t CProfile::AssignAllScript(ASSIGNMENT_FAMILY family)
{
    NoteChange();
    IQVD_KeyboardModel* model = keyboardModelOf(family);
    if (!model)
        return QVD_E_FAIL;
    IQVD_MacroFactory* factory = macroFactory();
    for (int n = 0; n < model->GetGameKeyCount(); ++n) {
        IQVD_GameKey* gameKey = model->GetGameKeyByNo(n);
        for (GAMEKEY_SHIFTSTATE shiftState : {GAMEKEYSHIFTSTATE_M1, GAMEKEYSHIFTSTATE_M2, GAMEKEYSHIFTSTATE_M3}) {
            // Each key and shift state needs a macro of its own, since the bound SID names exactly
            // one place. A model with 10 keys ends up with 30 macros of the same name.
            factory->BeginConstruction();
            factory->SetMacroFamily(QVDM_FUNCTION);
            factory->SetName(RunScriptMacroName());
            factory->SetFunction(QVDMF_RUN_SCRIPT);
            factory->GenerateBoundSID(gameKey, shiftState, family);
            if (IQVD_Macro* macro = factory->GetProduct())
                PlaceBoundMacro(macro, gameKey, shiftState, family);
        }
    }
    return QVD_OK;
}

std::uint32_t CProfile::RemoveAssignment(IQVD_GameKey* gameKey, GAMEKEY_SHIFTSTATE shiftState,
                                         ASSIGNMENT_FAMILY family)
{
    NoteChange();
    CAssignments& assignments = AssignmentsOf(family);
    IQVD_Assignment* assignment = assignments.GetAssignment(gameKey, shiftState);
    // Nothing assigned counts as success, so the call can be repeated, and SetDefaultAssignment
    // can use it on keys that are already clear.
    if (!assignment)
        return QVD_OK;
    IQVD_String macroSID;
    assignment->GetMacroSID(macroSID);
    // The macro is looked up while the assignment still exists, as its SID is the only link
    // between the two.
    IQVD_Macro* macro = GetMacroBySID(macroSID);
    assignments.RemoveObject(assignment);
    IQVD_AssignmentFactory::GetInstance()->Destroy(assignment);
    // A bound macro has no use without its key and goes too; any other macro stays in the profile
    // for later use.
    if (macro && macro->IsBoundSID())
        DestroyMacro(macro);
    return QVD_OK;
}

std::uint32_t CProfile::RemoveAssignmentBySID(const IQVD_String& macroSID)
{
    NoteChange();
    m_KeyboardAssignments.RemoveAssignmentBySID(macroSID);
    m_GameboardAssignments.RemoveAssignmentBySID(macroSID);
    return QVD_OK;
}

std::uint32_t CProfile::RemoveAllAssignments(ASSIGNMENT_FAMILY family)
{
    NoteChange();
    AssignmentsOf(family).RemoveAllAssignments();
    // Destroying a macro changes the container being walked, so each removal leaves the loop and
    // starts a new pass. Three matching macros take four passes, the last of which finds nothing.
    for (bool removed = true; removed;) {
        removed = false;
        for (IQVD_Macro* macro : m_Macros) {
            // The family is asked for only after IsBoundSID, because for other SIDs that byte
            // carries no meaning. Bound macros of the other families are kept.
            if (macro && macro->IsBoundSID() && macro->GetBoundSIDAssignmentFamily() == family) {
                DestroyMacro(macro);
                removed = true;
                break;
            }
        }
    }
    return QVD_OK;
}

// Null means either that the key has no assignment or that no macro in this profile has the
// assigned SID.
IQVD_Macro* CProfile::GetMacroOnGameKey(IQVD_GameKey* gameKey, GAMEKEY_SHIFTSTATE shiftState,
                                        ASSIGNMENT_FAMILY family) const
{
    const IQVD_Assignment* assignment = GetAssignment(gameKey, shiftState, family);
    if (!assignment)
        return nullptr;
    IQVD_String macroSID;
    assignment->GetMacroSID(macroSID);
    return m_Macros.GetBySID(macroSID);
}

bool CProfile::IsMacroAssigned(IQVD_Macro* macro) const
{
    if (!macro)
        return false;
    return GetAssignmentByMacroSID(IQVD_String(sidOf(*macro))) != nullptr;
}

// ---- script, colours, device ----

std::uint32_t CProfile::SetScriptContent(const char* script)
{
    NoteChange();
    // The text is copied up to its terminating zero, so the caller may free its buffer; a null
    // pointer clears the script.
    m_sScript = script ? QByteArray(script) : QByteArray();
    return QVD_OK;
}

std::uint32_t CProfile::SetBackLightColor(const QVD_BACKLIGHT_COLOR& color)
{
    // The unsigned cast lets one comparison cover both ends: a state of -1 becomes 4294967295 and
    // is refused.
    const auto index = static_cast<std::uint32_t>(color.eShiftState);
    if (index >= m_BacklightColors.size())
        return QVD_E_INVALIDARG;
    m_BacklightColors[index] = color;
    return QVD_OK;
}

QVD_BACKLIGHT_COLOR CProfile::GetBackLightColor(GAMEKEY_SHIFTSTATE shiftState) const
{
    const auto index = static_cast<std::uint32_t>(shiftState);
    // An unknown shift state gets the starting colour, tagged with the state that was asked for.
    if (index >= m_BacklightColors.size())
        return {shiftState, 255, 255, 255};
    return m_BacklightColors[index];
}

std::uint32_t CProfile::SetProfilesToGoDeviceHandle(void* handle)
{
    m_pProfilesToGoDevice = handle;
    return QVD_OK;
}

std::uint32_t CProfile::GetFormattedName(IQVD_String& name) const
{
    GetName(name);
    if (!IsProfileToGo())
        return QVD_OK;
    QString deviceName;
    if (services().profilesToGoDeviceName)
        deviceName = services().profilesToGoDeviceName(m_pProfilesToGoDevice);
    // The product name is only a second choice, for when the first service is not installed or
    // gives an empty name. If both come up empty, the brackets stay empty too.
    if (deviceName.isEmpty() && services().deviceProductName)
        deviceName = services().deviceProductName(m_pProfilesToGoDevice);
    // Format writes into name, so the profile's name is copied out first. Device "Pad" and profile
    // "Racing" give "(Pad) Racing".
    const IQVD_String profileName(name);
    name.Format(QStringLiteral("(%@) %@"), deviceName, profileName);
    return QVD_OK;
}
