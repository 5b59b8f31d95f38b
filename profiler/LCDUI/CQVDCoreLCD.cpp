/*
 * Turns the application's notifications into LCD pages: OnNotification hands an event to its
 * handler, which fills the pages concerned and shows or expires them, mostly in monochrome and
 * colour pairs through showOnBoth and expireBoth. Drawing runs through m_connection, updated on
 * NOTIFY_LCD_TICK. Initialize has to come first, as it opens the connection and registers for the
 * notifications. The pages are built late by pages(), so code that only hides or empties something
 * tests m_pages instead of calling it. RefreshProperties keeps the switches for the activation and
 * quick macro pages, which their handlers test before showing anything.
 */
#include "LCDUI/CQVDCoreLCD.h"

#include "LCDUI/ZKLCDResources.h"

#include "EDM/DeviceEvents.h"
#include "EDM/IQVD_DeviceMgr.h"
#include "GameSettingsToGo/CProfilesToGoMgr.h"
#include "Model/Interface/IQVD_Macro.h"
#include "Model/Interface/IQVD_Profile.h"
#include "Model/Interface/NotificationIds.h"
#include "ProfileMgr/IQVD_ProfileMgr.h"
#include "platform/UserDefaults.h"

#include "qvLcd.h"

#include <QByteArray>

#include <cstring>

namespace {
constexpr std::uint32_t kApplicationName = 1024;

// Registered from Initialize until the destructor. The two key notifications are left out, as
// observeKeys adds them only while a quick macro is being recorded.
constexpr std::uint32_t kObserved[] = {
    NOTIFY_LCD_TICK,          NOTIFY_QUICKMACRO_ARMED,        NOTIFY_QUICKMACRO_RECORDING,
    NOTIFY_QUICKMACRO_DONE,   NOTIFY_QUICKMACRO_ABORTED,      NOTIFY_PROFILE_ACTIVATED,
    NOTIFY_PROFILE_DEACTIVATING, NOTIFY_LCD_TARGET_CHOOSE_START, NOTIFY_LCD_TARGET_CHOOSE_STOP,
    NOTIFY_PROFILE_DELETED,   NOTIFY_PROFILE_REPLACED,        NOTIFY_PREFERENCES_CHANGED,
    NOTIFY_LCD_CREDITS_ON,    NOTIFY_LCD_CREDITS_OFF,         NOTIFY_MACRO_ACTIVATED,
    NOTIFY_FLASH_BUSY,        NOTIFY_FLASH_DONE,
};

// Null when there is no manager. Both callers cope with that: RefreshDisplay then has no active
// profile, and OnActivatedProfile takes no profile for the desktop one.
IQVD_ProfileMgr* profileManager()
{
    return QVD_Singleton<IQVD_ProfileMgr>::HasInstance() ? QVD_Singleton<IQVD_ProfileMgr>::GetInstance() : nullptr;
}

} // namespace

// The name a device is shown by while its flash is busy: the name kept in
// its flash, else its friendly name.
QString CQVDCoreLCD::flashDeviceName(std::uint32_t device) const
{
    QString name;
    // A host callback replaces the manager instead of preceding it: if it returns an empty name,
    // the friendly name is next and the manager is not asked.
    if (m_host.flashName)
        name = m_host.flashName(device);
    else if (QVD_Singleton<CProfilesToGoMgr>::HasInstance())
        name = QVD_Singleton<CProfilesToGoMgr>::GetInstance()->GetDeviceName(ProfilesToGoHandle(device)).c_str();
    if (!name.isEmpty())
        return name;
    if (m_host.friendlyName)
        return m_host.friendlyName(device);
    if (QVD_Singleton<IQVD_DeviceMgr>::HasInstance())
        return QVD_Singleton<IQVD_DeviceMgr>::GetInstance()->GetDeviceFriendlyName(device).c_str();
    return QString();
}

CQVDCoreLCD::CQVDCoreLCD(ZKLCDHost host) : m_host(std::move(host))
{
    // These two hooks are set on the classes, not on this object, so the destructor has to empty
    // them again.
    CLCDOutputLockable::SetImmediateUpdate(m_host.updateLCD);
    CLCDProfileTargetScreen::SetForegroundSource(m_host.foregroundAppPath);
}

CQVDCoreLCD::~CQVDCoreLCD()
{
    // Notifications stop before the connection closes; otherwise a late tick could still run
    // OnLCDUpdate and build pages during the teardown.
    UnregisterForAllNotifications();
    Shutdown();
    // The outputs go with the connection; they must not draw a page that is
    // destroyed before them.
    for (CLCDOutput* output : {m_connection.MonoOutput(), m_connection.ColorOutput()}) {
        if (output) {
            output->ForgetShownPage();
            output->RemoveAll();
        }
    }
    CLCDOutputLockable::SetImmediateUpdate({});
    CLCDProfileTargetScreen::SetForegroundSource({});
}

// Tells a missing value from a stored false: with ProfileActivationLCDEnable absent the fallback
// true is returned, with false stored the answer is false. Without a settings object the fallback
// holds too.
bool CQVDCoreLCD::setting(const char* key, bool fallback) const
{
    if (!m_host.settings)
        return fallback;
    const QString name = QString::fromLatin1(key);
    if (m_host.settings->value(name).isNull())
        return fallback;
    return m_host.settings->boolean(name);
}

std::uint32_t CQVDCoreLCD::Initialize()
{
    // A second call must not open the connection or register again, so it returns the same 0 as
    // the first.
    if (m_initialized)
        return 0;
    m_initialized = true;
    m_applicationName = ZKLCDString(kApplicationName);
    // Kept in a local because the context only holds a pointer into these bytes; a temporary would
    // be gone before the connection reads it.
    const QByteArray name = m_applicationName.toUtf8();
    qvLcdConnectContext context{};
    context.friendlyName = name.constData();
    context.persistent = 0;
    context.autoStart = 3;
    context.capabilities = 3; // both kinds of LCD
    context.connection = -1;
    context.iconName = "icon.icns";
    m_connection.Initialize(context);
    // An LCD there from the start shows the pages at once.
    if (HasLCDAttached())
        pages();

    // Registered only now, so that the first tick or event finds the connection initialized.
    for (std::uint32_t id : kObserved)
        RegisterForNotification(id);
    RefreshProperties();
    // RefreshProperties may just have shown the active profile. The null profile expires that page
    // again, so a start announces nothing.
    OnActivatedProfile(nullptr);
    if (m_host.settings) {
        // Takes a value only if it converts to a whole number from 0 to 0x7FFFFFFF. A missing,
        // non-numeric or negative value gives the fallback, and so does kNever, which lies above
        // the range; a stored 3000 gives 3000 ms.
        const auto timeout = [this](const char* key, std::uint32_t fallback) {
            const QVariant value = m_host.settings->value(QString::fromLatin1(key));
            bool ok = false;
            const qint64 ms = value.toLongLong(&ok);
            return ok && ms >= 0 && ms <= 0x7FFFFFFF ? static_cast<std::uint32_t>(ms) : fallback;
        };
        m_profileTimeout = timeout("ActiveProfileLCDTimeoutMs", 5000);
        m_macroTimeout = timeout("ActiveMacroLCDTimeoutMs", 1000);
    }
    return 0;
}

void CQVDCoreLCD::Shutdown()
{
    m_connection.Shutdown();
}

// Builds the pages on the first call and returns the same ones afterwards. Pages are added to the
// outputs on that first call only, so the connection must have its outputs by then.
CQVDCoreLCD::Pages& CQVDCoreLCD::pages()
{
    if (m_pages)
        return *m_pages;
    m_pages = std::make_unique<Pages>();
    Pages& built = *m_pages;
    if (CLCDOutput* mono = m_connection.MonoOutput()) {
        mono->AddPage(&built.monoActivation);
        mono->AddPage(&built.monoQuickMacro);
        mono->AddPage(&built.monoTarget);
        mono->AddPage(&built.monoBusy);
    }
    if (CLCDOutput* color = m_connection.ColorOutput()) {
        color->AddPage(&built.colorActivation);
        color->AddPage(&built.colorQuickMacro);
        color->AddPage(&built.colorTarget);
        color->AddPage(&built.colorBusy);
    }
    // The credits page is not added to an output here; OnLCDCredits hands it to the monochrome one
    // when it is to be shown.
    built.credits.Initialize();
    return built;
}

void CQVDCoreLCD::observeKeys(bool observe)
{
    // The flag keeps registering and unregistering in step, so callers may ask for the same state
    // repeatedly.
    if (observe == m_observingKeys)
        return;
    m_observingKeys = observe;
    for (std::uint32_t id : {NOTIFY_KEYBOARD_UP, NOTIFY_KEYBOARD_DOWN}) {
        if (observe)
            RegisterForNotification(id);
        else
            UnregisterForNotification(id);
    }
}

// The id decides what context points to: a profile, a macro, a key event or a device number. The
// casts below rely on the sender keeping to that.
void CQVDCoreLCD::OnNotification(std::uint32_t id, IQVD_Object*, void* context)
{
    switch (id) {
    case NOTIFY_QUICKMACRO_ARMED:
        OnQuickMacroStart();
        break;
    case NOTIFY_QUICKMACRO_RECORDING:
        OnQuickMacroRecording();
        break;
    case NOTIFY_QUICKMACRO_DONE:
        OnQuickMacroSuccess();
        break;
    case NOTIFY_QUICKMACRO_ABORTED:
        // Done before the handler, which returns early when the quick macro page is switched off;
        // key notifications therefore end in either case.
        observeKeys(false);
        OnQuickMacroAbort();
        break;
    case NOTIFY_PREFERENCES_CHANGED:
        RefreshProperties();
        break;
    case NOTIFY_PROFILE_DEACTIVATING:
        if (m_pages) {
            // The casts to the common base give both list entries one type, without which the
            // braced list could not be looped over.
            for (CLCDProfileActivationScreen* page :
                 {static_cast<CLCDProfileActivationScreen*>(&m_pages->monoActivation),
                  static_cast<CLCDProfileActivationScreen*>(&m_pages->colorActivation)}) {
                page->SetExpiration(0);
                page->SetActivateProfileName(QString(), false);
            }
        }
        // OnActivatedMacro reuses this picture, so it must not outlast the profile it was taken
        // from.
        m_targetPicture = QImage();
        break;
    case NOTIFY_PROFILE_ACTIVATED:
        OnActivatedProfile(static_cast<IQVD_Profile*>(context));
        break;
    case NOTIFY_PROFILE_DELETED:
        // Without pages no target page can hold the profile, so nothing is built just to remove
        // it.
        if (m_pages) {
            m_pages->monoTarget.RemoveProfile(static_cast<IQVD_Profile*>(context));
            m_pages->colorTarget.RemoveProfile(static_cast<IQVD_Profile*>(context));
        }
        break;
    case NOTIFY_PROFILE_REPLACED:
        if (m_pages) {
            m_pages->monoTarget.UpdateProfile(static_cast<IQVD_Profile*>(context));
            m_pages->colorTarget.UpdateProfile(static_cast<IQVD_Profile*>(context));
        }
        break;
    case NOTIFY_KEYBOARD_UP:
    case NOTIFY_KEYBOARD_DOWN:
        OnQuickMacroEvent(static_cast<const QVD_EVENT*>(context));
        break;
    case NOTIFY_LCD_TICK:
        OnLCDUpdate();
        break;
    case NOTIFY_LCD_TARGET_CHOOSE_START:
    case NOTIFY_LCD_TARGET_CHOOSE_STOP:
        // STOP arrives in the handler as remove = true, START as false. Without a profile there is
        // nothing to choose or remove.
        if (context)
            OnProfileTargetLCD(static_cast<IQVD_Profile*>(context), id == NOTIFY_LCD_TARGET_CHOOSE_STOP);
        break;
    case NOTIFY_LCD_CREDITS_ON:
    case NOTIFY_LCD_CREDITS_OFF:
        OnLCDCredits(id == NOTIFY_LCD_CREDITS_ON);
        break;
    case NOTIFY_MACRO_ACTIVATED:
        OnActivatedMacro(static_cast<IQVD_Macro*>(context));
        break;
    case NOTIFY_FLASH_BUSY: {
        std::uint32_t device = 0;
        // The number is copied bytewise, so the context needs no particular alignment. With no
        // context the busy page appears with an empty name.
        if (context)
            std::memcpy(&device, context, sizeof device);
        const QString name = context ? flashDeviceName(device) : QString();
        pages().monoBusy.SetDeviceName(name);
        pages().colorBusy.SetDeviceName(name);
        OnProfilesToGoAccessBusy();
        break;
    }
    case NOTIFY_FLASH_DONE:
        // Ends the page as soon as the flash is free; if this notification does not come,
        // kBusyTime limits it.
        if (m_pages)
            expireBoth(m_pages->monoBusy, m_pages->colorBusy);
        break;
    default:
        break;
    }
}

void CQVDCoreLCD::OnLCDUpdate()
{
    // An LCD that came is opened first, and has the pages before anything
    // is drawn.
    if (!m_pages) {
        m_connection.ProcessEvents();
        if (HasLCDAttached())
            pages();
    }
    m_connection.Update(1);
}

bool CQVDCoreLCD::HasLCDAttached() const
{
    return m_connection.AnyOutputOpened();
}

bool CQVDCoreLCD::IsProfileTargetScreenActive() const
{
    // OnProfileTargetLCD gives both target pages the same expiration, so the monochrome one
    // answers for the pair.
    return m_pages && !m_pages->monoTarget.HasExpired();
}

void CQVDCoreLCD::ToggleQuickMacroLED(bool on)
{
    pages().monoQuickMacro.ToggleQuickMacroLED(on);
    pages().colorQuickMacro.ToggleQuickMacroLED(on);
}

// Both pages get their expiration even if only one output exists. It is set before ShowPage, since
// a page at 0 counts as expired when it is handed over.
void CQVDCoreLCD::showOnBoth(CLCDPage& mono, CLCDPage& color, std::uint32_t expiration)
{
    mono.SetExpiration(expiration);
    color.SetExpiration(expiration);
    if (CLCDOutput* output = m_connection.MonoOutput())
        output->ShowPage(&mono, true);
    if (CLCDOutput* output = m_connection.ColorOutput())
        output->ShowPage(&color, true);
}

void CQVDCoreLCD::expireBoth(CLCDPage& mono, CLCDPage& color)
{
    mono.SetExpiration(0);
    color.SetExpiration(0);
}

// Rereads the four switches and applies them at once. Profiles and macros share the activation
// pages, so switching profile activation off also ends a macro's page. While it is on, each change
// of preferences announces the active profile again.
void CQVDCoreLCD::RefreshProperties()
{
    m_bProfileActivationShown = setting("ProfileActivationLCDEnable", true);
    m_bMacroActivationShown = setting("MacroActivationLCDEnable", false);
    m_bQuickMacroShown = setting("QuickMacroLCDEnable", true);
    m_bQuickMacroEventsShown = setting("QuickMacroLCDEventsEnable", false);
    if (!m_bProfileActivationShown) {
        if (m_pages)
            expireBoth(m_pages->monoActivation, m_pages->colorActivation);
    } else {
        RefreshDisplay();
    }
    if (!m_bQuickMacroShown && m_pages)
        expireBoth(m_pages->monoQuickMacro, m_pages->colorQuickMacro);
}

void CQVDCoreLCD::RefreshDisplay()
{
    IQVD_ProfileMgr* profiles = profileManager();
    OnActivatedProfile(profiles ? profiles->GetActiveProfile() : nullptr);
}

void CQVDCoreLCD::OnActivatedProfile(IQVD_Profile* profile)
{
    if (!m_bProfileActivationShown)
        return;
    IQVD_ProfileMgr* profiles = profileManager();
    // The desktop profile is treated like no profile: the activation pages expire and the quick
    // macro page loses its icon.
    const bool show = profile && !(profiles && profiles->IsDesktopProfile(profile));
    if (!show) {
        if (m_pages) {
            m_pages->colorQuickMacro.SetGameExeIcon(QImage());
            expireBoth(m_pages->monoActivation, m_pages->colorActivation);
        }
        return;
    }
    Pages& built = pages();
    IQVD_String name;
    profile->GetFormattedName(name);
    const bool locked = profile->GetProcessLocked();
    built.monoActivation.SetActivateProfileName(name.c_str(), locked);
    built.colorActivation.SetActivateProfileName(name.c_str(), locked);
    // Besides returning the icon, this call stores it in m_targetPicture for macros started later.
    const QImage picture = GetProfileTargetIcon(profile);
    built.colorActivation.SetGameExeIcon(picture);
    built.colorQuickMacro.SetGameExeIcon(picture);

    // Another page on the monochrome LCD is not pushed aside, but for a
    // target just chosen there (the profile manager activates while it
    // handles the choice).
    const bool targetChosen = built.monoTarget.IsSuccessState() || built.colorTarget.IsSuccessState();
    const CLCDOutput* mono = m_connection.MonoOutput();
    const CLCDPage* shown = mono ? mono->GetShowingPage() : nullptr;
    if (shown && shown != &built.monoActivation && !(targetChosen && shown == &built.monoTarget)) {
        // With a busy page in front, for example, the handler stops here: the names are already
        // set, but the page is not brought up. If Vistrel has announced its launch, it goes on,
        // and clearing the flag lets that happen once per announcement.
        if (!m_host.vistrelDidNotify || !m_host.vistrelDidNotify())
            return;
        m_connection.Update(1);
        if (m_host.setVistrelDidNotify)
            m_host.setVistrelDidNotify(false);
    }
    showOnBoth(built.monoActivation, built.colorActivation, m_profileTimeout);
    // The target pages were shown with kNever, so they are ended here once the activation page has
    // been shown.
    if (targetChosen)
        expireBoth(built.monoTarget, built.colorTarget);
}

// Borrows the activation pages, replacing the profile name on them, and shows them for
// m_macroTimeout, by default 1000 ms against 5000 for a profile.
void CQVDCoreLCD::OnActivatedMacro(IQVD_Macro* macro)
{
    if (!m_bMacroActivationShown)
        return;
    if (!macro) {
        if (m_pages)
            expireBoth(m_pages->monoActivation, m_pages->colorActivation);
        return;
    }
    Pages& built = pages();
    IQVD_String name;
    macro->GetName(name);
    built.monoActivation.SetActivateMacroName(name.c_str());
    // The icon of the last profile whose target was looked up; it is empty after a deactivation.
    built.colorActivation.SetGameExeIcon(m_targetPicture);
    built.colorActivation.SetActivateMacroName(name.c_str());
    showOnBoth(built.monoActivation, built.colorActivation, m_macroTimeout);
}

QImage CQVDCoreLCD::GetProfileTargetIcon(IQVD_Profile* profile)
{
    // More than a getter: the stored picture is replaced on each call, and is left empty if the
    // profile has no target.
    m_targetPicture = QImage();
    IQVD_String target;
    profile->GetTarget(target);
    if (target.is_empty())
        return QImage();
    m_targetPicture = ZKIconForFile(target.c_str());
    return m_targetPicture;
}

void CQVDCoreLCD::OnProfileTargetLCD(IQVD_Profile* profile, bool remove)
{
    if (remove) {
        if (m_pages) {
            m_pages->monoTarget.RemoveProfile(profile);
            m_pages->colorTarget.RemoveProfile(profile);
        }
        return;
    }
    Pages& built = pages();
    built.monoTarget.SetProfile(profile);
    built.colorTarget.SetProfile(profile);
    // No time limit, as the page waits for a choice. It goes when the profile is removed or, after
    // a choice, in OnActivatedProfile.
    showOnBoth(built.monoTarget, built.colorTarget, kNever);
}

void CQVDCoreLCD::OnLCDCredits(bool show)
{
    if (!show) {
        if (m_pages)
            m_pages->credits.SetExpiration(0);
        return;
    }
    CLCDCreditsScreen& credits = pages().credits;
    credits.SetExpiration(kNever);
    credits.ResetUpdate();
    if (CLCDOutput* output = m_connection.MonoOutput())
        output->ShowPage(&credits, true);
}

void CQVDCoreLCD::OnProfilesToGoAccessBusy()
{
    showOnBoth(pages().monoBusy, pages().colorBusy, kBusyTime);
}

// The callers pass 0 for armed, 1 for recording, 2 for done and 3 for aborted; both pages have to
// be given the same state.
void CQVDCoreLCD::setQuickMacroState(std::uint32_t state)
{
    pages().monoQuickMacro.SetQuickMacroNotification(state);
    pages().colorQuickMacro.SetQuickMacroNotification(state);
}

void CQVDCoreLCD::OnQuickMacroStart()
{
    if (!m_bQuickMacroShown)
        return;
    setQuickMacroState(0);
    showOnBoth(pages().monoQuickMacro, pages().colorQuickMacro, kNever);
}

void CQVDCoreLCD::OnQuickMacroRecording()
{
    if (!m_bQuickMacroShown)
        return;
    // Asked before the state becomes 1, so the answer is about the page as it was. The expiration
    // is left alone: the page still has kNever from OnQuickMacroStart.
    if (!pages().monoQuickMacro.IsRecording())
        observeKeys(true);
    setQuickMacroState(1);
}

void CQVDCoreLCD::OnQuickMacroEvent(const QVD_EVENT* event)
{
    if (!m_bQuickMacroEventsShown || !event)
        return;
    Pages& built = pages();
    built.monoQuickMacro.SetQuickMacroEvent(event);
    built.colorQuickMacro.SetQuickMacroEvent(event);
    // Replaces kNever, so once keys are shown the page leaves 30000 ms after the last one; each
    // further key starts that time anew.
    built.monoQuickMacro.SetExpiration(kQuickMacroEventTime);
    built.colorQuickMacro.SetExpiration(kQuickMacroEventTime);
}

void CQVDCoreLCD::OnQuickMacroSuccess()
{
    if (!m_bQuickMacroShown)
        return;
    observeKeys(false);
    setQuickMacroState(2);
    // The outcome stays readable for 3000 ms, then the page expires by itself.
    pages().monoQuickMacro.SetExpiration(kQuickMacroEndTime);
    pages().colorQuickMacro.SetExpiration(kQuickMacroEndTime);
}

void CQVDCoreLCD::OnQuickMacroAbort()
{
    if (!m_bQuickMacroShown)
        return;
    setQuickMacroState(3);
    pages().monoQuickMacro.SetExpiration(kQuickMacroEndTime);
    pages().colorQuickMacro.SetExpiration(kQuickMacroEndTime);
}
