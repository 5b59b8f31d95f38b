/*
 * Declares the concrete macro classes, each a small holder of one family's data behind an abstract
 * interface. The constructor hands the family tag to the base, setters store values, and getters
 * return copies, except for the event and macro sequences, which are handed out as pointers into
 * the macro. Callers can thus work with the interfaces, and CopyFrom reads its source through
 * those getters alone.
 */
#pragma once

#include "Model/Interface/IQVD_Macro.h"
#include "Model/Shared/CEventSequence.h"

// The macro classes, one per family. Only the macro factory makes, copies
// and destroys them; CopyFrom needs a source of the same family.

class CMacroShell : public IQVD_MacroShell
{
    QVD_DECLARE_DYNAMIC(CMacroShell)
public:
    CMacroShell() : IQVD_MacroShell(QVDM_SHELL) {}
    using IQVD_MacroShell::CopyFrom;
    // An override hides the base overloads of the same name, so the using line above is needed to
    // keep them callable on this class. The other families repeat the pair for the same reason.
    std::uint32_t CopyFrom(const IQVD_Macro& source) override;
    std::uint32_t SetShell(const QString& command, const QString& folder) override;
    QString GetShell() const override { return m_Command.c_str(); }
    QString GetShellDir() const override { return m_Folder.c_str(); }

private:
    IQVD_String m_Command;
    IQVD_String m_Folder;
};

class CMacroFunction : public IQVD_MacroFunction
{
    QVD_DECLARE_DYNAMIC(CMacroFunction)
public:
    CMacroFunction() : IQVD_MacroFunction(QVDM_FUNCTION) {}
    using IQVD_MacroFunction::CopyFrom;
    std::uint32_t CopyFrom(const IQVD_Macro& source) override;
    std::uint32_t SetFunction(MACRO_FUNCTION function) override;
    MACRO_FUNCTION GetFunction() const override { return m_eFunction; }

private:
    // Stays QVDMF_NONE until SetFunction or a copy gives it a value.
    MACRO_FUNCTION m_eFunction = QVDMF_NONE;
};

class CMacroSingleKey : public IQVD_MacroSingleKey
{
    QVD_DECLARE_DYNAMIC(CMacroSingleKey)
public:
    CMacroSingleKey() : IQVD_MacroSingleKey(QVDM_SINGLE_KEY) {}
    using IQVD_MacroSingleKey::CopyFrom;
    std::uint32_t CopyFrom(const IQVD_Macro& source) override;
    std::uint32_t DownloadToDevice(IQVD_GameKey* gameKey) override;
    std::uint32_t SetSingleKey(std::int32_t code, std::uint16_t modifiers) override;
    std::int32_t GetSingleKeyScanCode() const override { return m_nScanCode; }
    std::uint16_t GetSingleKeyModifier() const override { return m_wModifiers; }

private:
    // Starts at -1, the same value that CProfile::SetDefaultAssignment reads as "no default key".
    // Zero would not do as a marker there, because the test is for -1 alone.
    std::int32_t m_nScanCode = -1;
    std::uint16_t m_wModifiers = 0;
};

class CMacroMultiKey : public IQVD_MacroMultiKey
{
    QVD_DECLARE_DYNAMIC(CMacroMultiKey)
public:
    CMacroMultiKey() : IQVD_MacroMultiKey(QVDM_MULTI_KEY) {}
    // Gives its events back to the event factory.
    ~CMacroMultiKey() override;
    using IQVD_MacroMultiKey::CopyFrom;
    std::uint32_t CopyFrom(const IQVD_Macro& source) override;
    // Points into this macro, so it must not be used after the macro is destroyed. Changes made
    // through it do not pass through AddEvent and the edit note made there.
    IQVD_EventSequence* GetEventSequence() override { return &m_Events; }
    const IQVD_EventSequence* GetEventSequence() const override { return &m_Events; }
    std::uint32_t AddEvent(IQVD_Event* event) override;

private:
    // Held by value, so the sequence lives and dies with the macro; the destructor empties it
    // first.
    CEventSequence m_Events;
};

class CMacroMultiMacro : public IQVD_MacroMultiMacro
{
    QVD_DECLARE_DYNAMIC(CMacroMultiMacro)
public:
    CMacroMultiMacro() : IQVD_MacroMultiMacro(QVDM_MULTI_MACRO) {}
    using IQVD_MacroMultiMacro::CopyFrom;
    std::uint32_t CopyFrom(const IQVD_Macro& source) override;
    // Not null, and valid only as long as the macro lives. A caller that needs the list for longer
    // has to copy it, as CopyFrom does.
    CMacroSequence* GetMacroSequence() override { return &m_Members; }
    const CMacroSequence* GetMacroSequence() const override { return &m_Members; }
    std::uint32_t AddMacroGuid(const IQVD_String& guid) override;

private:
    CMacroSequence m_Members;
};

class CMacroTextBlock : public IQVD_MacroTextBlock
{
    QVD_DECLARE_DYNAMIC(CMacroTextBlock)
public:
    CMacroTextBlock() : IQVD_MacroTextBlock(QVDM_TEXTBLOCK) {}
    using IQVD_MacroTextBlock::CopyFrom;
    std::uint32_t CopyFrom(const IQVD_Macro& source) override;
    std::uint32_t SetText(const QString& text) override;
    std::uint32_t SetText(const IQVD_String& text) override;
    std::uint32_t SetDelay(std::uint32_t milliseconds) override;
    // Returned by value, so the caller's text stays as it was when SetText is called later.
    IQVD_String GetText() const override { return m_Text; }
    std::uint32_t GetDelay() const override { return m_dwDelay; }
    void SetUnicodePlayback(bool unicode) override { m_bUnicode = unicode; }
    bool IsUnicodePlayback() const override { return m_bUnicode; }

private:
    IQVD_String m_Text;
    // In milliseconds; 0 until SetDelay or a copy changes it.
    std::uint32_t m_dwDelay = 0;
    bool m_bUnicode = false;
};

// Adds no data of its own; the class exists to give the family its tag and its place in the
// dynamic cast chain. CMacroMouse is built the same way.
class CMacroJoystick : public IQVD_MacroJoystick
{
    QVD_DECLARE_DYNAMIC(CMacroJoystick)
public:
    CMacroJoystick() : IQVD_MacroJoystick(QVDM_JOYSTICK) {}
    using IQVD_MacroJoystick::CopyFrom;
    std::uint32_t CopyFrom(const IQVD_Macro& source) override;
};

class CMacroMouse : public IQVD_MacroMouse
{
    QVD_DECLARE_DYNAMIC(CMacroMouse)
public:
    CMacroMouse() : IQVD_MacroMouse(QVDM_MOUSE) {}
    using IQVD_MacroMouse::CopyFrom;
    std::uint32_t CopyFrom(const IQVD_Macro& source) override;
};
