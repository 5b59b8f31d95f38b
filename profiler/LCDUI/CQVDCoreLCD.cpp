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

constexpr std::uint32_t kObserved[] = {
    NOTIFY_LCD_TICK,          NOTIFY_QUICKMACRO_ARMED,        NOTIFY_QUICKMACRO_RECORDING,
    NOTIFY_QUICKMACRO_DONE,   NOTIFY_QUICKMACRO_ABORTED,      NOTIFY_PROFILE_ACTIVATED,
    NOTIFY_PROFILE_DEACTIVATING, NOTIFY_LCD_TARGET_CHOOSE_START, NOTIFY_LCD_TARGET_CHOOSE_STOP,
    NOTIFY_PROFILE_DELETED,   NOTIFY_PROFILE_REPLACED,        NOTIFY_PREFERENCES_CHANGED,
    NOTIFY_LCD_CREDITS_ON,    NOTIFY_LCD_CREDITS_OFF,         NOTIFY_MACRO_ACTIVATED,
    NOTIFY_FLASH_BUSY,        NOTIFY_FLASH_DONE,
};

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
    CLCDOutputLockable::SetImmediateUpdate(m_host.updateLCD);
    CLCDProfileTargetScreen::SetForegroundSource(m_host.foregroundAppPath);
}

CQVDCoreLCD::~CQVDCoreLCD()
{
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
    if (m_initialized)
        return 0;
    m_initialized = true;
    m_applicationName = ZKLCDString(kApplicationName);
    const QByteArray name = m_applicationName.toUtf8();
    qvLcdConnectContext context{};
    context.friendlyName = name.constData();
    context.persistent = 0;
    context.autoStart = 3;
    context.capabilities = 3; // both kinds of LCD
    context.connection = -1;
    context.iconName = "icon.icns";
    m_connection.Initialize(context);

    CLCDOutput* mono = m_connection.MonoOutput();
    CLCDOutput* color = m_connection.ColorOutput();
    if (mono) {
        mono->AddPage(&m_monoActivation);
        mono->AddPage(&m_monoQuickMacro);
        mono->AddPage(&m_monoTarget);
        mono->AddPage(&m_monoBusy);
    }
    if (color) {
        color->AddPage(&m_colorActivation);
        color->AddPage(&m_colorQuickMacro);
        color->AddPage(&m_colorTarget);
        color->AddPage(&m_colorBusy);
    }
    m_credits.Initialize();

    for (std::uint32_t id : kObserved)
        RegisterForNotification(id);
    RefreshProperties();
    OnActivatedProfile(nullptr);
    if (m_host.settings) {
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

void CQVDCoreLCD::observeKeys(bool observe)
{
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
        observeKeys(false);
        OnQuickMacroAbort();
        break;
    case NOTIFY_PREFERENCES_CHANGED:
        RefreshProperties();
        break;
    case NOTIFY_PROFILE_DEACTIVATING:
        for (CLCDProfileActivationScreen* page : {static_cast<CLCDProfileActivationScreen*>(&m_monoActivation),
                                                  static_cast<CLCDProfileActivationScreen*>(&m_colorActivation)}) {
            page->SetExpiration(0);
            page->SetActivateProfileName(QString(), false);
        }
        m_targetPicture = QImage();
        break;
    case NOTIFY_PROFILE_ACTIVATED:
        OnActivatedProfile(static_cast<IQVD_Profile*>(context));
        break;
    case NOTIFY_PROFILE_DELETED:
        m_monoTarget.RemoveProfile(static_cast<IQVD_Profile*>(context));
        m_colorTarget.RemoveProfile(static_cast<IQVD_Profile*>(context));
        break;
    case NOTIFY_PROFILE_REPLACED:
        m_monoTarget.UpdateProfile(static_cast<IQVD_Profile*>(context));
        m_colorTarget.UpdateProfile(static_cast<IQVD_Profile*>(context));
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
        if (context)
            std::memcpy(&device, context, sizeof device);
        const QString name = context ? flashDeviceName(device) : QString();
        m_monoBusy.SetDeviceName(name);
        m_colorBusy.SetDeviceName(name);
        OnProfilesToGoAccessBusy();
        break;
    }
    case NOTIFY_FLASH_DONE:
        expireBoth(m_monoBusy, m_colorBusy);
        break;
    default:
        break;
    }
}

void CQVDCoreLCD::OnLCDUpdate()
{
    m_connection.Update(1);
}

bool CQVDCoreLCD::HasLCDAttached() const
{
    const CLCDOutput* mono = m_connection.MonoOutput();
    const CLCDOutput* color = m_connection.ColorOutput();
    return (mono && mono->IsOpened()) || (color && color->IsOpened());
}

bool CQVDCoreLCD::IsProfileTargetScreenActive() const
{
    return !m_monoTarget.HasExpired();
}

void CQVDCoreLCD::ToggleQuickMacroLED(bool on)
{
    m_monoQuickMacro.ToggleQuickMacroLED(on);
    m_colorQuickMacro.ToggleQuickMacroLED(on);
}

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

void CQVDCoreLCD::RefreshProperties()
{
    m_bProfileActivationShown = setting("ProfileActivationLCDEnable", true);
    m_bMacroActivationShown = setting("MacroActivationLCDEnable", false);
    m_bQuickMacroShown = setting("QuickMacroLCDEnable", true);
    m_bQuickMacroEventsShown = setting("QuickMacroLCDEventsEnable", false);
    if (!m_bProfileActivationShown)
        expireBoth(m_monoActivation, m_colorActivation);
    else
        RefreshDisplay();
    if (!m_bQuickMacroShown)
        expireBoth(m_monoQuickMacro, m_colorQuickMacro);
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
    const bool show = profile && !(profiles && profiles->IsDesktopProfile(profile));
    if (!show) {
        m_colorQuickMacro.SetGameExeIcon(QImage());
        expireBoth(m_monoActivation, m_colorActivation);
        return;
    }
    IQVD_String name;
    profile->GetFormattedName(name);
    const bool locked = profile->GetProcessLocked();
    m_monoActivation.SetActivateProfileName(name.c_str(), locked);
    m_colorActivation.SetActivateProfileName(name.c_str(), locked);
    const QImage picture = GetProfileTargetIcon(profile);
    m_colorActivation.SetGameExeIcon(picture);
    m_colorQuickMacro.SetGameExeIcon(picture);

    // Another page on the monochrome LCD is not pushed aside, but for a
    // target just chosen there (the profile manager activates while it
    // handles the choice).
    const bool targetChosen = m_monoTarget.IsSuccessState() || m_colorTarget.IsSuccessState();
    const CLCDOutput* mono = m_connection.MonoOutput();
    const CLCDPage* shown = mono ? mono->GetShowingPage() : nullptr;
    if (shown && shown != &m_monoActivation && !(targetChosen && shown == &m_monoTarget)) {
        if (!m_host.vistrelDidNotify || !m_host.vistrelDidNotify())
            return;
        m_connection.Update(1);
        if (m_host.setVistrelDidNotify)
            m_host.setVistrelDidNotify(false);
    }
    showOnBoth(m_monoActivation, m_colorActivation, m_profileTimeout);
    if (targetChosen)
        expireBoth(m_monoTarget, m_colorTarget);
}

void CQVDCoreLCD::OnActivatedMacro(IQVD_Macro* macro)
{
    if (!m_bMacroActivationShown)
        return;
    if (!macro) {
        expireBoth(m_monoActivation, m_colorActivation);
        return;
    }
    IQVD_String name;
    macro->GetName(name);
    m_monoActivation.SetActivateMacroName(name.c_str());
    m_colorActivation.SetGameExeIcon(m_targetPicture);
    m_colorActivation.SetActivateMacroName(name.c_str());
    showOnBoth(m_monoActivation, m_colorActivation, m_macroTimeout);
}

QImage CQVDCoreLCD::GetProfileTargetIcon(IQVD_Profile* profile)
{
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
        m_monoTarget.RemoveProfile(profile);
        m_colorTarget.RemoveProfile(profile);
        return;
    }
    m_monoTarget.SetProfile(profile);
    m_colorTarget.SetProfile(profile);
    showOnBoth(m_monoTarget, m_colorTarget, kNever);
}

void CQVDCoreLCD::OnLCDCredits(bool show)
{
    if (!show) {
        m_credits.SetExpiration(0);
        return;
    }
    m_credits.SetExpiration(kNever);
    m_credits.ResetUpdate();
    if (CLCDOutput* output = m_connection.MonoOutput())
        output->ShowPage(&m_credits, true);
}

void CQVDCoreLCD::OnProfilesToGoAccessBusy()
{
    showOnBoth(m_monoBusy, m_colorBusy, kBusyTime);
}

void CQVDCoreLCD::setQuickMacroState(std::uint32_t state)
{
    m_monoQuickMacro.SetQuickMacroNotification(state);
    m_colorQuickMacro.SetQuickMacroNotification(state);
}

void CQVDCoreLCD::OnQuickMacroStart()
{
    if (!m_bQuickMacroShown)
        return;
    setQuickMacroState(0);
    showOnBoth(m_monoQuickMacro, m_colorQuickMacro, kNever);
}

void CQVDCoreLCD::OnQuickMacroRecording()
{
    if (!m_bQuickMacroShown)
        return;
    if (!m_monoQuickMacro.IsRecording())
        observeKeys(true);
    setQuickMacroState(1);
}

void CQVDCoreLCD::OnQuickMacroEvent(const QVD_EVENT* event)
{
    if (!m_bQuickMacroEventsShown || !event)
        return;
    m_monoQuickMacro.SetQuickMacroEvent(event);
    m_colorQuickMacro.SetQuickMacroEvent(event);
    m_monoQuickMacro.SetExpiration(kQuickMacroEventTime);
    m_colorQuickMacro.SetExpiration(kQuickMacroEventTime);
}

void CQVDCoreLCD::OnQuickMacroSuccess()
{
    if (!m_bQuickMacroShown)
        return;
    observeKeys(false);
    setQuickMacroState(2);
    m_monoQuickMacro.SetExpiration(kQuickMacroEndTime);
    m_colorQuickMacro.SetExpiration(kQuickMacroEndTime);
}

void CQVDCoreLCD::OnQuickMacroAbort()
{
    if (!m_bQuickMacroShown)
        return;
    setQuickMacroState(3);
    m_monoQuickMacro.SetExpiration(kQuickMacroEndTime);
    m_colorQuickMacro.SetExpiration(kQuickMacroEndTime);
}
