/*
 * Holds the loaded profiles, decides which one is active and reacts to notifications that change
 * either. Initialize registers for the notifications, reads the activation settings, then loads
 * the store; additions, updates and removals announce themselves, and the handler for those
 * announcements chooses the active profile again. The container owns its profiles, which are
 * destroyed through the profile factory. m_pActiveProfile merely points at one of them, so it has
 * to be cleared or replaced whenever its target is destroyed. The last part plays script macros
 * through an assignment on a dedicated script key.
 */
#include "ProfileMgr/CProfileMgr.h"

#include "ProfileMgr/Playback/IQVD_PlaybackMgr.h"
#include "ProfileStore/IQVD_ProfileStoreMgr.h"

#include "Model/Interface/DefaultScript.h"
#include "Model/Interface/IQVD_GameKey.h"
#include "Model/Interface/IQVD_ProfileFactory.h"
#include "Model/Interface/NotificationIds.h"
#include "Model/Shared/CProfile.h"
#include "Utilities/Guid.h"
#include "Utilities/LocalizedString.h"

#include "platform/Assert.h"
#include "platform/MainThreadExecutor.h"
#include "platform/UserDefaults.h"

#include <cstring>
#include <utility>
#include <vector>

namespace {

// Spelled as the conditions of the checks below read.
constexpr bool TRUE = true;

constexpr std::uint32_t kDesktopProfileNameId = 1080;

// The device id of a device event (type, device id, time, data: four 32-bit
// words), the context of NOTIFY_DEVICE_DISCONNECT.
std::uint32_t DeviceOfEvent(const void* deviceEvent)
{
    std::uint32_t words[4];
    // Copying the words avoids assuming anything about the alignment or type of the buffer. The id
    // is the second word, bytes 4 to 7.
    std::memcpy(words, deviceEvent, sizeof words);
    return words[1];
}

} // namespace

CProfileMgr::CProfileMgr(platform::UserDefaults& settings) : m_Settings(settings)
{
    m_KeyboardModel.Initialize();
    m_GameboardModel.Initialize();
    // Profiles get their keyboard models through this callback. It captures this, so it must not
    // outlive the manager; the models are initialized before it is published.
    CProfile::SetServices({[this](ASSIGNMENT_FAMILY family) { return GetKeyboardModel(family); }, {}, {}});
}

CProfileMgr::~CProfileMgr()
{
    // The profiles go first, while the callback is still installed; then the callback is withdrawn
    // because it refers to this object.
    ShutDown();
    CProfile::SetServices({});
}

std::uint32_t InitProfileMgr()
{
    IQVD_ProfileMgr::GetInstance()->Initialize();
    return 0;
}

std::uint32_t ShutdownProfileMgr()
{
    IQVD_ProfileMgr::GetInstance()->ShutDown();
    return 0;
}

IQVD_KeyboardModel* CProfileMgr::GetKeyboardModel(ASSIGNMENT_FAMILY family)
{
    // Every family other than QVDAF_LHC gets the keyboard model. Both models are members, so the
    // pointer is valid only as long as the manager.
    return family == QVDAF_LHC ? static_cast<IQVD_KeyboardModel*>(&m_GameboardModel) : &m_KeyboardModel;
}

std::uint32_t CProfileMgr::Initialize()
{
    // Registration comes before loading so that the changes announced by AddNewProfile below can
    // reach OnNotification.
    for (std::uint32_t id : {NOTIFY_ACTIVATE_FOR_APPLICATION, NOTIFY_PROFILE_CHANGED, NOTIFY_PROFILE_DELETED,
                             NOTIFY_PREFERENCES_CHANGED, NOTIFY_LCD_TARGET_CHOSEN, NOTIFY_SCRIPT_PLAY_MACRO,
                             NOTIFY_SCRIPT_ABORT_MACRO, NOTIFY_FLASH_PROFILES_READ, NOTIFY_DEVICE_DISCONNECT})
        RegisterForNotification(id);
    UpdateProfileActivationRules();

    IQVD_ProfileStoreMgr* store = IQVD_ProfileStoreMgr::GetInstance();
    store->Initialize();
    IQVD_ProfileContainer loaded;
    store->GetProfiles(&loaded);
    // Profiles that change as they are added (an empty script gets the
    // default one) are saved in one batch: a thousand of them would
    // otherwise wait for the disk a thousand times.
    store->BeginWriteBatch();
    // From here the change handler only notes that an activation is due.
    m_bAddingStoredProfiles = true;
    for (IQVD_Profile* profile : loaded) {
        QVD_ASSERT(NULL != profile);
        // Starting from zero means that a revision which GetRevision does not fill in is not taken
        // for major version 2.
        int major = 0;
        int minor = 0;
        profile->GetRevision(major, minor);
        // A profile with revision 2.x gets its QVDAF_LHC keys reset to defaults before it is
        // added; its other assignments are left alone here.
        if (major == 2)
            profile->ResetAllGamekeysToDefault(QVDAF_LHC);
        AddNewProfile(profile);
    }
    m_bAddingStoredProfiles = false;
    // Reads and clears the note in one step, then chooses once for the whole load. With no change
    // noted, nothing is activated here.
    if (std::exchange(m_bActivationAfterAdding, false)) {
        m_pActiveProfile = nullptr;
        RebuildTargetToProfile();
    }
    // Runs after the flag is cleared, so a desktop profile made now is activated in the ordinary
    // way, yet inside the write batch, so its save is part of it.
    CreateMyDesktopProfileIfNeeded();
    store->EndWriteBatch();
    return 0;
}

void CProfileMgr::UpdateProfileActivationRules()
{
    // A disabled rule is stored as an empty id, which ActivateProfileByTarget skips. The profile
    // named in the settings stays there for when the rule is enabled again.
    if (m_Settings.boolean(QStringLiteral("DefaultProfileEnable")))
        m_DefaultProfileID.assign(m_Settings.string(QStringLiteral("DefaultProfile")));
    else
        m_DefaultProfileID.erase();
    if (m_Settings.boolean(QStringLiteral("PersistentProfileEnable")))
        m_PersistentProfileID.assign(m_Settings.string(QStringLiteral("PersistentProfile")));
    else
        m_PersistentProfileID.erase();
}

std::uint32_t CProfileMgr::ActivateProfileByTarget(const QString& applicationPath)
{
    // Checked before the path, so a persistent profile wins even when no application is known. An
    // id that matches no held profile does not end the search; the next rule is tried.
    if (!m_PersistentProfileID.is_empty()) {
        if (IQVD_Profile* persistent = m_Profiles.GetBySID(m_PersistentProfileID))
            return ActivateProfile(persistent);
    }
    if (!applicationPath.isEmpty()) {
        if (IQVD_Profile* target = FindProfileByTarget(applicationPath))
            return ActivateProfile(target);
    }
    if (!m_DefaultProfileID.is_empty()) {
        if (IQVD_Profile* fallback = m_Profiles.GetBySID(m_DefaultProfileID))
            return ActivateProfile(fallback);
    }
    return ActivateProfile(nullptr);
}

IQVD_Profile* CProfileMgr::FindProfileByTarget(const QString& path)
{
    IQVD_String target;
    for (IQVD_Profile* profile : m_Profiles) {
        if (!profile)
            continue;
        // The first match in container order wins, so the order of m_Profiles decides between
        // profiles with the same target. Case is ignored here, unlike in GetProfileByTarget.
        profile->GetTarget(target);
        if (target.comparenocase(path))
            return profile;
    }
    return nullptr;
}

std::uint32_t CProfileMgr::ActivateProfile(IQVD_Profile* profile)
{
    // Choosing the active profile again does nothing and sends nothing. Callers that need it
    // activated afresh, after an edit for instance, first set m_pActiveProfile to null.
    if (profile == m_pActiveProfile)
        return 0;
    // Sent while the outgoing profile is still active, and with null when there is none.
    SendNotification(NOTIFY_PROFILE_DEACTIVATING, m_pActiveProfile);
    if (m_pActiveProfile)
        m_pActiveProfile->Deactivate();
    m_pActiveProfile = profile;
    // Having no profile is a valid state and is announced, but the caller gets QVD_E_FAIL. If none
    // was active before, the early return above gives 0 instead.
    if (!profile) {
        SendNotification(NOTIFY_PROFILE_ACTIVATED, nullptr);
        return QVD_E_FAIL;
    }
    const std::uint32_t result = profile->Activate();
    SendNotification(NOTIFY_PROFILE_ACTIVATED, profile);
    return result;
}

void CProfileMgr::RebuildTargetToProfile()
{
    // Applies the rules to the application the host currently reports.
    ActivateProfileByTarget(m_pHost->currentSignature());
}

void CProfileMgr::ActivateNextProfile()
{
    if (!m_pActiveProfile)
        return;
    IQVD_String target;
    m_pActiveProfile->GetTarget(target);
    if (target.is_empty())
        return;
    // Taking the active profile out and adding it again changes its place in the container, and so
    // which of several profiles with one target is found first. Nothing is activated or announced
    // here, and a profile without a target keeps its place.
    m_Profiles.RemoveObject(m_pActiveProfile);
    m_Profiles.AddObject(m_pActiveProfile);
}

void CProfileMgr::CreateMyDesktopProfileIfNeeded()
{
    // Acts only on an empty container; a list that has other profiles but no desktop profile is
    // left as it is.
    if (m_Profiles.GetCount() != 0)
        return;
    IQVD_ProfileFactory* factory = IQVD_ProfileFactory::GetInstance();
    factory->BeginConstruction();
    factory->SetSID(QLatin1String(kDesktopProfileGUID));
    IQVD_String name;
    LoadLocalizedString(kDesktopProfileNameId, name);
    factory->SetName(name.c_str());
    IQVD_Profile* pP = factory->GetProduct();
    QVD_ASSERT(NULL != pP);
    pP->ResetAllGamekeysToDefault(QVDAF_KEYBOARD);
    pP->ResetAllGamekeysToDefault(QVDAF_LHC);
    AddNewProfile(pP);
    // The new profile is also recorded as the default one. Whether the default rule applies still
    // depends on DefaultProfileEnable.
    m_Settings.setValue(QStringLiteral("DefaultProfile"), QString::fromLatin1(kDesktopProfileGUID));
    m_Settings.synchronize();
}

std::uint32_t CProfileMgr::CreateProfileForTarget(const QString& path)
{
    // Only a null path is refused; an empty, non-null string passes this test.
    if (path.isNull())
        return QVD_E_INVALIDARG;
    GUID guid;
    CoCreateGuid(&guid);
    IQVD_ProfileFactory* factory = IQVD_ProfileFactory::GetInstance();
    factory->BeginConstruction();
    factory->SetSID(Guid2T(guid));
    // The path serves as both the name and the target.
    factory->SetName(path);
    factory->SetTarget(path);
    IQVD_Profile* pP = factory->GetProduct();
    QVD_ASSERT(NULL != pP);
    AddNewProfile(pP);
    // Set after AddNewProfile because the change it announces may have led to another choice, such
    // as the persistent profile. The new profile ends up active whatever the rules say.
    m_pActiveProfile = pP;
    return pP->Activate();
}

IQVD_Profile* CProfileMgr::GetDesktopProfile()
{
    for (IQVD_Profile* profile : m_Profiles) {
        if (IsDesktopProfile(profile))
            return profile;
    }
    return nullptr;
}

IQVD_Profile* CProfileMgr::GetProfileByNo(int n)
{
    // With three profiles, 0 to 2 are valid; -1 and 3 give null.
    return n >= 0 && n < m_Profiles.GetCount() ? m_Profiles.GetByNo(n) : nullptr;
}

IQVD_Profile* CProfileMgr::GetProfileByName(const QString& name)
{
    IQVD_String text;
    for (IQVD_Profile* profile : m_Profiles) {
        // An exact, case-sensitive match; a profile whose name cannot be read is passed over.
        if (profile && profile->GetName(text) == QVD_OK && text.comparecase(name))
            return profile;
    }
    return nullptr;
}

IQVD_Profile* CProfileMgr::GetProfileByTarget(const QString& path)
{
    IQVD_String text;
    for (IQVD_Profile* profile : m_Profiles) {
        // Case matters here: "/opt/App" does not find a profile for "/opt/app", while
        // FindProfileByTarget would.
        if (profile && profile->GetTarget(text) == QVD_OK && text.comparecase(path))
            return profile;
    }
    return nullptr;
}

std::uint32_t CProfileMgr::AddNewProfile(IQVD_Profile* pProfile)
{
    QVD_ASSERT(NULL != pProfile);
    // The default script is filled in before the announcement, so observers see the profile
    // complete. From here on the container holds the profile, and ShutDown destroys it.
    if (pProfile->GetScriptLength() == 0)
        pProfile->SetScriptContent(kDefaultScript);
    QVD_ASSERT(!ProfileExists(pProfile));
    // Profiles from a device go to the front, so searches by name or target meet them before
    // stored ones.
    if (pProfile->IsProfileToGo())
        m_Profiles.AddObjectToFront(pProfile);
    else
        m_Profiles.AddObject(pProfile);
    SendNotification(NOTIFY_PROFILE_CHANGED, pProfile);
    return 0;
}

std::uint32_t CProfileMgr::UpdateProfile(IQVD_Profile* pProfile)
{
    if (!pProfile)
        return QVD_E_FAIL;
    IQVD_String sid;
    pProfile->GetSID(sid);
    IQVD_Profile* held = m_Profiles.GetBySID(sid);
    // Another object with the same SID is replaced by the given one. If the given object is
    // already held, or no profile has its SID, the container stays as it is and only the change is
    // announced.
    if (held && held != pProfile) {
        SendNotification(NOTIFY_PROFILE_REPLACED, pProfile);
        m_Profiles.RemoveObject(held);
        // Cleared before Destroy so that no later activation calls Deactivate on a deleted
        // profile.
        if (held == m_pActiveProfile)
            m_pActiveProfile = nullptr;
        IQVD_ProfileFactory::GetInstance()->Destroy(held);
        QVD_ASSERT(!ProfileExists(pProfile));
        m_Profiles.AddObjectWithID(pProfile);
    }
    ResolveProfileConflicts(pProfile);
    SendNotification(NOTIFY_PROFILE_CHANGED, pProfile);
    return 0;
}

std::uint32_t CProfileMgr::RemoveProfile(IQVD_Profile* pProfile)
{
    // The caller must pass a held profile; RemoveProfileSFG is the variant that answers QVD_E_FAIL
    // for one that is not.
    QVD_ASSERT(TRUE == ProfileExists(pProfile));
    return RemoveHeldProfile(pProfile);
}

std::uint32_t CProfileMgr::RemoveProfileSFG(IQVD_Profile* pProfile)
{
    if (!ProfileExists(pProfile))
        return QVD_E_FAIL;
    return RemoveHeldProfile(pProfile);
}

std::uint32_t CProfileMgr::RemoveHeldProfile(IQVD_Profile* profile)
{
    // Removal comes first so that a search set off by the notification cannot pick this profile
    // again. The notification comes before Destroy, so receivers can still read it.
    if (!m_Profiles.RemoveObject(profile))
        return QVD_E_FAIL;
    SendNotification(NOTIFY_PROFILE_DELETED, profile);
    const bool wasActive = profile == m_pActiveProfile;
    const std::uint32_t result = IQVD_ProfileFactory::GetInstance()->Destroy(profile);
    CreateMyDesktopProfileIfNeeded();
    // The notifications above may already have moved the active profile on. If not, the pointer
    // now refers to a destroyed object: it is only compared, and cleared before the new choice so
    // that Deactivate is not called on it.
    if (wasActive && m_pActiveProfile == profile) {
        m_pActiveProfile = nullptr;
        RebuildTargetToProfile();
    }
    return result;
}

bool CProfileMgr::IsDesktopProfile(IQVD_Profile* profile)
{
    if (!profile)
        return false;
    IQVD_String sid;
    profile->GetSID(sid);
    // Identity rests on the SID alone, ignoring case, so renaming the desktop profile does not
    // matter.
    return sid.comparenocase(QLatin1String(kDesktopProfileGUID));
}

IQVD_String CProfileMgr::GetDesktopProfileGUID()
{
    return IQVD_String(QString::fromLatin1(kDesktopProfileGUID));
}

std::uint32_t CProfileMgr::ShutDown()
{
    // Each profile leaves the container before it is destroyed, and no notification is sent. A
    // second call finds the container empty, which is why the destructor can call this after
    // ShutdownProfileMgr.
    while (m_Profiles.GetCount() > 0) {
        IQVD_Profile* profile = m_Profiles.GetByNo(0);
        m_Profiles.RemoveObjectByNo(0);
        if (profile)
            IQVD_ProfileFactory::GetInstance()->Destroy(profile);
    }
    m_pActiveProfile = nullptr;
    return 0;
}

void CProfileMgr::OnNotification(std::uint32_t id, IQVD_Object* sender, void* context)
{
    switch (id) {
    case NOTIFY_PREFERENCES_CHANGED:
        UpdateProfileActivationRules();
        break;
    case NOTIFY_ACTIVATE_FOR_APPLICATION:
        // A null context means no known application, leaving the persistent and default rules.
        ActivateProfileByTarget(context ? *static_cast<const QString*>(context) : QString());
        break;
    case NOTIFY_PROFILE_CHANGED:
        // During start-up the choice is postponed; Initialize makes it after the last stored
        // profile.
        if (m_bAddingStoredProfiles) {
            m_bActivationAfterAdding = true;
            break;
        }
        // Forgetting the active profile gets past the early return in ActivateProfile, so an
        // edited profile is activated again even if the choice is the same.
        m_pActiveProfile = nullptr;
        RebuildTargetToProfile();
        break;
    case NOTIFY_PROFILE_DELETED:
        // The deleted profile must not be used as the outgoing one, so it is forgotten before the
        // rules are read again and applied.
        m_pActiveProfile = nullptr;
        UpdateProfileActivationRules();
        RebuildTargetToProfile();
        break;
    case NOTIFY_DEVICE_DISCONNECT:
        OnDeviceDisconnect(context);
        break;
    case NOTIFY_LCD_TARGET_CHOSEN: {
        QVD_ASSERT(NULL != context);
        auto* profile = static_cast<IQVD_Profile*>(context);
        // A profile not yet held is added, which announces it; one already held is only announced
        // as changed.
        if (!m_Profiles.GetByID(profile->GetID())) {
            AddNewProfile(profile);
        } else {
            ResolveProfileConflicts(profile);
            SendNotification(NOTIFY_PROFILE_CHANGED, profile);
        }
        break;
    }
    case NOTIFY_SCRIPT_PLAY_MACRO: {
        // The context is a zero-terminated UTF-16 name; null is ignored.
        const auto* name = static_cast<const char16_t*>(context);
        if (name)
            OnScriptPlayMacro(QString::fromUtf16(name));
        break;
    }
    case NOTIFY_SCRIPT_ABORT_MACRO:
        OnScriptAbortMacro();
        break;
    case NOTIFY_FLASH_PROFILES_READ:
        // Sent on the flash worker's thread; the profiles belong to the main
        // thread, so the reaction runs there.
        if (platform::MainThreadExecutor::isMainThread())
            OnFlashProfilesRead(context);
        else
            platform::MainThreadExecutor::post([this, context] { OnFlashProfilesRead(context); });
        break;
    default:
        break;
    }
}

void CProfileMgr::OnDeviceDisconnect(const void* deviceEvent)
{
    // Collected first because RemoveProfile changes m_Profiles, which must not happen while the
    // loop walks it.
    std::vector<IQVD_Profile*> leaving;
    for (IQVD_Profile* profile : m_Profiles) {
        if (!profile || !profile->IsProfileToGo())
            continue;
        const auto handle = reinterpret_cast<std::uintptr_t>(profile->GetProfilesToGoDeviceHandle());
        // Without an event every device profile leaves. With one, only those whose device handle
        // equals the event's device id do: for id 3, a profile with handle 3 goes and one with
        // handle 4 stays.
        if (!deviceEvent || handle == DeviceOfEvent(deviceEvent))
            leaving.push_back(profile);
    }
    for (IQVD_Profile* profile : leaving)
        RemoveProfile(profile);
    // Sent even when no profile left, whereas the script editor is refreshed only after a removal.
    SendNotification(NOTIFY_PROFILE_CHANGED, nullptr);
    if (!leaving.empty())
        m_pHost->updateScriptEditor();
}

void CProfileMgr::OnFlashProfilesRead(void* deviceHandle)
{
    IQVD_ProfileContainer profiles;
    // The host turns the device's data into profiles; if it reports failure, nothing is added.
    if (m_pHost->ParseDeviceProfiles(deviceHandle, profiles))
        OnFlashDeviceImageDownloaded(&profiles);
}

void CProfileMgr::OnFlashDeviceImageDownloaded(IQVD_ProfileContainer* pProfiles)
{
    QVD_ASSERT(NULL != pProfiles);
    for (IQVD_Profile* pDeviceProfile : *pProfiles) {
        if (!pDeviceProfile)
            continue;
        QVD_ASSERT(TRUE == pDeviceProfile->IsProfileToGo());
        IQVD_String name;
        pDeviceProfile->GetName(name);
        // A profile of the same name that is already held lends its target to the device's copy,
        // so both answer to one application. The device's copy, added at the front, is then found
        // first.
        if (IQVD_Profile* same = GetProfileByName(name.c_str())) {
            IQVD_String target;
            same->GetTarget(target);
            pDeviceProfile->SetTarget(target.c_str());
        }
        AddNewProfile(pDeviceProfile);
    }
}

IQVD_Assignment* CProfileMgr::ScriptKeyAssignment(IQVD_Profile* profile)
{
    IQVD_GameKey* scriptKey = m_KeyboardModel.GetGameKeyByCode(GAMEKEY_CODE_SCRIPT);
    if (!scriptKey)
        return nullptr;
    // Script macros share this one key and shift state, so a profile has a single script
    // assignment at a time.
    return profile->GetAssignment(scriptKey, GAMEKEYSHIFTSTATE_SCRIPTING, QVDAF_KEYBOARD);
}

void CProfileMgr::OnScriptPlayMacro(const QString& macroName)
{
    void* const device = PlaybackDevice(m_pHost->currentDevice());
    IQVD_Profile* profile = m_pActiveProfile;
    // Playing needs an active profile, a device and an existing playback manager; HasInstance is
    // asked first so that a missing one simply ends the request.
    if (!profile || !device || !IQVD_PlaybackMgr::HasInstance())
        return;
    IQVD_PlaybackMgr* playback = IQVD_PlaybackMgr::GetInstance();
    IQVD_Macro* macro = profile->GetMacroByName(IQVD_String(macroName));
    if (!macro)
        return;
    if (IQVD_Assignment* current = ScriptKeyAssignment(profile)) {
        IQVD_String playing;
        IQVD_String wanted;
        current->GetMacroSID(playing);
        macro->GetSID(wanted);
        // A request for the macro that is already playing is ignored, so a script that repeats it
        // does not restart it. A different macro, or the same one once finished, goes on to be
        // assigned and started.
        if (!playing.comparenocase(wanted) && playback->IsMacroPlaying(device, profile, current))
            return;
    }
    profile->SetAssignment(m_KeyboardModel.GetGameKeyByCode(GAMEKEY_CODE_SCRIPT), GAMEKEYSHIFTSTATE_SCRIPTING, macro,
                           QVDAF_KEYBOARD);
    // Looked up again because SetAssignment has just changed what the script key holds.
    if (IQVD_Assignment* assignment = ScriptKeyAssignment(profile))
        playback->StartMacro(device, profile, assignment);
}

void CProfileMgr::OnScriptAbortMacro()
{
    void* const device = PlaybackDevice(m_pHost->currentDevice());
    if (!m_pActiveProfile || !device || !IQVD_PlaybackMgr::HasInstance())
        return;
    IQVD_PlaybackMgr* playback = IQVD_PlaybackMgr::GetInstance();
    IQVD_Assignment* assignment = ScriptKeyAssignment(m_pActiveProfile);
    // Only a macro playing from the script key's assignment is aborted; macros started from other
    // keys are not touched.
    if (assignment && playback->IsMacroPlaying(device, m_pActiveProfile, assignment))
        playback->AbortMacro(device, m_pActiveProfile, assignment);
}
