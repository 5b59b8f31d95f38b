/*
 * Implements the macro families of a profile: CMacro holds the family tag and description, and one
 * derived class per family adds the data of its kind. Copying runs in two steps, first the CMacro
 * part and then, for families with data of their own, a cast of the source to the family's
 * interface and a copy through it. CMacro also writes a key's code, shift state and assignment
 * family into a fixed GUID, so the SID text alone tells which key a macro was made for. CProfile
 * uses this to find, replace and destroy such macros.
 */
#include "Model/Shared/CMacros.h"

#include "Model/Interface/ModelEdits.h"
#include "Model/Interface/ModelResults.h"
#include "Utilities/KeyCodes.h"

#include "platform/Assert.h"

QVD_IMPLEMENT_DYNAMIC(IQVD_Macro, IQVD_Name_SIDObject)
QVD_IMPLEMENT_DYNAMIC(CMacro, IQVD_Macro)
QVD_IMPLEMENT_DYNAMIC(IQVD_MacroShell, CMacro)
QVD_IMPLEMENT_DYNAMIC(IQVD_MacroFunction, CMacro)
QVD_IMPLEMENT_DYNAMIC(IQVD_MacroSingleKey, CMacro)
QVD_IMPLEMENT_DYNAMIC(IQVD_MacroMultiKey, CMacro)
QVD_IMPLEMENT_DYNAMIC(IQVD_MacroMultiMacro, CMacro)
QVD_IMPLEMENT_DYNAMIC(IQVD_MacroTextBlock, CMacro)
QVD_IMPLEMENT_DYNAMIC(IQVD_MacroJoystick, CMacro)
QVD_IMPLEMENT_DYNAMIC(IQVD_MacroMouse, CMacro)
QVD_IMPLEMENT_DYNAMIC(CMacroShell, IQVD_MacroShell)
QVD_IMPLEMENT_DYNAMIC(CMacroFunction, IQVD_MacroFunction)
QVD_IMPLEMENT_DYNAMIC(CMacroSingleKey, IQVD_MacroSingleKey)
QVD_IMPLEMENT_DYNAMIC(CMacroMultiKey, IQVD_MacroMultiKey)
QVD_IMPLEMENT_DYNAMIC(CMacroMultiMacro, IQVD_MacroMultiMacro)
QVD_IMPLEMENT_DYNAMIC(CMacroTextBlock, IQVD_MacroTextBlock)
QVD_IMPLEMENT_DYNAMIC(CMacroJoystick, IQVD_MacroJoystick)
QVD_IMPLEMENT_DYNAMIC(CMacroMouse, IQVD_MacroMouse)

const GUID CMacro::g_guidBoundSID = {0xDCF50AE2, 0x3712, 0x4381, {0xBC, 0x0D, 0x4F, 0x0F, 0x5A, 0x9E, 0x98, 0x03}};

// Overwrites three parts of the GUID and leaves the rest, which is what IsBoundSID later
// recognises. Only the low 16 bits of the code fit into Data2: 0x1004F is stored as 0x004F, and -1
// as 0xFFFF. The getters below read the same fields, so a change of layout has to be made in both
// places.
void CMacro::BindSID(GUID& guid, std::int32_t code, std::uint8_t shiftState, std::uint8_t family)
{
    guid.Data2 = static_cast<std::uint16_t>(code & 0xFFFF);
    guid.Data4[0] = shiftState;
    guid.Data4[1] = family;
}

// Works on a copy, because g_guidBoundSID is the shared pattern. The same three inputs give the
// same text each time, so a second macro built for a key collides with the first by SID, and
// CProfile::PlaceBoundMacro counts on that.
QString CMacro::BoundSIDText(std::int32_t code, std::uint8_t shiftState, std::uint8_t family)
{
    GUID guid = g_guidBoundSID;
    BindSID(guid, code, shiftState, family);
    return Guid2T(guid);
}

GUID CMacro::BoundGUID() const
{
    GUID guid;
    T2Guid(m_SID.c_str(), guid); // leaves the zero GUID for text that is no GUID
    return guid;
}

// Sets the three variable parts to the same values in both GUIDs, so the comparison covers only
// the fixed parts. Any code, shift state and family therefore passes, while text that is not a
// GUID is refused before anything is compared.
bool CMacro::IsBoundSID() const
{
    GUID own;
    if (!T2Guid(m_SID.c_str(), own))
        return false;
    GUID base = g_guidBoundSID;
    BindSID(own, 0, 0, 1);
    BindSID(base, 0, 0, 1);
    return IsEqualGUID(own, base);
}

// Meaningful only when IsBoundSID is true, since Data2 of any other GUID is just part of that
// GUID. The value comes back as 0 to 65535, so a code of -1 that went into BindSID reads as 65535
// here.
std::int32_t CMacro::GetBoundSIDScanCode() const
{
    return BoundGUID().Data2;
}

GAMEKEY_SHIFTSTATE CMacro::GetBoundSIDShiftState() const
{
    return static_cast<GAMEKEY_SHIFTSTATE>(BoundGUID().Data4[0]);
}

ASSIGNMENT_FAMILY CMacro::GetBoundSIDAssignmentFamily() const
{
    return static_cast<ASSIGNMENT_FAMILY>(BoundGUID().Data4[1]);
}

std::uint32_t CMacro::SetMacroFamily(MACRO_FAMILY family)
{
    m_eFamily = family;
    return QVD_OK;
}

// Shared first step of each family's CopyFrom. It takes over the family tag of the source too, so
// the tag set by the constructor does not survive a copy from another family.
std::uint32_t CMacro::CopyFrom(const IQVD_Macro& source)
{
    IQVD_Name_SIDObject::CopyFrom(source);
    m_eFamily = source.GetMacroFamily();
    source.GetDescription(m_Description);
    return QVD_OK;
}

std::uint32_t CMacro::SetDescription(const QString& description)
{
    m_Description.assign(description);
    return QVD_OK;
}

std::uint32_t CMacro::GetDescription(IQVD_String& description) const
{
    description.assign(m_Description);
    return QVD_OK;
}

// The base part is copied before the cast is tested. When the source is not a shell macro, the
// call returns QVD_E_INVALIDARG with the shell data unchanged, but SID, family and description
// already come from the source.
std::uint32_t CMacroShell::CopyFrom(const IQVD_Macro& rRecipe)
{
    CMacro::CopyFrom(rRecipe);
    QVD_ASSERT(QVDM_SHELL == rRecipe.GetMacroFamily());
    // The cast follows the class chain declared with QVD_IMPLEMENT_DYNAMIC, not the family tag, so
    // it is the check that protects the calls below.
    const auto* source = QVD_DynamicCast<IQVD_MacroShell>(&rRecipe);
    if (!source)
        return QVD_E_INVALIDARG;
    return SetShell(source->GetShell(), source->GetShellDir());
}

std::uint32_t CMacroShell::SetShell(const QString& command, const QString& folder)
{
    m_Command.assign(command);
    m_Folder.assign(folder);
    return QVD_OK;
}

std::uint32_t CMacroFunction::CopyFrom(const IQVD_Macro& rRecipe)
{
    CMacro::CopyFrom(rRecipe);
    QVD_ASSERT(QVDM_FUNCTION == rRecipe.GetMacroFamily());
    const auto* source = QVD_DynamicCast<IQVD_MacroFunction>(&rRecipe);
    if (!source)
        return QVD_E_INVALIDARG;
    return SetFunction(source->GetFunction());
}

std::uint32_t CMacroFunction::SetFunction(MACRO_FUNCTION function)
{
    m_eFunction = function;
    return QVD_OK;
}

std::uint32_t CMacroSingleKey::CopyFrom(const IQVD_Macro& rRecipe)
{
    CMacro::CopyFrom(rRecipe);
    QVD_ASSERT(QVDM_SINGLE_KEY == rRecipe.GetMacroFamily());
    const auto* source = QVD_DynamicCast<IQVD_MacroSingleKey>(&rRecipe);
    if (!source)
        return QVD_E_INVALIDARG;
    SetSingleKey(source->GetSingleKeyScanCode(), source->GetSingleKeyModifier());
    return QVD_OK;
}

std::uint32_t CMacroSingleKey::DownloadToDevice(IQVD_GameKey* pGameKey)
{
    QVD_ASSERT(NULL != pGameKey);
    return QVD_OK;
}

// The name follows the key: each call replaces the macro's name with the formatted keystroke, and
// the result returned is that of SetName.
std::uint32_t CMacroSingleKey::SetSingleKey(std::int32_t code, std::uint16_t modifiers)
{
    m_nScanCode = code;
    m_wModifiers = modifiers;
    return SetName(FormatKeystroke(code, modifiers).c_str());
}

CMacroMultiKey::~CMacroMultiKey()
{
    m_Events.RemoveAll();
}

std::uint32_t CMacroMultiKey::CopyFrom(const IQVD_Macro& rRecipe)
{
    CMacro::CopyFrom(rRecipe);
    QVD_ASSERT(QVDM_MULTI_KEY == rRecipe.GetMacroFamily());
    const auto* source = QVD_DynamicCast<IQVD_MacroMultiKey>(&rRecipe);
    if (!source)
        return QVD_E_INVALIDARG;
    // Noted only once the source has proved to be a multi-key macro, so a refused copy reports no
    // edit of the events.
    ModelEdits::Note();
    return m_Events.CopyFrom(*source->GetEventSequence());
}

// A null event gives QVD_E_FAIL and leaves both the sequence and the edit note alone.
std::uint32_t CMacroMultiKey::AddEvent(IQVD_Event* event)
{
    if (!event)
        return QVD_E_FAIL;
    m_Events.AddObject(event);
    ModelEdits::Note();
    return QVD_OK;
}

std::uint32_t CMacroMultiMacro::CopyFrom(const IQVD_Macro& rRecipe)
{
    CMacro::CopyFrom(rRecipe);
    QVD_ASSERT(QVDM_MULTI_MACRO == rRecipe.GetMacroFamily());
    const auto* source = QVD_DynamicCast<IQVD_MacroMultiMacro>(&rRecipe);
    if (!source)
        return QVD_E_INVALIDARG;
    // Members are held as GUID texts, not as macro pointers. The copy therefore refers to the same
    // member macros and neither duplicates nor owns them.
    m_Members = *source->GetMacroSequence();
    return QVD_OK;
}

std::uint32_t CMacroMultiMacro::AddMacroGuid(const IQVD_String& guid)
{
    m_Members.Add(guid);
    return QVD_OK;
}

std::uint32_t CMacroTextBlock::CopyFrom(const IQVD_Macro& rRecipe)
{
    CMacro::CopyFrom(rRecipe);
    QVD_ASSERT(QVDM_TEXTBLOCK == rRecipe.GetMacroFamily());
    const auto* source = QVD_DynamicCast<IQVD_MacroTextBlock>(&rRecipe);
    if (!source)
        return QVD_E_INVALIDARG;
    // GetText returns an IQVD_String, so this picks the IQVD_String overload of SetText and needs
    // no conversion to QString.
    SetText(source->GetText());
    SetDelay(source->GetDelay());
    SetUnicodePlayback(source->IsUnicodePlayback());
    return QVD_OK;
}

std::uint32_t CMacroTextBlock::SetText(const QString& text)
{
    m_Text.assign(text);
    return QVD_OK;
}

std::uint32_t CMacroTextBlock::SetText(const IQVD_String& text)
{
    m_Text.assign(text);
    return QVD_OK;
}

std::uint32_t CMacroTextBlock::SetDelay(std::uint32_t milliseconds)
{
    m_dwDelay = milliseconds;
    return QVD_OK;
}

// There is no family data to copy, so the base step is the whole copy. A field added to this class
// later needs the cast and copy that the other families have.
std::uint32_t CMacroJoystick::CopyFrom(const IQVD_Macro& rRecipe)
{
    CMacro::CopyFrom(rRecipe);
    QVD_ASSERT(QVDM_JOYSTICK == rRecipe.GetMacroFamily());
    return QVD_OK;
}

std::uint32_t CMacroMouse::CopyFrom(const IQVD_Macro& rRecipe)
{
    CMacro::CopyFrom(rRecipe);
    QVD_ASSERT((QVDM_MOUSE == rRecipe.GetMacroFamily()));
    return QVD_OK;
}
