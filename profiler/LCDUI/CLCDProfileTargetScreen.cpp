/*
 * Lets the user choose a profile's target program from the LCD. SetProfile opens a choice, and a
 * non-null m_pProfile means it is still open. Releasing a button runs OnOK or OnCancel on that
 * page and then sends a notification, through which OnNotification keeps the monochrome and colour
 * pages in step. confirm either refuses, when the profiler itself is in front, or writes the path
 * and ends the choice. OnUpdate ends a refusal after its time and refreshes the texts.
 */
#include "LCDUI/CLCDProfileTargetScreen.h"

#include "LCDUI/ZKLCDResources.h"

#include "Model/Interface/IQVD_Profile.h"
#include "Model/Interface/NotificationIds.h"
#include "platform/Assert.h"

#include "WidgetClock.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <utility>

using zklcd::place;
using zklcd::TextStyle;

namespace {
constexpr std::uint32_t kChooseText = 1155;
constexpr std::uint32_t kChosenText = 1161;
constexpr std::uint32_t kRefusalText = 1162;
constexpr std::uint32_t kSecondInstruction = 3001;

std::function<QString()>& foregroundSource()
{
    static std::function<QString()> source;
    return source;
}

QString canonical(const QString& path)
{
    // Resolves links and relative parts, so two spellings of one file compare equal. Qt returns an
    // empty path for a file that does not exist; the path is then used as given.
    const QString resolved = QFileInfo(path).canonicalFilePath();
    return resolved.isEmpty() ? path : resolved;
}

// Whether the program in front is the profiler itself: the same executable.
bool profilerInFront(const QString& foreground)
{
    return !foreground.isEmpty() && canonical(foreground) == canonical(QCoreApplication::applicationFilePath());
}

QString profileName(const IQVD_Profile* profile)
{
    IQVD_String name;
    profile->GetName(name);
    return name.c_str();
}

QString profileSID(const IQVD_Profile* profile)
{
    IQVD_String sid;
    profile->GetSID(sid);
    return sid.c_str();
}
} // namespace

void CLCDProfileTargetScreen::SetForegroundSource(std::function<QString()> source)
{
    foregroundSource() = std::move(source);
}

CLCDProfileTargetScreen::CLCDProfileTargetScreen()
{
    SetExpiration(0);
}

CLCDProfileTargetScreen::~CLCDProfileTargetScreen()
{
    // Notifications must not reach a page that is gone.
    UnregisterForAllNotifications();
}

void CLCDProfileTargetScreen::registerButtons()
{
    // Running Initialize a second time must not register the same notifications twice.
    if (m_registered)
        return;
    m_registered = true;
    for (std::uint32_t id : {NOTIFY_LCD_TARGET_OK_BUTTON, NOTIFY_LCD_TARGET_CANCEL_BUTTON, NOTIFY_LCD_TARGET_CHOSEN,
                             NOTIFY_LCD_TARGET_CANCELLED})
        RegisterForNotification(id);
}

int32_t CLCDProfileTargetScreen::Initialize()
{
    m_nState = kIdle;
    place(m_profileLine, 1, 1, 150, 31, TextStyle{.points = 9, .wordWrap = true});
    m_profileLine.SetScrollDirection(CLCDScrollingText::SCROLL_VERT);
    m_profileLine.SetSpeed(7);
    m_profileLine.SetStartDelay(1000);
    m_profileLine.SetEndDelay(2000);
    zklcd::placeIcon(m_okIcon, 103, 28, 16, 16, ZKLCDPicture(QStringLiteral("OKICON.ico")));
    zklcd::placeIcon(m_cancelIcon, 144, 28, 16, 16, ZKLCDPicture(QStringLiteral("cancelicon.ico")));
    place(m_bar, 0, 33, 159, 4, TextStyle{.points = 16}, QStringLiteral(""));
    m_bar.Invert(true);
    place(m_message, 10, 5, 140, 33,
          TextStyle{.alignment = CLCDText::kAlignCenter, .wordWrap = true, .backgroundMode = CLCDBase::kOpaque});
    m_message.Invert(true);
    m_message.Show(false);
    AddObject(&m_profileLine);
    AddObject(&m_okIcon);
    AddObject(&m_cancelIcon);
    AddObject(&m_bar);
    AddObject(&m_message);
    registerButtons();
    return 0;
}

// Places its own widgets without calling the base version. m_message is shared, because confirm
// and OnUpdate show and hide it on both kinds of page.
int32_t CLCDProfileTargetColorScreen::Initialize()
{
    m_nState = kIdle;
    m_frame.Initialize(ZKLCDString(zklcd::kColourTitle), 5000, 166);
    const TextStyle instruction{.points = 12, .weight = 5000, .wordWrap = true};
    place(m_instruction1, 60, 65, 245, 57, instruction, ZKLCDString(kChooseText));
    place(m_instruction2, 60, 120, 245, 57, instruction, ZKLCDString(kSecondInstruction));
    place(m_profileName, 19, 181, 280, 59,
          TextStyle{.points = 16, .weight = 5000, .alignment = CLCDText::kAlignCenter, .wordWrap = true});
    zklcd::placePicture(m_okPicture, 20, 66, QStringLiteral("ok_icon.png"));
    zklcd::placePicture(m_cancelPicture, 18, 120, QStringLiteral("cancel_icon.png"));
    place(m_message, 65, 100, 180, 50,
          TextStyle{.points = 14, .weight = 900, .alignment = CLCDText::kAlignCenter, .wordWrap = true,
                    .backgroundMode = CLCDBase::kOpaque});
    m_message.Invert(true);
    m_message.Show(false);
    m_frame.AddBehind(*this);
    AddObject(&m_instruction1);
    AddObject(&m_instruction2);
    AddObject(&m_profileName);
    m_frame.AddInFront(*this);
    AddObject(&m_okPicture);
    AddObject(&m_cancelPicture);
    AddObject(&m_message);
    registerButtons();
    return 0;
}

bool CLCDProfileTargetScreen::HasExpired() const
{
    // A refusal keeps the page alive even when its profile has been removed; the page expires once
    // OnUpdate or a twin's notification has set it back to idle.
    return !m_pProfile && m_nState == kIdle;
}

void CLCDProfileTargetScreen::OnLCDButtonDown(int buttons)
{
    // An exact match, not a bit test: OK and Cancel reported together give 0xC and match neither.
    if (buttons == kOKButton)
        m_okIcon.Invert(true);
    else if (buttons == kCancelButton)
        m_cancelIcon.Invert(true);
}

void CLCDProfileTargetScreen::OnLCDButtonUp(int buttons)
{
    if (buttons == kOKButton) {
        m_okIcon.Invert(false);
        // Acts before telling the others: after a successful OK this page has already dropped the
        // profile, so the button notification finds no open choice here and cannot write the
        // target again.
        OnOK();
        SendNotification(NOTIFY_LCD_TARGET_OK_BUTTON, nullptr);
    } else if (buttons == kCancelButton) {
        m_cancelIcon.Invert(false);
        OnCancel();
        SendNotification(NOTIFY_LCD_TARGET_CANCEL_BUTTON, nullptr);
    }
}

void CLCDProfileTargetColorScreen::OnLCDButtonUp(int buttons)
{
    // The colour buttons have codes of their own, and there are no icons to invert as on the
    // monochrome page.
    if (buttons == kColorOKButton) {
        OnOK();
        SendNotification(NOTIFY_LCD_TARGET_OK_BUTTON, nullptr);
    } else if (buttons == kColorCancelButton) {
        OnCancel();
        SendNotification(NOTIFY_LCD_TARGET_CANCEL_BUTTON, nullptr);
    }
}

void CLCDProfileTargetScreen::OnNotification(std::uint32_t id, IQVD_Object* sender, void* context)
{
    switch (id) {
    case NOTIFY_LCD_TARGET_OK_BUTTON:
        // Without a profile the choice is already over, and a late button notification must do
        // nothing.
        if (m_pProfile)
            OnNotifOK();
        break;
    case NOTIFY_LCD_TARGET_CANCEL_BUTTON:
        if (m_pProfile)
            OnCancel();
        break;
    case NOTIFY_LCD_TARGET_CHOSEN:
    case NOTIFY_LCD_TARGET_CANCELLED:
        // The twin ended the choice both pages share.
        if (sender != static_cast<IQVD_Object*>(this) && m_pProfile && context == m_pProfile) {
            m_pProfile = nullptr;
            m_nState = kIdle;
            m_message.Show(false);
            m_profileLine.EnableRepeat(false);
        }
        break;
    default:
        break;
    }
}

void CLCDProfileTargetScreen::OnOK()
{
    if (!m_pProfile)
        return;
    // While the refusal is up, this handler only takes the message down; it does not check the
    // foreground program or touch the profile.
    if (m_nState == kRefused) {
        m_message.Show(false);
        m_nState = kIdle;
        return;
    }
    confirm(true);
}

void CLCDProfileTargetScreen::OnNotifOK()
{
    // A page that has already refused ignores a press announced by notification, so its refusal
    // time is not started again.
    if (m_nState == kRefused)
        return;
    confirm(false);
}

void CLCDProfileTargetScreen::confirm(bool showRefusal)
{
    const QString foreground = foregroundSource() ? foregroundSource()() : QString();
    if (profilerInFront(foreground)) {
        if (showRefusal) {
            m_message.SetText(ZKLCDString(kRefusalText));
            m_message.Show(true);
        }
        // Set even when no message is shown: the page that only heard of the press is refused too,
        // and OnUpdate releases it after the same time.
        m_dwStateTime = GetTickCount();
        m_nState = kRefused;
        return;
    }
    // A local copy, since a listener may change m_pProfile while the notification below is being
    // handled; for the same reason the member is tested again afterwards.
    IQVD_Profile* profile = m_pProfile;
    profile->SetTargetPrompt(static_cast<ETARGETPROMPT>(0));
    profile->SetTarget(foreground);
    // This state lasts only for the SendNotification call, so listeners that ask IsSuccessState
    // during it get true.
    m_nState = kConfirming;
    SendNotification(NOTIFY_LCD_TARGET_CHOSEN, profile);
    m_nState = kIdle;
    m_dwStateTime = GetTickCount();
    if (m_pProfile)
        UpdateCurrentProfile();
    m_profileLine.EnableRepeat(false);
    // Ends the choice on this page: with no profile and the idle state, HasExpired is now true.
    m_pProfile = nullptr;
}

void CLCDProfileTargetScreen::OnCancel()
{
    if (!m_pProfile)
        return;
    IQVD_Profile* profile = m_pProfile;
    // Cleared before the profile is touched, so a notification that comes back during these calls
    // finds no open choice and cannot cancel twice.
    m_pProfile = nullptr;
    profile->SetTargetPrompt(static_cast<ETARGETPROMPT>(0));
    profile->SetTarget(QString());
    SendNotification(NOTIFY_LCD_TARGET_CANCELLED, profile);
}

void CLCDProfileTargetScreen::SetProfile(IQVD_Profile* profile)
{
    QVD_ASSERT(profile != nullptr);
    if (!profile)
        return;
    // Moving to another profile cancels the held one, which clears its target and tells the twin
    // page. Setting the same profile again keeps the choice open.
    if (m_pProfile && m_pProfile != profile)
        OnCancel();
    m_pProfile = profile;
    m_profileLine.EnableRepeat(true);
}

void CLCDProfileTargetScreen::RemoveProfile(IQVD_Profile* profile)
{
    // Only the held profile's removal ends the choice, silently.
    if (m_pProfile && m_pProfile == profile)
        m_pProfile = nullptr;
}

// Exchanges only the pointer, so a choice in progress goes on with its state unchanged. A null
// profile or one with another id is ignored.
void CLCDProfileTargetScreen::UpdateProfile(IQVD_Profile* profile)
{
    // The replacement of the held profile carries its string id.
    if (m_pProfile && profile && profileSID(profile) == profileSID(m_pProfile))
        m_pProfile = profile;
}

void CLCDProfileTargetScreen::UpdateCurrentProfile()
{
    if (!m_pProfile)
        return;
    const QString text = ZKLCDString(m_nState == kConfirming ? kChosenText : kChooseText);
    // The two-argument arg fills both places in one pass, so a profile name that itself contains
    // %1 or %2 is shown unchanged.
    m_profileLine.SetText(QStringLiteral("%1  %2").arg(text, profileName(m_pProfile)));
}

void CLCDProfileTargetColorScreen::UpdateCurrentProfile()
{
    if (!m_pProfile)
        return;
    m_profileName.SetText(profileName(m_pProfile));
    // Set at each update like the name; the second instruction keeps its text from Initialize.
    m_instruction1.SetText(ZKLCDString(kChooseText));
}

void CLCDProfileTargetScreen::OnUpdate(uint32_t timestamp)
{
    // The timestamp must come from the same clock as GetTickCount. The unsigned difference stays
    // right when the counter wraps: from 0xFFFFFF00 to 0x800 it is 0x900, or 2304 ms, which is
    // over 2000 and ends the refusal. At exactly 2000 the message still stays.
    if (m_nState == kRefused && timestamp - m_dwStateTime > kRefusalTime) {
        m_message.Show(false);
        m_nState = kIdle;
    } else if (m_nState == kConfirming && m_profileLine.IsScrollingDone()) {
        m_nState = kIdle;
    }
    CLCDPage::OnUpdate(timestamp);
    // The texts as the drawing pass will show them, so that the page's state
    // before drawing tells whether it changed.
    UpdateCurrentProfile();
}

void CLCDProfileTargetScreen::OnDraw(CLCDGfxBase& gfx)
{
    // Repeated here because the profile may have been replaced since the last update.
    UpdateCurrentProfile();
    CLCDPage::OnDraw(gfx);
}
