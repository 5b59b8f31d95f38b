/*
 * Shows the profile list on the LCD and lets the user lock one profile. The controller owns the
 * connection, builds both pages once an output has opened, and runs the connection's update on
 * each tick notification. Unless the edit window is modal, a draw reads the profiles again, clamps
 * the selection and sets rows and marks. Buttons move the selection or toggle the lock, which
 * lives in two settings used by both pages, and lockPressed then sends the notifications. The
 * pages hold a reference to the controller's host, so it must outlive them.
 */
#include "LCDUI/CProfileSelectorLCD.h"

#include "LCDUI/ZKLCDResources.h"

#include "Model/Interface/IQVD_Profile.h"
#include "Model/Interface/NotificationIds.h"
#include "ProfileMgr/IQVD_ProfileMgr.h"
#include "platform/StringTable.h"
#include "platform/UserDefaults.h"

#include "qvLcd.h"

#include <QByteArray>

#include <algorithm>
#include <cmath>

using zklcd::place;
using zklcd::placeIcon;
using zklcd::placePicture;
using zklcd::TextStyle;

namespace {
// The enable flag alone says whether a lock is on. Unlocking clears only the flag, so the stored
// SID stays behind and must not be read as a lock.
const QString kEnableKey = QStringLiteral("PersistentProfileEnable");
const QString kProfileKey = QStringLiteral("PersistentProfile");

// Null while no manager exists; profileCount and profileAt turn that into an empty list, so the
// pages can draw before the manager is there.
IQVD_ProfileMgr* profiles()
{
    return QVD_Singleton<IQVD_ProfileMgr>::HasInstance() ? QVD_Singleton<IQVD_ProfileMgr>::GetInstance() : nullptr;
}

int profileCount()
{
    IQVD_ProfileMgr* manager = profiles();
    return manager ? manager->GetProfileCount() : 0;
}

IQVD_Profile* profileAt(int position)
{
    IQVD_ProfileMgr* manager = profiles();
    return manager ? manager->GetProfileByNo(position) : nullptr;
}

QString nameOf(const IQVD_Profile* profile, bool formatted)
{
    IQVD_String name;
    if (formatted)
        profile->GetFormattedName(name);
    else
        profile->GetName(name);
    return name.c_str();
}

QString sidOf(const IQVD_Profile* profile)
{
    IQVD_String sid;
    profile->GetSID(sid);
    return sid.c_str();
}

QString selectorTitle()
{
    return platform::StringTable::mainTable().lookup(QStringLiteral("Profile_Selector_Title"), QString());
}
} // namespace

// ------------------------------------------------------------ shared part

bool CLCDProfileSelectorBase::persistentEnabled() const
{
    return m_host.settings && m_host.settings->value(kEnableKey).toBool();
}

QString CLCDProfileSelectorBase::persistentSID() const
{
    return m_host.settings ? m_host.settings->string(kProfileKey) : QString();
}

IQVD_Profile* CLCDProfileSelectorBase::GetPersistentProfile() const
{
    IQVD_ProfileMgr* manager = profiles();
    if (!manager || !persistentEnabled())
        return nullptr;
    return manager->GetProfileBySID(persistentSID());
}

// The result is false both for an unlock and for a press that changed nothing, because there was
// no such profile or no settings. Locking another profile overwrites the stored SID directly,
// without an unlock between.
bool CLCDProfileSelectorBase::OnLockToggle(int position)
{
    IQVD_Profile* persistent = GetPersistentProfile();
    IQVD_Profile* profile = profileAt(position);
    // Tested before the comparison, since with an empty list and no lock both pointers are null
    // and would match.
    if (!profile || !m_host.settings)
        return false;
    if (profile == persistent) {
        m_host.settings->setValue(kEnableKey, false);
        m_host.settings->synchronize();
        return false;
    }
    m_host.settings->setValue(kEnableKey, true);
    m_host.settings->setValue(kProfileKey, sidOf(profile));
    m_host.settings->synchronize();
    return true;
}

void CLCDProfileSelectorBase::lockPressed()
{
    const bool locked = OnLockToggle(m_nSelected);
    SendNotification(NOTIFY_PREFERENCES_CHANGED, nullptr);
    SendNotification(NOTIFY_SELECTOR_PROFILE_CHOSEN, nullptr);
    if (!locked) {
        // The path is a local and the notification carries its address, so a receiver must copy
        // the string and not keep the pointer.
        QString path = m_host.foregroundAppPath ? m_host.foregroundAppPath() : QString();
        SendNotification(NOTIFY_FOREGROUND_APP_CHANGED, &path);
    }
}

// Fits selection and window to a list that may have changed since the last draw. With 4 profiles
// left, 3 rows, selection 8 and window start 6, the selection becomes 3 and the start becomes 1,
// showing positions 1 to 3. An empty list gives 0 for both, because the outer max lifts the -1
// from count - 1.
void CLCDProfileSelectorBase::clampSelection(int count, int rows)
{
    m_nSelected = std::max(0, std::min(m_nSelected, count - 1));
    // A list that shrank: the window is pulled back so that the selected
    // row stays in it and no empty rows stand below the list's end.
    m_nFirstVisible = std::min(m_nFirstVisible, std::max(0, count - rows));
    m_nFirstVisible = std::min(m_nFirstVisible, m_nSelected);
    m_nFirstVisible = std::max({m_nFirstVisible, m_nSelected - rows + 1, 0});
}

// ------------------------------------------------------------- monochrome

int32_t CLCDProfileSelectorMonoScreen::Initialize()
{
    m_activePicture = ZKLCDPicture(QStringLiteral("LCD_ActiveProfile.ico"));
    m_lockedPicture = ZKLCDPicture(QStringLiteral("LCD_Key_Locked.ico"));
    m_unlockedPicture = ZKLCDPicture(QStringLiteral("LCD_Key_Unlocked.ico"));
    for (int i = 0; i < kRows; ++i) {
        Row& row = m_rows[i];
        place(row.name, 15, 10 * i, 145, 13, TextStyle{.points = 9, .backgroundMode = CLCDBase::kTransparent});
        row.name.SetLogicalOrigin(0, -2);
        row.name.SetLineBreakMode(CLCDText::kBreakByTruncatingTail);
        row.name.Show(false);
        placeIcon(row.mark, 3, 10 * i, 16, 16, QImage());
        row.mark.SetBackgroundMode(CLCDBase::kTransparent);
        row.mark.Show(false);
        AddObject(&row.name);
        AddObject(&row.mark);
    }
    placeIcon(m_upIcon, 12, 30, 16, 16, ZKLCDPicture(QStringLiteral("LCD_Key_Up_.ico")));
    placeIcon(m_downIcon, 55, 30, 16, 16, ZKLCDPicture(QStringLiteral("LCD_Key_Down.ico")));
    placeIcon(m_lockIcon, 98, 33, 16, 16, m_lockedPicture);
    m_lockIcon.SetBackgroundMode(CLCDBase::kTransparent);
    AddObject(&m_upIcon);
    AddObject(&m_downIcon);
    AddObject(&m_lockIcon);
    return 0;
}

// Relies on the row profiles and m_nProfileCount that OnDraw has just filled in, and runs only
// while no lock is on.
void CLCDProfileSelectorMonoScreen::drawStarInFrontOfProfile(IQVD_Profile* active)
{
    for (int i = 0; i < kRows; ++i) {
        Row& row = m_rows[i];
        const int position = m_nFirstVisible + i;
        if (position < m_nProfileCount) {
            row.mark.SetIcon(m_activePicture, 16, 16);
            // A row without a profile must not match an active profile that is null.
            row.mark.Show(row.profile && row.profile == active);
        } else {
            row.profile = nullptr;
            row.name.Show(false);
        }
        row.name.Invert(position == m_nSelected);
    }
}

void CLCDProfileSelectorMonoScreen::OnDraw(CLCDGfxBase& gfx)
{
    // While the edit window is modal the profiles are not read and the widgets keep their last
    // content; the page itself is still drawn.
    if (!(m_host.editWindowIsModal && m_host.editWindowIsModal())) {
        m_nProfileCount = profileCount();
        IQVD_Profile* persistent = GetPersistentProfile();
        clampSelection(m_nProfileCount, kRows);
        for (int i = 0; i < kRows; ++i) {
            Row& row = m_rows[i];
            const int position = m_nFirstVisible + i;
            row.profile = position < m_nProfileCount ? profileAt(position) : nullptr;
            if (row.profile) {
                row.name.SetText(nameOf(row.profile, false));
                row.name.Show(true);
                row.name.Invert(position == m_nSelected);
            } else {
                row.name.SetText(QStringLiteral(""));
                row.mark.Show(false);
            }
        }
        if (!persistentEnabled()) {
            IQVD_ProfileMgr* manager = profiles();
            drawStarInFrontOfProfile(manager ? manager->GetActiveProfile() : nullptr);
        } else {
            // Rows are matched by SID here, not by pointer, so a stored SID that no profile in the
            // window has simply marks no row.
            const QString locked = persistentSID();
            for (Row& row : m_rows) {
                if (!row.profile)
                    continue;
                row.mark.SetIcon(m_lockedPicture, 16, 16);
                row.mark.Show(sidOf(row.profile) == locked);
            }
        }
        IQVD_Profile* selected = profileAt(m_nSelected);
        // The icon shows what the button will do, not the present state: the unlocked picture
        // appears when the selected profile is the locked one. The null test matters for an empty
        // list, where both pointers are null.
        m_lockIcon.SetIcon(selected && selected == persistent ? m_unlockedPicture : m_lockedPicture, 16, 16);
        m_lockIcon.Invert(true);
    }
    CLCDPage::OnDraw(gfx);
}

void CLCDProfileSelectorMonoScreen::OnLCDButtonDown(int buttons)
{
    if (buttons == 0x1) {
        m_nSelected = std::max(0, m_nSelected - 1);
        if (m_nSelected < m_nFirstVisible)
            m_nFirstVisible = m_nSelected;
    } else if (buttons == 0x2) {
        // The count is the one seen by the last refresh. With no profiles, min(1, -1) gives -1 and
        // the outer max brings it back to 0.
        m_nSelected = std::max(0, std::min(m_nSelected + 1, m_nProfileCount - 1));
        if (m_nSelected > m_nFirstVisible + kRows - 1)
            m_nFirstVisible += 1;
    }
}

void CLCDProfileSelectorMonoScreen::OnLCDButtonUp(int buttons)
{
    if (buttons == 0x4)
        lockPressed();
}

// ----------------------------------------------------------------- colour

int32_t CLCDProfileSelectorColorScreen::Initialize()
{
    placePicture(m_background, 0, 0, QStringLiteral("bkgnd_teal.png"));
    m_background.SetSize(320, 240);
    placePicture(m_header, 0, 0, QStringLiteral("header_teal.png"));
    m_header.SetSize(320, 30);
    placePicture(m_bar, 2, 30, QStringLiteral("TransparentSelection.tiff"));
    m_bar.SetSize(320, 28);
    m_bar.SetAlphaValue(0.25f);
    placePicture(m_headerIcon, 3, 3, QStringLiteral("header_icon.png"));
    m_headerIcon.SetSize(25, 25);
    m_headerIcon.SetAlpha(true);
    const QString helvetica = QStringLiteral("Helvetica");
    place(m_title, 32, 5, 320, 30, TextStyle{.face = helvetica, .points = 16}, selectorTitle());
    for (int i = 0; i < kRows; ++i) {
        place(m_rows[i], 35, 37 + 28 * i, 262, 24, TextStyle{.face = helvetica, .points = 15, .wordWrap = true});
        m_rows[i].SetLineBreakMode(CLCDText::kBreakByTruncatingTail);
    }
    place(m_pressedName, 35, 37, 262, 24,
          TextStyle{.face = helvetica, .points = 15, .wordWrap = true, .color = zklcd::kBlack});
    m_pressedName.Show(false);
    placePicture(m_scrollBase, 311, 30, QStringLiteral("vscroll_base.png"));
    placePicture(m_thumbTop, 312, 30, QStringLiteral("vscroll_thumb_top.png"));
    placePicture(m_thumbMiddle, 312, 34, QStringLiteral("vscroll_thumb_mid.png"));
    placePicture(m_thumbBottom, 312, 38, QStringLiteral("vscroll_thumb_bottom.png"));
    placePicture(m_scrollHighlight, 311, 30, QStringLiteral("vscroll_hilite.png"));
    placeIcon(m_activeMark, 10, 70, 25, 25, ZKLCDPicture(QStringLiteral("ColorActiveProfile.ico")), 25, 25);
    m_activeMark.Show(false);
    placeIcon(m_lockMark, 10, 70, 25, 25, ZKLCDPicture(QStringLiteral("ColorLocked.ico")), 25, 25);
    m_lockMark.Show(false);

    // Added from back to front: the selection bar before the names, the pressed name and the marks
    // after them.
    for (CLCDBase* widget : std::initializer_list<CLCDBase*>{&m_background, &m_header, &m_bar, &m_headerIcon, &m_title})
        AddObject(widget);
    for (CLCDText& row : m_rows)
        AddObject(&row);
    for (CLCDBase* widget : std::initializer_list<CLCDBase*>{&m_pressedName, &m_scrollBase, &m_thumbTop,
                                                              &m_thumbMiddle, &m_thumbBottom, &m_scrollHighlight,
                                                              &m_activeMark, &m_lockMark})
        AddObject(widget);
    m_bOKPressed = false;
    return 0;
}

void CLCDProfileSelectorColorScreen::showScrollBar(bool show)
{
    for (CLCDBitmap* picture : {&m_scrollBase, &m_thumbTop, &m_thumbMiddle, &m_thumbBottom, &m_scrollHighlight})
        picture->Show(show);
}

// Places the thumb from the window start. The count must not be zero, as it divides; OnDraw calls
// this only above seven. With 10 profiles the step is 18 and the length is 180 - 3 * 18 = 126. At
// window start 3, top is 64, so the top piece sits at y 94, the middle at 98 and the bottom at
// 224.
void CLCDProfileSelectorColorScreen::updateScrollbar(int count)
{
    const float step = static_cast<float>(180 / count);
    const float length = 180.0f - static_cast<float>(count - kRows) * step;
    const int top = static_cast<int>(10.0f + static_cast<float>(m_nFirstVisible) * step);
    m_thumbTop.SetOrigin(312, top + 30);
    m_thumbMiddle.SetOrigin(312, top + 34);
    m_thumbMiddle.SetSize(8, static_cast<int>(length));
    m_thumbBottom.SetOrigin(312, static_cast<int>(static_cast<float>(top + 30) + length + 4.0f));
}

void CLCDProfileSelectorColorScreen::drawStarInFrontOfProfile(IQVD_Profile* active)
{
    // Both marks are hidden first, so a lock mark from an earlier draw goes away and an active
    // profile outside the window shows no mark.
    m_activeMark.Show(false);
    m_lockMark.Show(false);
    for (int i = 0; i < kRows; ++i) {
        IQVD_Profile* profile = m_nFirstVisible + i < profileCount() ? profileAt(m_nFirstVisible + i) : nullptr;
        if (profile && profile == active) {
            m_activeMark.SetOrigin(5, 32 + 28 * i);
            m_activeMark.Show(true);
            return;
        }
    }
}

void CLCDProfileSelectorColorScreen::OnDraw(CLCDGfxBase& gfx)
{
    if (!(m_host.editWindowIsModal && m_host.editWindowIsModal())) {
        const int count = profileCount();
        clampSelection(count, kRows);
        // Bar, marks and names share the 28 pixel row step: selection 9 with window start 4 puts
        // the bar at 32 + 28 * 5 = 172.
        m_bar.SetOrigin(0, 32 + 28 * (m_nSelected - m_nFirstVisible));
        for (int i = 0; i < kRows; ++i) {
            const int position = m_nFirstVisible + i;
            IQVD_Profile* profile = position < count ? profileAt(position) : nullptr;
            m_rows[i].SetText(profile ? nameOf(profile, true) : QStringLiteral(""));
        }
        IQVD_Profile* selected = profileAt(m_nSelected);
        // While OK is held, a black copy of the name lies over the selected row, 2 pixels left and
        // 1 down. It uses the plain name, where the row has the formatted one.
        if (m_bOKPressed && selected) {
            m_pressedName.SetOrigin(33, 38 + 28 * (m_nSelected - m_nFirstVisible));
            m_pressedName.SetText(nameOf(selected, false));
            m_pressedName.Show(true);
        } else {
            m_pressedName.Show(false);
        }
        if (count > kRows)
            updateScrollbar(count);
        showScrollBar(count > kRows);
        if (!persistentEnabled()) {
            IQVD_ProfileMgr* manager = profiles();
            drawStarInFrontOfProfile(manager ? manager->GetActiveProfile() : nullptr);
        } else {
            const QString locked = persistentSID();
            m_lockMark.Show(false);
            for (int i = 0; i < kRows && m_nFirstVisible + i < count; ++i) {
                IQVD_Profile* profile = profileAt(m_nFirstVisible + i);
                if (profile && sidOf(profile) == locked) {
                    m_lockMark.SetOrigin(5, 32 + 28 * i);
                    m_lockMark.Show(true);
                    m_activeMark.Show(false);
                    break;
                }
            }
        }
    }
    CLCDPage::OnDraw(gfx);
}

void CLCDProfileSelectorColorScreen::OnDownScrollButtonPressed()
{
    // The count is read live here, not kept from the last draw as on the monochrome page; the
    // early return also covers a list of one or none.
    const int last = profileCount() - 1;
    if (m_nSelected >= last || last <= 0)
        return;
    ++m_nSelected;
    if (m_nSelected - m_nFirstVisible > kRows - 1)
        m_nFirstVisible = m_nSelected - (kRows - 1);
}

void CLCDProfileSelectorColorScreen::OnUpScrollButtonPressed()
{
    const int last = profileCount() - 1;
    if (last < 1 || m_nSelected < 1)
        return;
    --m_nSelected;
    if (m_nSelected < m_nFirstVisible)
        m_nFirstVisible -= 1;
}

void CLCDProfileSelectorColorScreen::OnLCDButtonDown(int buttons)
{
    if (buttons == kUpButton)
        OnUpScrollButtonPressed();
    else if (buttons == kDownButton)
        OnDownScrollButtonPressed();
    else if (buttons == kOKButton)
        m_bOKPressed = true;
}

void CLCDProfileSelectorColorScreen::OnLCDButtonUp(int buttons)
{
    if (buttons != kOKButton)
        return;
    // The press only set this flag; the lock itself changes on release. Clearing it first means
    // that a draw from here on takes the black name away.
    m_bOKPressed = false;
    lockPressed();
}

// ------------------------------------------------------------- controller

CProfileSelectorLCD::CProfileSelectorLCD(ZKSelectorHost host) : m_host(std::move(host)) {}

CProfileSelectorLCD::~CProfileSelectorLCD()
{
    // Order matters: ticks stop, the connection shuts down, and then the outputs let go of the
    // pages, which are destroyed after this body and must not stay referenced there.
    UnregisterForAllNotifications();
    m_connection.Shutdown();
    for (CLCDOutput* output : {m_connection.MonoOutput(), m_connection.ColorOutput()}) {
        if (output) {
            output->ForgetShownPage();
            output->RemoveAll();
        }
    }
}

int CProfileSelectorLCD::Initialize()
{
    if (m_initialized)
        return 1;
    m_initialized = true;
    // Must outlive the Initialize call below, since the context holds only a pointer into it.
    const QByteArray name = selectorTitle().toUtf8();
    qvLcdConnectContext context{};
    context.friendlyName = name.constData();
    context.autoStart = 1;
    context.capabilities = 3; // both kinds of LCD
    context.connection = -1;
    context.iconName = "icon.icns";
    m_connection.Initialize(context);
    if (m_connection.AnyOutputOpened())
        pages();
    // Registered even when no LCD is open, because the tick is what finds one later.
    // OnNotification acts on the tick alone; profile changes reach the pages through their next
    // refresh.
    for (std::uint32_t id : {NOTIFY_LCD_TICK, NOTIFY_PROFILE_CHANGED, NOTIFY_PROFILE_DELETED, NOTIFY_PROFILE_REPLACED,
                             NOTIFY_PREFERENCES_CHANGED, NOTIFY_PROFILE_ACTIVATED, NOTIFY_PROFILE_DEACTIVATING})
        RegisterForNotification(id);
    return 1;
}

// Builds both pages at once, even if only one kind of LCD is present, and attaches them to the
// outputs found at that moment. Later calls return early and attach nothing.
CProfileSelectorLCD::Pages& CProfileSelectorLCD::pages()
{
    if (m_pages)
        return *m_pages;
    m_pages = std::make_unique<Pages>(m_host);
    if (CLCDOutput* mono = m_connection.MonoOutput()) {
        mono->AddPage(&m_pages->mono);
        mono->ShowPage(&m_pages->mono, true);
    }
    if (CLCDOutput* color = m_connection.ColorOutput()) {
        color->AddPage(&m_pages->color);
        color->ShowPage(&m_pages->color, true);
    }
    return *m_pages;
}

void CProfileSelectorLCD::OnLCDUpdate()
{
    // An LCD that came is opened first, and shows the pages at once.
    if (!m_pages) {
        // Events are processed here only until the pages exist; from then on a tick runs Update
        // alone.
        m_connection.ProcessEvents();
        if (m_connection.AnyOutputOpened())
            pages();
    }
    m_connection.Update(1);
}

void CProfileSelectorLCD::OnNotification(std::uint32_t id, IQVD_Object*, void*)
{
    if (id == NOTIFY_LCD_TICK)
        OnLCDUpdate();
}
