#pragma once

#include "Model/Interface/IQVD_Assignment.h"
#include "Model/Interface/IQVD_Macro.h"
#include "Model/Interface/IQVD_Object.h"
#include "Model/Interface/ModelResults.h"
#include "Model/Interface/IQVD_String.h"
#include "Model/Interface/GameKeyTypes.h"
#include "Model/Interface/TObjectContainer.h"

#include <QString>

#include <cstdint>

class IQVD_GameKey;

// How a profile's target is chosen.
enum ETARGETPROMPT : std::uint32_t
{
    TARGETPROMPT_NONE = 0,
    TARGETPROMPT_LCD = 1, // chosen on the LCD
};

// The backlight colour of one shift state (M1, M2 or M3).
struct QVD_BACKLIGHT_COLOR
{
    GAMEKEY_SHIFTSTATE eShiftState;
    std::uint8_t red;
    std::uint8_t green;
    std::uint8_t blue;
};

// A profile's macros. Unlike other containers it owns them: destroying it
// gives every macro back to the macro factory.
class IQVD_MacroContainer : public TSIDObjectContainer<IQVD_Macro, CHandleGenerator>
{
public:
    // Orders the macros by name in the user's language.
    virtual void Sort() = 0;
};

// The order of Sort: a before b by the localized comparison of their names.
bool MacroCompareLessThan(IQVD_Macro* a, IQVD_Macro* b);

// Profiles, not owned.
class IQVD_Profile;
class IQVD_ProfileContainer : public TSIDObjectContainer<IQVD_Profile, CHandleGenerator>
{
};

// The user's assignments for one game or application: its macros, the
// keyboard and gameboard assignment sets, target, script and backlight
// colours. The string id is the profile's GUID text.
class IQVD_Profile : public IQVD_Name_SIDObject
{
    QVD_DECLARE_DYNAMIC(IQVD_Profile)
public:
    virtual std::uint32_t GetGUID(IQVD_String& guid) const = 0;
    // Goes up with every change made through the profile's own setters
    // (not with changes made inside one of its macros): the store leaves
    // the file of a profile alone that has not changed since it was read.
    virtual std::uint32_t GetChangeCount() const = 0;
    virtual std::uint32_t GetAuthor(IQVD_String& author) const = 0;
    virtual std::uint32_t SetRevision(const QString& revision) = 0;
    virtual std::uint32_t GetRevision(IQVD_String& revision) const = 0;
    virtual std::uint32_t GetRevision(int& major, int& minor) const = 0;
    virtual std::uint32_t SetDescription(const QString& description) = 0;
    virtual std::uint32_t GetDescription(IQVD_String& description) const = 0;
    virtual std::uint32_t SetTarget(const QString& target) = 0;
    virtual std::uint32_t GetTarget(IQVD_String& target) const = 0;
    virtual std::uint32_t SetTargetPrompt(ETARGETPROMPT prompt) = 0;
    virtual ETARGETPROMPT GetTargetPrompt() const = 0;
    virtual std::uint32_t SetProcessLocked(bool locked) = 0;
    virtual bool GetProcessLocked() const = 0;
    virtual std::uint32_t Activate() = 0;
    // Nothing is sent to any device.
    virtual std::uint32_t DownloadAssignments() = 0;
    virtual std::uint32_t Deactivate() = 0;

    virtual IQVD_MacroContainer* GetMacroContainer() = 0;
    // The profile takes the macro over.
    virtual std::uint32_t AddMacro(IQVD_Macro* macro) = 0;
    // Both return the macro taken out (the caller destroys it), or NULL.
    virtual IQVD_Macro* ReplaceMacroByID(std::uint32_t id, IQVD_Macro* macro) = 0;
    virtual IQVD_Macro* ReplaceMacroBySID(IQVD_Macro* macro) = 0;
    // Destroys the macro and drops its assignments.
    virtual std::uint32_t RemoveMacro(IQVD_Macro* macro) = 0;
    // A bound macro becomes an ordinary one with a new GUID; its
    // assignments of both families follow it.
    virtual std::uint32_t RenameMacro(IQVD_Macro* macro, const QString& name) = 0;
    virtual int GetMacroCount() const = 0;
    virtual IQVD_Macro* GetMacroByNo(int n) const = 0;
    virtual IQVD_Macro* GetMacroByID(std::uint32_t id) const = 0;
    // String ids and names compare with letter case.
    virtual IQVD_Macro* GetMacroBySID(const IQVD_String& sid) const = 0;
    virtual IQVD_Macro* GetMacroByName(const IQVD_String& name) const = 0;
    // base, "base 1", "base 2" ...: the first name no macro has.
    virtual std::uint32_t GenerateUniqueMacroName(const QString& base, IQVD_String& name) const = 0;

    // Both sets, keyboard first.
    virtual int GetAssignmentCount() const = 0;
    virtual IQVD_Assignment* GetAssignmentByNo(int n) const = 0;
    virtual IQVD_Assignment* GetAssignmentByMacroSID(const IQVD_String& macroSID) const = 0;
    virtual IQVD_Assignment* GetAssignment(IQVD_GameKey* gameKey, GAMEKEY_SHIFTSTATE shiftState,
                                           ASSIGNMENT_FAMILY family) const = 0;
    // The assignment goes to the set of its own family; the profile takes it over.
    virtual std::uint32_t AddAssignment(IQVD_Assignment* assignment) = 0;
    // Also adds the macro to the profile.
    virtual std::uint32_t SetAssignment(IQVD_GameKey* gameKey, GAMEKEY_SHIFTSTATE shiftState, IQVD_Macro* macro,
                                        ASSIGNMENT_FAMILY family) = 0;
    // M1: a bound single-key macro typing the key's default key; M2, M3: none.
    virtual std::uint32_t SetDefaultAssignment(IQVD_GameKey* gameKey, GAMEKEY_SHIFTSTATE shiftState,
                                               ASSIGNMENT_FAMILY family) = 0;
    virtual std::uint32_t ResetAllGamekeysToDefault(ASSIGNMENT_FAMILY family) = 0;
    virtual std::uint32_t RemoveAssignment(IQVD_GameKey* gameKey, GAMEKEY_SHIFTSTATE shiftState,
                                           ASSIGNMENT_FAMILY family) = 0;
    virtual std::uint32_t RemoveAssignmentBySID(const IQVD_String& macroSID) = 0;
    virtual std::uint32_t RemoveAllAssignments(ASSIGNMENT_FAMILY family) = 0;
    // Every key and shift state M1 to M3 runs the profile script.
    virtual std::uint32_t AssignAllScript(ASSIGNMENT_FAMILY family) = 0;

    virtual IQVD_Macro* GetMacroOnGameKey(IQVD_GameKey* gameKey, GAMEKEY_SHIFTSTATE shiftState,
                                          ASSIGNMENT_FAMILY family) const = 0;
    virtual bool IsMacroAssigned(IQVD_Macro* macro) const = 0;

    // The script in UTF-8; "" and 0 when there is none.
    virtual std::uint32_t GetScriptLength() const = 0;
    virtual const char* GetScriptContent() const = 0;
    virtual std::uint32_t SetScriptContent(const char* script) = 0;

    virtual std::uint32_t SetBackLightColor(const QVD_BACKLIGHT_COLOR& color) = 0;
    virtual QVD_BACKLIGHT_COLOR GetBackLightColor(GAMEKEY_SHIFTSTATE shiftState) const = 0;

    // Set when the profile was read from a device's flash.
    virtual std::uint32_t SetProfilesToGoDeviceHandle(void* handle) = 0;
    virtual void* GetProfilesToGoDeviceHandle() const = 0;
    virtual bool IsProfileToGo() const = 0;
    // "(device) name" for a profile from a device's flash, else the name.
    virtual std::uint32_t GetFormattedName(IQVD_String& name) const = 0;
};
