/*
 * Declares a factory that stages the parts of a macro and builds the class its family calls for.
 * Public setters fill the private fields and mark them in a bit mask, and the protected overrides
 * are the steps the base template uses to create, fill, reset and deliver. Copying takes its own
 * route: BeginConstructionCopy builds an empty macro of the source's family and lets it copy the
 * content.
 */
#pragma once

#include "Model/Interface/IQVD_MacroFactory.h"
#include "Model/Interface/TGenericFactory.h"
#include "Model/Shared/CEventSequence.h"

#include <cstdint>

// Makes, copies and destroys macros. A family without a macro class (it
// can come from a profile file) is refused with QVD_E_INVALIDARG.
class CMacroFactory : public TGenericFactory<IQVD_MacroFactory, IQVD_Macro, IQVD_Macro>
{
public:
    enum : std::uint32_t
    {
        // One bit per part, tested with Given; a name and a text together make 0x804. MFC_BUILT
        // sits in the top bit, apart from the parts, and marks a finished build.
        MFC_FAMILY = 0x1,
        MFC_SID = 0x2,
        MFC_NAME = 0x4,
        MFC_DESCRIPTION = 0x8,
        MFC_FUNCTION = 0x20,
        MFC_SHELLCMD = 0x40,
        MFC_EVENTS = 0x80,
        MFC_MACROS = 0x100,
        MFC_SINGLEKEY = 0x200,
        MFC_MODIFIERS = 0x400,
        MFC_TEXT = 0x800,
        MFC_TEXTDELAY = 0x1000,
        MFC_BUILT = 0x80000000,
    };

    CMacroFactory() = default;
    ~CMacroFactory() override;
    std::uint32_t Initialize() override { return QVD_OK; }

    // Refuses null; if the copy fails midway, the construction is aborted and the error returned.
    std::uint32_t BeginConstructionCopy(IQVD_Macro* source) override;
    // Returns 1 when the product is already built.
    std::uint32_t BuildProduct() override;
    // A multi-key macro takes the staged events themselves when it is
    // built; events staged after that go when the macro is taken.
    IQVD_Macro* GetProduct() override;
    // Accepts null and then leaves the live count unchanged.
    std::uint32_t Destroy(IQVD_Macro* macro) override;

    std::uint32_t SetDelivery(IQVD_ProfileFactory* profileFactory) override;
    std::uint32_t SetMacroFamily(MACRO_FAMILY family) override;
    std::uint32_t SetSID(const QString& sid) override;
    std::uint32_t GenerateSID() override;
    std::uint32_t GenerateBoundSID(IQVD_GameKey* gameKey, GAMEKEY_SHIFTSTATE shiftState,
                                   ASSIGNMENT_FAMILY family) override;
    std::uint32_t SetName(const QString& name) override;
    std::uint32_t SetDescription(const QString& description) override;
    std::uint32_t SetFunction(MACRO_FUNCTION function) override;
    // Pass a null folder to leave the stored one as it is.
    std::uint32_t SetShellCmd(const QString& command, const QString& folder) override;
    std::uint32_t SetSingleKeyScanCode(std::int32_t code) override;
    std::uint32_t SetSingleKeyModifierBits(std::uint16_t modifiers) override;
    std::uint32_t AddSingleKeyModifier(std::uint16_t modifiers) override;
    // Takes the event over on success; null is refused.
    std::uint32_t AddEvent(IQVD_Event* event) override;
    std::uint32_t SetEventSequence(const IQVD_EventSequence& sequence) override;
    std::uint32_t ConnectEventFactory(IQVD_EventFactory& eventFactory) override;
    std::uint32_t AddMacroGuid(const QString& guid) override;
    std::uint32_t SetTextBlock(const QString& text, bool unicodePlayback) override;
    std::uint32_t SetTextBlockDelay(std::uint32_t milliseconds) override;

    // Macros made and not yet destroyed.
    std::uint32_t GetLiveCount() const { return m_dwLiveMacros; }

protected:
    IQVD_Macro* CreateProduct() override;
    std::uint32_t ApplyParts(IQVD_Macro& product) override;
    void ClearParts() override;
    bool HasDelivery() const override { return m_pProfileFactory != nullptr; }
    std::uint32_t DeliverTo(IQVD_Macro* product) override;

private:
    // True if at least one bit of the mask is set, so asking for two parts at once does not prove
    // that both were given.
    bool Given(std::uint32_t component) const { return (m_dwComponents & component) != 0; }
    // Also raises the live count, so each macro it returns needs one Destroy.
    IQVD_Macro* MakeMacro(std::uint32_t family);

    std::uint32_t m_dwComponents = 0;
    MACRO_FAMILY m_eFamily = QVDM_NULL;
    IQVD_String m_SID;
    IQVD_String m_Name;
    IQVD_String m_Description;
    MACRO_FUNCTION m_eFunction = QVDMF_NONE;
    IQVD_String m_ShellCommand;
    IQVD_String m_ShellFolder;
    IQVD_String m_Text;
    std::uint32_t m_dwTextDelay = 0;
    bool m_bUnicodePlayback = false;
    std::int32_t m_nSingleKeyScanCode = -1;
    std::uint16_t m_wModifierBits = 0;
    // Owns events between AddEvent and the build; a multi-key macro then takes them without
    // copying.
    CEventSequence m_StagedEvents;
    CMacroSequence m_StagedMembers;
    std::uint32_t m_dwLiveMacros = 0;
    // Not owned, and kept by ClearParts, so one SetDelivery serves many macros.
    IQVD_ProfileFactory* m_pProfileFactory = nullptr;
};
