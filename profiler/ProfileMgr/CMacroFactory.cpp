/*
 * Builds macros of eight families from staged parts and passes them to a profile factory if one is
 * set. Setters store values and flag them; BuildProduct checks the family, MakeMacro picks the
 * class, and ApplyParts transfers the flagged parts that fit it. Events arrive through AddEvent,
 * often from an event factory joined by ConnectEventFactory, and wait in a staged sequence until a
 * multi-key macro takes them. ClearParts must reset every part, or one macro's values would leak
 * into the next.
 */
#include "ProfileMgr/CMacroFactory.h"

#include "Model/Interface/IQVD_EventFactory.h"
#include "Model/Interface/IQVD_GameKey.h"
#include "Model/Interface/IQVD_ProfileFactory.h"
#include "Model/Shared/CMacros.h"

#include <new>

CMacroFactory::~CMacroFactory()
{
    m_StagedEvents.RemoveAll();
}

std::uint32_t CMacroFactory::BeginConstructionCopy(IQVD_Macro* source)
{
    // Tested before BeginConstruction, so a bad source does not disturb a construction already
    // under way.
    if (!source || !IsMacroFamilyWithClass(source->GetMacroFamily()))
        return QVD_E_INVALIDARG;
    BeginConstruction();
    // Only the family is set, as BuildProduct needs it to choose a class; the remaining content
    // comes from CopyFrom once the empty macro exists.
    SetMacroFamily(source->GetMacroFamily());
    std::uint32_t result = BuildProduct();
    if (result == QVD_OK)
        result = Constructing()->CopyFrom(*source);
    // A failed copy leaves no half-copied macro behind.
    if (result != QVD_OK)
        AbortProduct();
    return result;
}

std::uint32_t CMacroFactory::BuildProduct()
{
    if (Given(MFC_BUILT) && Constructing())
        return 1;
    if (!IsConstructing())
        return QVD_E_FAIL;
    // ClearParts leaves QVDM_NULL, for which MakeMacro has no case, so a family has to be set
    // before each build.
    if (!IsMacroFamilyWithClass(m_eFamily))
        return QVD_E_INVALIDARG;
    const std::uint32_t result = TGenericFactory::BuildProduct();
    if (result == QVD_OK)
        m_dwComponents |= MFC_BUILT;
    return result;
}

IQVD_Macro* CMacroFactory::GetProduct()
{
    IQVD_Macro* macro = TGenericFactory::GetProduct();
    // Has to follow the base call, which may still build the macro: emptying the sequence first
    // would give a multi-key macro no events.
    m_StagedEvents.RemoveAll();
    return macro;
}

std::uint32_t CMacroFactory::Destroy(IQVD_Macro* macro)
{
    if (!macro)
        return QVD_OK;
    delete macro;
    // Matches the increment in MakeMacro, so macros made here should end here and not by a plain
    // delete.
    --m_dwLiveMacros;
    return QVD_OK;
}

std::uint32_t CMacroFactory::SetDelivery(IQVD_ProfileFactory* profileFactory)
{
    m_pProfileFactory = profileFactory;
    return QVD_OK;
}

std::uint32_t CMacroFactory::SetMacroFamily(MACRO_FAMILY family)
{
    m_eFamily = family;
    m_dwComponents |= MFC_FAMILY;
    return QVD_OK;
}

std::uint32_t CMacroFactory::SetSID(const QString& sid)
{
    m_SID.assign(sid);
    m_dwComponents |= MFC_SID;
    return QVD_OK;
}

std::uint32_t CMacroFactory::GenerateSID()
{
    return SetSID(GenerateGUID());
}

std::uint32_t CMacroFactory::GenerateBoundSID(IQVD_GameKey* gameKey, GAMEKEY_SHIFTSTATE shiftState,
                                              ASSIGNMENT_FAMILY family)
{
    if (!gameKey)
        return QVD_E_INVALIDARG;
    // State and family are cut to eight bits before they enter the text, so values that differ by
    // 256 would give the same SID: 258 becomes 2.
    return SetSID(CMacro::BoundSIDText(gameKey->GetCode(), static_cast<std::uint8_t>(shiftState),
                                       static_cast<std::uint8_t>(family)));
}

std::uint32_t CMacroFactory::SetName(const QString& name)
{
    m_Name.assign(name);
    m_dwComponents |= MFC_NAME;
    return QVD_OK;
}

std::uint32_t CMacroFactory::SetDescription(const QString& description)
{
    m_Description.assign(description);
    m_dwComponents |= MFC_DESCRIPTION;
    return QVD_OK;
}

std::uint32_t CMacroFactory::SetFunction(MACRO_FUNCTION function)
{
    m_eFunction = function;
    m_dwComponents |= MFC_FUNCTION;
    return QVD_OK;
}

std::uint32_t CMacroFactory::SetShellCmd(const QString& command, const QString& folder)
{
    m_ShellCommand.assign(command);
    // A null folder keeps the one stored before, while an empty but non-null string replaces it.
    if (!folder.isNull())
        m_ShellFolder.assign(folder);
    m_dwComponents |= MFC_SHELLCMD;
    return QVD_OK;
}

std::uint32_t CMacroFactory::SetSingleKeyScanCode(std::int32_t code)
{
    m_nSingleKeyScanCode = code;
    m_dwComponents |= MFC_SINGLEKEY;
    return QVD_OK;
}

std::uint32_t CMacroFactory::SetSingleKeyModifierBits(std::uint16_t modifiers)
{
    // Replaces all bits, unlike AddSingleKeyModifier: after adding 0x1 and 0x4 the value is 0x5,
    // and setting 0x4 here leaves 0x4.
    m_wModifierBits = modifiers;
    m_dwComponents |= MFC_MODIFIERS;
    return QVD_OK;
}

std::uint32_t CMacroFactory::AddSingleKeyModifier(std::uint16_t modifiers)
{
    m_wModifierBits |= modifiers;
    m_dwComponents |= MFC_MODIFIERS;
    return QVD_OK;
}

std::uint32_t CMacroFactory::AddEvent(IQVD_Event* event)
{
    if (!event)
        return QVD_E_INVALIDARG;
    // The pointer itself is staged, so after QVD_OK the event belongs to this factory and the
    // caller must not destroy it.
    m_StagedEvents.AddObject(event);
    m_dwComponents |= MFC_EVENTS;
    return QVD_OK;
}

std::uint32_t CMacroFactory::SetEventSequence(const IQVD_EventSequence& sequence)
{
    // Copies from the caller's sequence, which stays unchanged, whereas AddEvent takes over the
    // event it is given.
    m_StagedEvents.CopyFrom(sequence);
    m_dwComponents |= MFC_EVENTS;
    return QVD_OK;
}

std::uint32_t CMacroFactory::ConnectEventFactory(IQVD_EventFactory& eventFactory)
{
    // From now on finished events come back through AddEvent. A CEventFactory keeps this as a
    // plain pointer, so this factory must outlive its use there.
    eventFactory.SetDelivery(this);
    return QVD_OK;
}

std::uint32_t CMacroFactory::AddMacroGuid(const QString& guid)
{
    // Only the GUID is kept; whether a macro with it exists is not checked here.
    m_StagedMembers.Add(IQVD_String(guid));
    m_dwComponents |= MFC_MACROS;
    return QVD_OK;
}

std::uint32_t CMacroFactory::SetTextBlock(const QString& text, bool unicodePlayback)
{
    m_Text.assign(text);
    m_bUnicodePlayback = unicodePlayback;
    m_dwComponents |= MFC_TEXT;
    return QVD_OK;
}

std::uint32_t CMacroFactory::SetTextBlockDelay(std::uint32_t milliseconds)
{
    m_dwTextDelay = milliseconds;
    m_dwComponents |= MFC_TEXTDELAY;
    return QVD_OK;
}

IQVD_Macro* CMacroFactory::MakeMacro(std::uint32_t family)
{
    IQVD_Macro* macro = nullptr;
    switch (family) {
    case QVDM_SHELL: macro = new (std::nothrow) CMacroShell; break;
    case QVDM_FUNCTION: macro = new (std::nothrow) CMacroFunction; break;
    case QVDM_SINGLE_KEY: macro = new (std::nothrow) CMacroSingleKey; break;
    case QVDM_MULTI_KEY: macro = new (std::nothrow) CMacroMultiKey; break;
    case QVDM_MULTI_MACRO: macro = new (std::nothrow) CMacroMultiMacro; break;
    case QVDM_TEXTBLOCK: macro = new (std::nothrow) CMacroTextBlock; break;
    case QVDM_JOYSTICK: macro = new (std::nothrow) CMacroJoystick; break;
    case QVDM_MOUSE: macro = new (std::nothrow) CMacroMouse; break;
    default: break;
    }
    // An unknown family and a failed allocation both end as null and are not counted.
    if (macro)
        ++m_dwLiveMacros;
    return macro;
}

IQVD_Macro* CMacroFactory::CreateProduct()
{
    return MakeMacro(m_eFamily);
}

std::uint32_t CMacroFactory::ApplyParts(IQVD_Macro& macro)
{
    // Only flagged parts are applied; for the others the macro keeps what its constructor gave it.
    if (Given(MFC_SID))
        macro.SetSID(m_SID.c_str());
    if (Given(MFC_NAME))
        macro.SetName(m_Name.c_str());
    if (Given(MFC_DESCRIPTION))
        macro.SetDescription(m_Description.c_str());
    // The casts select the parts that fit the macro's class. A part for another family, such as a
    // text given to a shell macro, is passed over and the result is still QVD_OK.
    if (auto* function = QVD_DynamicCast<IQVD_MacroFunction>(&macro); function && Given(MFC_FUNCTION))
        function->SetFunction(m_eFunction);
    if (auto* shell = QVD_DynamicCast<IQVD_MacroShell>(&macro); shell && Given(MFC_SHELLCMD))
        shell->SetShell(m_ShellCommand.c_str(), m_ShellFolder.c_str());
    if (auto* textBlock = QVD_DynamicCast<IQVD_MacroTextBlock>(&macro)) {
        if (Given(MFC_TEXT)) {
            textBlock->SetText(m_Text);
            textBlock->SetUnicodePlayback(m_bUnicodePlayback);
        }
        if (Given(MFC_TEXTDELAY))
            textBlock->SetDelay(m_dwTextDelay);
    }
    // Modifier bits travel with the scan code, so bits given without a code are not applied.
    if (auto* singleKey = QVD_DynamicCast<IQVD_MacroSingleKey>(&macro); singleKey && Given(MFC_SINGLEKEY))
        singleKey->SetSingleKey(m_nSingleKeyScanCode, m_wModifierBits);
    if (auto* multiKey = QVD_DynamicCast<IQVD_MacroMultiKey>(&macro); multiKey && Given(MFC_EVENTS)) {
        // The staged events are the factory's own, made for this macro: it
        // takes them as they are rather than copies (a profile's thousands
        // of events were each made, copied and destroyed again).
        IQVD_EventSequence* events = multiKey->GetEventSequence();
        // Taking over works only between two CEventSequence objects. Any other implementation gets
        // copies, and the staged originals remain until GetProduct or ClearParts removes them.
        if (auto* own = QVD_DynamicCast<CEventSequence>(events))
            own->TakeAllFrom(m_StagedEvents);
        else
            events->CopyFrom(m_StagedEvents);
    }
    if (auto* multiMacro = QVD_DynamicCast<IQVD_MacroMultiMacro>(&macro); multiMacro && Given(MFC_MACROS))
        *multiMacro->GetMacroSequence() = m_StagedMembers;
    return QVD_OK;
}

void CMacroFactory::ClearParts()
{
    m_dwComponents = 0;
    m_eFamily = QVDM_NULL;
    m_SID.erase();
    m_Name.erase();
    m_Description.erase();
    m_eFunction = QVDMF_NONE;
    m_ShellCommand.erase();
    // Needed because SetShellCmd leaves the folder alone when given null; otherwise the previous
    // macro's folder would carry over.
    m_ShellFolder.erase();
    m_Text.erase();
    m_dwTextDelay = 0;
    m_bUnicodePlayback = false;
    m_nSingleKeyScanCode = -1;
    // AddSingleKeyModifier only adds bits, so it relies on starting from 0 for each macro.
    m_wModifierBits = 0;
    m_StagedEvents.RemoveAll();
    m_StagedMembers.RemoveAll();
}

// A macro the profile factory does not take (it has no profile under
// construction) goes back here instead of being lost.
std::uint32_t CMacroFactory::DeliverTo(IQVD_Macro* product)
{
    if (!product)
        return QVD_E_INVALIDARG;
    // Runs only with a profile factory set, which HasDelivery reports. After an error the macro is
    // already destroyed and its pointer must not be used.
    const std::uint32_t result = m_pProfileFactory->AddMacro(product);
    if (result != QVD_OK)
        Destroy(product);
    return result;
}
