#pragma once

#include "ProfileMgr/IQVD_ProfileMgr.h"
#include "ProfileMgr/IQVD_ProfileMgrHost.h"

#include "Model/Interface/IQVD_Profile.h"
#include "Model/Shared/CKeyboardModel.h"

namespace platform {
class UserDefaults;
}

// The profiles in memory and the active one. The foreground application
// picks the profile to activate: the persistent profile, else the first
// profile targeting that application, else the default profile, else none.
// Lives on the main thread; notification 76 from the flash worker is handed
// over to it.
class CProfileMgr : public IQVD_ProfileMgr
{
public:
    static constexpr const char* kDesktopProfileGUID = "AFB6631B-68B5-4812-A564-4664AF01E1F2";

    explicit CProfileMgr(platform::UserDefaults& settings);
    ~CProfileMgr() override;

    // NULL: no host; the neutral answers apply.
    void SetHost(IQVD_ProfileMgrHost* host) { m_pHost = host ? host : &m_NoHost; }

    std::uint32_t Initialize() override;
    void OnNotification(std::uint32_t id, IQVD_Object* sender, void* context) override;

    std::uint32_t ShutDown() override;
    IQVD_KeyboardModel* GetKeyboardModel(ASSIGNMENT_FAMILY family) override;
    std::uint32_t ActivateProfileByTarget(const QString& applicationPath) override;
    std::uint32_t ActivateProfile(IQVD_Profile* profile) override;
    std::uint32_t CreateProfileForTarget(const QString& path) override;
    IQVD_Profile* GetActiveProfile() override { return m_pActiveProfile; }
    IQVD_Profile* GetDesktopProfile() override;
    int GetProfileCount() override { return m_Profiles.GetCount(); }
    IQVD_Profile* GetProfileByNo(int n) override;
    IQVD_Profile* GetProfileByID(std::uint32_t id) override { return m_Profiles.GetByID(id); }
    IQVD_Profile* GetProfileBySID(const QString& sid) override { return m_Profiles.GetBySID(sid); }
    IQVD_Profile* GetProfileByName(const QString& name) override;
    IQVD_Profile* GetProfileByTarget(const QString& path) override;
    std::uint32_t AddNewProfile(IQVD_Profile* profile) override;
    std::uint32_t UpdateProfile(IQVD_Profile* profile) override;
    std::uint32_t RemoveProfile(IQVD_Profile* profile) override;
    bool IsDesktopProfile(IQVD_Profile* profile) override;
    IQVD_String GetDesktopProfileGUID() override;
    void ActivateNextProfile() override;
    std::uint32_t RemoveProfileSFG(IQVD_Profile* profile) override;

private:
    void UpdateProfileActivationRules();
    void RebuildTargetToProfile();
    IQVD_Profile* FindProfileByTarget(const QString& path);
    void CreateMyDesktopProfileIfNeeded();
    bool ProfileExists(IQVD_Profile* profile) const { return m_Profiles.ObjectExists(profile); }
    bool ResolveProfileConflicts(IQVD_Profile*) { return true; }
    void OnFlashDeviceImageDownloaded(IQVD_ProfileContainer* profiles);
    void OnFlashProfilesRead(void* deviceHandle);
    void OnDeviceDisconnect(const void* deviceEvent);
    void OnScriptPlayMacro(const QString& macroName);
    void OnScriptAbortMacro();
    IQVD_Assignment* ScriptKeyAssignment(IQVD_Profile* profile);
    std::uint32_t RemoveHeldProfile(IQVD_Profile* profile);

    IQVD_String m_DefaultProfileID;
    IQVD_String m_PersistentProfileID;
    IQVD_ProfileContainer m_Profiles;
    IQVD_Profile* m_pActiveProfile = nullptr;
    // While start-up adds the stored profiles, which profile is active is
    // settled once, after the last: each addition would otherwise search
    // every profile added before it and activate the same profile again.
    bool m_bAddingStoredProfiles = false;
    bool m_bActivationAfterAdding = false;
    CKeyboardModel m_KeyboardModel;
    CKeyboardModelZephyr m_GameboardModel;
    platform::UserDefaults& m_Settings;
    IQVD_ProfileMgrHost m_NoHost;
    IQVD_ProfileMgrHost* m_pHost = &m_NoHost;
};
