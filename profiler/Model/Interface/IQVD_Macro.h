#pragma once

#include "Model/Interface/IQVD_Event.h"
#include "Model/Interface/IQVD_Object.h"
#include "Model/Interface/ModelResults.h"
#include "Model/Interface/IQVD_String.h"
#include "Model/Interface/GameKeyTypes.h"
#include "Utilities/Guid.h"

#include "platform/Assert.h"

#include <QString>

#include <cstdint>
#include <vector>

class IQVD_GameKey;

// What a macro is; it selects the macro's class. 0: never set.
enum MACRO_FAMILY : std::uint32_t
{
    QVDM_NULL = 0,
    QVDM_SHELL = 2,
    QVDM_FUNCTION = 3,
    QVDM_SINGLE_KEY = 4,
    QVDM_MULTI_KEY = 5,
    QVDM_MULTI_MACRO = 6,
    QVDM_TEXTBLOCK = 7,
    QVDM_JOYSTICK = 8,
    QVDM_MOUSE = 9,
};

// Whether a family has a macro class.
constexpr bool IsMacroFamilyWithClass(std::uint32_t family)
{
    return family >= QVDM_SHELL && family <= QVDM_MOUSE;
}

// The built-in function of a function macro. 0: none.
enum MACRO_FUNCTION : std::uint32_t
{
    QVDMF_NONE = 0,
    QVDMF_BROWSER = 1,
    QVDMF_EMAIL = 2,
    QVDMF_MEDIA_PLAYER = 3,
    QVDMF_CALCULATOR = 4,
    QVDMF_HOME_FOLDER = 5,
    QVDMF_RUN_SCRIPT = 6,
    QVDMF_SHIFT_M1 = 7,
    QVDMF_SHIFT_M2 = 8,
    QVDMF_SHIFT_M3 = 9,
};

// What a P-key plays. The string id is a GUID text; a bound macro (made by
// the system for one key) has a string id that encodes the game key code,
// shift state and assignment family it was made for.
class IQVD_Macro : public IQVD_Name_SIDObject
{
    QVD_DECLARE_DYNAMIC(IQVD_Macro)
public:
    virtual bool IsBoundSID() const = 0;
    virtual std::int32_t GetBoundSIDScanCode() const = 0;
    virtual GAMEKEY_SHIFTSTATE GetBoundSIDShiftState() const = 0;
    virtual ASSIGNMENT_FAMILY GetBoundSIDAssignmentFamily() const = 0;
    virtual std::uint32_t SetMacroFamily(MACRO_FAMILY family) = 0;
    virtual MACRO_FAMILY GetMacroFamily() const = 0;
    using IQVD_Name_SIDObject::CopyFrom;
    virtual std::uint32_t CopyFrom(const IQVD_Macro& source) = 0;
    virtual std::uint32_t SetDescription(const QString& description) = 0;
    virtual std::uint32_t GetDescription(IQVD_String& description) const = 0;
    // Nothing is sent to any device; kept for the callers that ask.
    virtual std::uint32_t DownloadToDevice(IQVD_GameKey* gameKey) = 0;
};

// What every macro family shares: its family and a description.
class CMacro : public IQVD_Macro
{
    QVD_DECLARE_DYNAMIC(CMacro)
public:
    // Stamps the game key code, shift state and assignment family into a GUID.
    static void BindSID(GUID& guid, std::int32_t code, std::uint8_t shiftState, std::uint8_t family);
    // The base of every bound string id; stored profiles contain such ids.
    static const GUID g_guidBoundSID;
    // The bound string id of a key, shift state and family.
    static QString BoundSIDText(std::int32_t code, std::uint8_t shiftState, std::uint8_t family);

    // A string id that is no GUID text (a damaged file) counts as not bound,
    // with zero fields.
    bool IsBoundSID() const override;
    std::int32_t GetBoundSIDScanCode() const override;
    GAMEKEY_SHIFTSTATE GetBoundSIDShiftState() const override;
    ASSIGNMENT_FAMILY GetBoundSIDAssignmentFamily() const override;
    std::uint32_t SetMacroFamily(MACRO_FAMILY family) override;
    MACRO_FAMILY GetMacroFamily() const override { return m_eFamily; }
    using IQVD_Macro::CopyFrom;
    std::uint32_t CopyFrom(const IQVD_Macro& source) override;
    std::uint32_t SetDescription(const QString& description) override;
    std::uint32_t GetDescription(IQVD_String& description) const override;
    std::uint32_t DownloadToDevice(IQVD_GameKey*) override { return 0; }

protected:
    CMacro() = default;
    explicit CMacro(MACRO_FAMILY family) : m_eFamily(family) {}
    CMacro(const CMacro&) = delete;
    CMacro& operator=(const CMacro&) = delete;

private:
    GUID BoundGUID() const;

    MACRO_FAMILY m_eFamily = QVDM_NULL;
    IQVD_String m_Description;
};

// The member macros of a multi-macro, by string id, in order.
class IQVD_MacroSequence
{
public:
    virtual ~IQVD_MacroSequence() = default;
};

class CMacroSequence : public IQVD_MacroSequence
{
public:
    int GetCount() const { return static_cast<int>(m_Guids.size()); }
    const IQVD_String& GetAt(int index) const
    {
        QVD_ASSERT(0 <= index && index < GetCount());
        return m_Guids[static_cast<std::size_t>(index)];
    }
    void Add(const IQVD_String& guid) { m_Guids.push_back(guid); }
    void RemoveAll() { m_Guids.clear(); }
    CMacroSequence& operator=(const CMacroSequence& other) = default;

private:
    std::vector<IQVD_String> m_Guids;
};

class IQVD_MacroShell : public CMacro
{
    QVD_DECLARE_DYNAMIC(IQVD_MacroShell)
public:
    virtual std::uint32_t SetShell(const QString& command, const QString& folder) = 0;
    virtual QString GetShell() const = 0;
    virtual QString GetShellDir() const = 0;

protected:
    using CMacro::CMacro;
};

class IQVD_MacroFunction : public CMacro
{
    QVD_DECLARE_DYNAMIC(IQVD_MacroFunction)
public:
    virtual std::uint32_t SetFunction(MACRO_FUNCTION function) = 0;
    virtual MACRO_FUNCTION GetFunction() const = 0;

protected:
    using CMacro::CMacro;
};

class IQVD_MacroSingleKey : public CMacro
{
    QVD_DECLARE_DYNAMIC(IQVD_MacroSingleKey)
public:
    // Also names the macro after its keystroke.
    virtual std::uint32_t SetSingleKey(std::int32_t code, std::uint16_t modifiers) = 0;
    virtual std::int32_t GetSingleKeyScanCode() const = 0;
    virtual std::uint16_t GetSingleKeyModifier() const = 0;

protected:
    using CMacro::CMacro;
};

class IQVD_MacroMultiKey : public CMacro
{
    QVD_DECLARE_DYNAMIC(IQVD_MacroMultiKey)
public:
    virtual IQVD_EventSequence* GetEventSequence() = 0;
    virtual const IQVD_EventSequence* GetEventSequence() const = 0;
    // The macro takes the event over.
    virtual std::uint32_t AddEvent(IQVD_Event* event) = 0;

protected:
    using CMacro::CMacro;
};

class IQVD_MacroMultiMacro : public CMacro
{
    QVD_DECLARE_DYNAMIC(IQVD_MacroMultiMacro)
public:
    virtual CMacroSequence* GetMacroSequence() = 0;
    virtual const CMacroSequence* GetMacroSequence() const = 0;
    virtual std::uint32_t AddMacroGuid(const IQVD_String& guid) = 0;

protected:
    using CMacro::CMacro;
};

class IQVD_MacroTextBlock : public CMacro
{
    QVD_DECLARE_DYNAMIC(IQVD_MacroTextBlock)
public:
    virtual std::uint32_t SetText(const QString& text) = 0;
    virtual std::uint32_t SetText(const IQVD_String& text) = 0;
    virtual std::uint32_t SetDelay(std::uint32_t milliseconds) = 0;
    virtual IQVD_String GetText() const = 0;
    virtual std::uint32_t GetDelay() const = 0;
    virtual void SetUnicodePlayback(bool unicode) = 0;
    virtual bool IsUnicodePlayback() const = 0;

protected:
    using CMacro::CMacro;
};

class IQVD_MacroJoystick : public CMacro
{
    QVD_DECLARE_DYNAMIC(IQVD_MacroJoystick)
protected:
    using CMacro::CMacro;
};

class IQVD_MacroMouse : public CMacro
{
    QVD_DECLARE_DYNAMIC(IQVD_MacroMouse)
protected:
    using CMacro::CMacro;
};
