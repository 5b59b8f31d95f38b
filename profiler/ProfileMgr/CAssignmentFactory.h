/*
 * Collects the parts of an assignment through setters and turns them into a CAssignment. The
 * setters come from the factory interface, while the protected overrides are the steps that the
 * generic template leaves to this class: making or copying the object, applying the parts,
 * resetting them and handing the result on. A profile factory given to SetDelivery receives the
 * finished assignment.
 */
#pragma once

#include "Model/Interface/IQVD_AssignmentFactory.h"
#include "Model/Interface/TGenericFactory.h"
#include "Model/Shared/CAssignments.h"

#include <cstdint>

// Makes, copies and destroys assignments. An assignment without a family
// (possible in a profile file) is refused with QVD_E_INVALIDARG.
class CAssignmentFactory : public TGenericFactory<IQVD_AssignmentFactory, IQVD_Assignment, CAssignment>
{
public:
    enum : std::uint32_t
    {
        // Each value is a bit of its own, so parts combine in one mask: game key and family
        // together give 0x11.
        AFC_GAMEKEY = 0x1,
        AFC_SHIFTSTATE = 0x2,
        AFC_MACROGUID = 0x4,
        AFC_PLAYMODE = 0x8,
        AFC_FAMILY = 0x10,
    };

    CAssignmentFactory() = default;
    std::uint32_t Initialize() override { return QVD_OK; }

    std::uint32_t Destroy(IQVD_Assignment* assignment) override;

    std::uint32_t SetDelivery(IQVD_ProfileFactory* profileFactory) override;
    std::uint32_t SetGameKey(IQVD_GameKey* gameKey) override;
    std::uint32_t SetShiftState(GAMEKEY_SHIFTSTATE eShiftState) override;
    std::uint32_t SetMacroGuid(const QString& macroGuid) override;
    std::uint32_t SetPlayMode(ASSIGNMENT_PLAYMODE ePlayMode) override;
    std::uint32_t SetFamily(ASSIGNMENT_FAMILY eFamily) override;

    // Assignments made and not yet destroyed.
    std::uint32_t GetLiveCount() const { return m_dwLiveAssignments; }

protected:
    CAssignment* CreateProduct() override;
    CAssignment* CopyProduct(const CAssignment& source) override;
    std::uint32_t ApplyParts(CAssignment& product) override;
    void ClearParts() override;
    bool HasDelivery() const override { return m_pProfileFactory != nullptr; }
    std::uint32_t DeliverTo(IQVD_Assignment* product) override;

private:
    // A plain pointer that the destructor does not delete; while it is null, HasDelivery reports
    // that there is nowhere to deliver.
    IQVD_ProfileFactory* m_pProfileFactory = nullptr;
    IQVD_GameKey* m_pGameKey = nullptr;
    GAMEKEY_SHIFTSTATE m_eShiftState = static_cast<GAMEKEY_SHIFTSTATE>(-1);
    IQVD_String m_MacroGuid;
    ASSIGNMENT_PLAYMODE m_ePlayMode = QVDAPM_NULL;
    ASSIGNMENT_FAMILY m_eFamily = QVDAF_NULL;
    std::uint32_t m_dwLiveAssignments = 0;
};
