#pragma once

#include "Model/Interface/IQVD_Macro.h"
#include "Model/Interface/IQVD_MacroPlayState.h"

#include <QString>

#include <bitset>
#include <cstdint>

// The play states that do their work at once and are done: the base of the
// shell, function, joystick and mouse play states.
class CImmediatePlayState : public IQVD_MacroPlayState
{
public:
    std::uint32_t NextEventAt() override { return 0; }
    std::uint32_t AdvanceStep(std::uint32_t) override { return QVD_OK; }
    void ReleaseTrigger() override {}
    bool IsDone() override { return true; }
    std::uint32_t Abort() override { return QVD_E_NOTIMPL; }
    std::uint32_t Shutdown() override { return QVD_OK; }
};

// Presses a key with its modifiers while the P-key is held.
class CMacroSingleKeyPlayState : public IQVD_MacroPlayState
{
public:
    // Bits of the modifier set.
    enum : std::size_t
    {
        kControl = 0,
        kShift = 1,
        kRightShift = 2,
        kCommand = 3,
        kRightCommand = 4,
        kOption = 5,
        kRightOption = 6,
        kRightControl = 13,
    };

    std::uint32_t SetMacro(IQVD_Macro* macro) override;
    std::uint32_t Initialize(std::uint32_t now) override;
    std::uint32_t NextEventAt() override { return m_bDone ? 0 : kDurationForever; }
    std::uint32_t AdvanceStep(std::uint32_t) override { return QVD_OK; }
    void ReleaseTrigger() override;
    bool IsDone() override { return m_bDone; }
    std::uint32_t Abort() override;
    std::uint32_t Shutdown() override;

    std::uint32_t EventCount() const { return m_dwEventCount; }
    const std::bitset<64>& Modifiers() const { return m_Modifiers; }

private:
    void PostModifiers(bool down);

    std::uint32_t m_dwEventCount = 0;
    std::int32_t m_nKeyCode = -1;
    std::bitset<64> m_Modifiers;
    bool m_bDone = true;
};

// Opens a file, folder or web address with the desktop's default handler.
class CMacroShellPlayState : public CImmediatePlayState
{
public:
    std::uint32_t SetMacro(IQVD_Macro* macro) override;
    std::uint32_t Initialize(std::uint32_t now) override;

private:
    QString m_Command;
    QString m_Directory;
};

// Runs one of the built-in functions.
class CMacroFunctionPlayState : public CImmediatePlayState
{
public:
    std::uint32_t SetMacro(IQVD_Macro* macro) override;
    std::uint32_t Initialize(std::uint32_t now) override;

private:
    MACRO_FUNCTION m_eFunction = QVDMF_NONE;
};

// The stick's joystick and mouse modes come from the main window, not from
// playback: these post nothing.
class CMacroJoystickPlayState : public CImmediatePlayState
{
public:
    std::uint32_t SetMacro(IQVD_Macro* macro) override;
    std::uint32_t Initialize(std::uint32_t) override { return QVD_OK; }
};

class CMacroMousePlayState : public CImmediatePlayState
{
public:
    std::uint32_t SetMacro(IQVD_Macro* macro) override;
    std::uint32_t Initialize(std::uint32_t) override { return QVD_OK; }
};
