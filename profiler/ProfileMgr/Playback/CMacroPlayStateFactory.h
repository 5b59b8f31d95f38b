#pragma once

#include "Model/Interface/IQVD_MacroPlayStateFactory.h"
#include "Model/Interface/IQVD_String.h"

#include <atomic>
#include <cstdint>

// Builds the play state of a macro by its family: shell, function, single
// key, multi-key, text block, joystick and mouse macros have one;
// multi-macros and unknown families none.
class CMacroPlayStateFactory : public IQVD_MacroPlayStateFactory
{
public:
    enum : std::uint32_t
    {
        MPSF_MACRO = 1,
        MPSF_GAMEKEYSID = 2,
        MPSF_PLAYMODE = 4,
        MPSF_SHIFTSTATE = 8,
        MPSF_FAMILY = 16,
        MPSF_BUILT = 0x80000000,
    };

    CMacroPlayStateFactory() = default;
    ~CMacroPlayStateFactory() override;

    std::uint32_t Initialize() override;
    std::uint32_t BeginConstruction() override;
    std::uint32_t BeginConstructionCopy(IQVD_MacroPlayState*) override { return QVD_E_NOTIMPL; }
    std::uint32_t BuildProduct() override;
    std::uint32_t DeliverProduct() override { return QVD_E_NOTIMPL; }
    IQVD_MacroPlayState* GetProduct() override;
    std::uint32_t AbortProduct() override;
    std::uint32_t Destroy(IQVD_MacroPlayState* playState) override;

    std::uint32_t SetMacro(IQVD_Macro* macro) override;
    std::uint32_t SetGameKeySID(const QString& sid) override;
    std::uint32_t SetPlayMode(ASSIGNMENT_PLAYMODE playMode) override;
    std::uint32_t SetShiftState(GAMEKEY_SHIFTSTATE shiftState) override;
    std::uint32_t SetFamily(ASSIGNMENT_FAMILY family) override;

    // Play states made and not yet destroyed.
    std::uint32_t GetLiveCount() const { return m_dwLive.load(); }

private:
    void Reset();
    bool Given(std::uint32_t component) const { return (m_dwComponents & component) != 0; }
    // Each component may be set once per construction.
    void Take(std::uint32_t component);

    std::uint32_t m_dwComponents = 0;
    IQVD_Macro* m_pMacro = nullptr;
    IQVD_String m_GameKeySID;
    ASSIGNMENT_PLAYMODE m_ePlayMode = QVDAPM_NULL;
    GAMEKEY_SHIFTSTATE m_eShiftState = static_cast<GAMEKEY_SHIFTSTATE>(-1);
    ASSIGNMENT_FAMILY m_eFamily = QVDAF_KEYBOARD;
    IQVD_MacroPlayState* m_pProduct = nullptr;
    // Play states are destroyed on the playback thread and on the threads
    // that start armed presses.
    std::atomic<std::uint32_t> m_dwLive{0};
};
