/*
 * Holds one profile in memory: its macros, two sets of key assignments, the script text, a target
 * and the backlight colours. The device family passed to a call picks the assignment set it works
 * on, while the macros live in the profile's own container. NoteChange raises a counter and
 * reports a model edit, so two readings of GetChangeCount tell a caller whether an edit was noted
 * in between. Lookups that belong to other parts of the program arrive through SetServices, which
 * is static and so serves all profiles at once.
 */
#pragma once

#include "Model/Interface/ModelEdits.h"

#include "Model/Interface/IQVD_Profile.h"
#include "Model/Shared/CAssignments.h"

#include <QByteArray>

#include <array>
#include <functional>

class IQVD_KeyboardModel;

// What a profile needs of the parts of the program that own the keyboard
// models and the devices. They install their lookups at start-up; without
// them a profile uses the built-in keyboard models and has no device names.
struct ProfileServices
{
    // An empty std::function throws when it is called, so each of these lookups has to be tested
    // before use.
    std::function<IQVD_KeyboardModel*(ASSIGNMENT_FAMILY)> keyboardModel;
    std::function<QString(void* deviceHandle)> profilesToGoDeviceName;
    std::function<QString(void* deviceHandle)> deviceProductName;
};

class CMacroContainer : public IQVD_MacroContainer
{
public:
    CMacroContainer() = default;
    // Two containers with the same macro pointers would each give them back to the factory when
    // destroyed, so copying is barred.
    CMacroContainer(const CMacroContainer&) = delete;
    // Gives every macro back to the macro factory.
    ~CMacroContainer() override;
    void Sort() override;
};

class CProfile : public IQVD_Profile
{
    QVD_DECLARE_DYNAMIC(CProfile)
public:
    // The name of the function macros that run the script.
    static QString RunScriptMacroName();
    static void SetServices(ProfileServices services);

    CProfile();
    // A deep copy: macros through the macro factory (with new container
    // ids), assignments through the assignment factory.
    CProfile(const CProfile& other);
    // Copying into an existing profile is barred; a copy can be made only by constructing a new
    // profile.
    CProfile& operator=(const CProfile&) = delete;
    ~CProfile() override;

    void OnNotification(std::uint32_t id, IQVD_Object* sender, void* context) override;
    bool IsActive() const { return m_bActive; }

    // The GUID is the string id itself, so SetSID changes what this returns as well.
    std::uint32_t GetGUID(IQVD_String& guid) const override { return GetSID(guid); }
    std::uint32_t SetName(const QString& name) override
    {
        // The change is noted before the name is stored and without comparing old and new, so
        // setting the same name again counts too.
        NoteChange();
        return IQVD_Profile::SetName(name);
    }
    std::uint32_t SetSID(const QString& sid) override
    {
        NoteChange();
        return IQVD_Profile::SetSID(sid);
    }
    // The counter has 32 bits and wraps from 4294967295 to 0, so test two readings for being
    // different, not for one being greater.
    std::uint32_t GetChangeCount() const override { return m_dwChangeCount; }
    // Leaves the argument as it was, so callers have to look at the result before they use the
    // string.
    std::uint32_t GetAuthor(IQVD_String&) const override { return QVD_E_NOTIMPL; }
    std::uint32_t SetRevision(const QString& revision) override;
    std::uint32_t GetRevision(IQVD_String& revision) const override;
    std::uint32_t GetRevision(int& major, int& minor) const override;
    std::uint32_t SetDescription(const QString& description) override;
    std::uint32_t GetDescription(IQVD_String& description) const override;
    std::uint32_t SetTarget(const QString& target) override;
    std::uint32_t GetTarget(IQVD_String& target) const override;
    std::uint32_t SetTargetPrompt(ETARGETPROMPT prompt) override;
    ETARGETPROMPT GetTargetPrompt() const override { return m_eTargetPrompt; }
    std::uint32_t SetProcessLocked(bool locked) override;
    bool GetProcessLocked() const override { return m_bProcessLocked; }
    std::uint32_t Activate() override;
    // Reports success without doing any work, so QVD_OK from here says nothing about a device.
    std::uint32_t DownloadAssignments() override { return QVD_OK; }
    std::uint32_t Deactivate() override;

    // Gives out the profile's own container, not a copy. The pointer is good for as long as the
    // profile lives, and changes made through it do not pass through AddMacro or RemoveMacro.
    IQVD_MacroContainer* GetMacroContainer() override { return &m_Macros; }
    std::uint32_t AddMacro(IQVD_Macro* macro) override;
    IQVD_Macro* ReplaceMacroByID(std::uint32_t id, IQVD_Macro* macro) override;
    IQVD_Macro* ReplaceMacroBySID(IQVD_Macro* macro) override;
    std::uint32_t RemoveMacro(IQVD_Macro* macro) override;
    std::uint32_t RenameMacro(IQVD_Macro* macro, const QString& name) override;
    int GetMacroCount() const override { return m_Macros.GetCount(); }
    IQVD_Macro* GetMacroByNo(int n) const override;
    // Numeric ids are looked up in this profile's container. A copied profile gives its macros new
    // ones, so an id taken from the original must not be used on the copy.
    IQVD_Macro* GetMacroByID(std::uint32_t id) const override { return m_Macros.GetByID(id); }
    IQVD_Macro* GetMacroBySID(const IQVD_String& sid) const override;
    IQVD_Macro* GetMacroByName(const IQVD_String& name) const override;
    std::uint32_t GenerateUniqueMacroName(const QString& base, IQVD_String& name) const override;

    int GetAssignmentCount() const override;
    IQVD_Assignment* GetAssignmentByNo(int n) const override;
    IQVD_Assignment* GetAssignmentByMacroSID(const IQVD_String& macroSID) const override;
    IQVD_Assignment* GetAssignment(IQVD_GameKey* gameKey, GAMEKEY_SHIFTSTATE shiftState,
                                   ASSIGNMENT_FAMILY family) const override;
    std::uint32_t AddAssignment(IQVD_Assignment* assignment) override;
    std::uint32_t SetAssignment(IQVD_GameKey* gameKey, GAMEKEY_SHIFTSTATE shiftState, IQVD_Macro* macro,
                                ASSIGNMENT_FAMILY family) override;
    std::uint32_t SetDefaultAssignment(IQVD_GameKey* gameKey, GAMEKEY_SHIFTSTATE shiftState,
                                       ASSIGNMENT_FAMILY family) override;
    std::uint32_t ResetAllGamekeysToDefault(ASSIGNMENT_FAMILY family) override;
    std::uint32_t RemoveAssignment(IQVD_GameKey* gameKey, GAMEKEY_SHIFTSTATE shiftState,
                                   ASSIGNMENT_FAMILY family) override;
    std::uint32_t RemoveAssignmentBySID(const IQVD_String& macroSID) override;
    std::uint32_t RemoveAllAssignments(ASSIGNMENT_FAMILY family) override;
    std::uint32_t AssignAllScript(ASSIGNMENT_FAMILY family) override;

    IQVD_Macro* GetMacroOnGameKey(IQVD_GameKey* gameKey, GAMEKEY_SHIFTSTATE shiftState,
                                  ASSIGNMENT_FAMILY family) const override;
    bool IsMacroAssigned(IQVD_Macro* macro) const override;

    // Counts bytes without the closing zero: a script of "abc" gives 3, and a null script gives 0.
    std::uint32_t GetScriptLength() const override { return static_cast<std::uint32_t>(m_sScript.size()); }
    // The result is a zero-terminated string even when there is no script. It points into
    // m_sScript, so it is good only until the script changes or the profile is destroyed.
    const char* GetScriptContent() const override { return m_sScript.isNull() ? "" : m_sScript.constData(); }
    std::uint32_t SetScriptContent(const char* script) override;

    std::uint32_t SetBackLightColor(const QVD_BACKLIGHT_COLOR& color) override;
    QVD_BACKLIGHT_COLOR GetBackLightColor(GAMEKEY_SHIFTSTATE shiftState) const override;

    std::uint32_t SetProfilesToGoDeviceHandle(void* handle) override;
    void* GetProfilesToGoDeviceHandle() const override { return m_pProfilesToGoDevice; }
    // No separate flag is kept: the handle alone decides, so this and GetProfilesToGoDeviceHandle
    // cannot disagree.
    bool IsProfileToGo() const override { return m_pProfilesToGoDevice != nullptr; }
    std::uint32_t GetFormattedName(IQVD_String& name) const override;

private:
    CAssignments& AssignmentsOf(ASSIGNMENT_FAMILY family);
    // The const twin lets the const queries reach the assignment sets without a cast.
    const CAssignments& AssignmentsOf(ASSIGNMENT_FAMILY family) const;
    // Puts a macro made for a key in place of any macro with its bound id
    // (that one is destroyed) and assigns it.
    std::uint32_t PlaceBoundMacro(IQVD_Macro* macro, IQVD_GameKey* gameKey, GAMEKEY_SHIFTSTATE shiftState,
                                  ASSIGNMENT_FAMILY family);
    void DestroyMacro(IQVD_Macro* macro);
    void RegisterForProfileNotifications();

    bool m_bActive = false;
    IQVD_String m_Description;
    IQVD_String m_Target;
    ETARGETPROMPT m_eTargetPrompt = TARGETPROMPT_NONE;
    // Members are destroyed in reverse order of declaration, so the two assignment sets below go
    // before this container does.
    CMacroContainer m_Macros;
    CKeyboardAssignments m_KeyboardAssignments;
    CLeftHandControllerAssignments m_GameboardAssignments;
    IQVD_String m_Revision;
    bool m_bProcessLocked = false;
    // Every change also counts as an edit of the model.
    void NoteChange()
    {
        ++m_dwChangeCount;
        ModelEdits::Note();
    }

    std::uint32_t m_dwChangeCount = 0;
    QByteArray m_sScript; // null: no script
    // The array does not check an index given in brackets, so one worked out from a shift state
    // has to be 0, 1 or 2.
    std::array<QVD_BACKLIGHT_COLOR, 3> m_BacklightColors;
    void* m_pProfilesToGoDevice = nullptr;
};
