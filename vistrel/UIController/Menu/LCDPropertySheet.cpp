/*
 * Drives the on-LCD menu of one device as a state machine fed by button events and frame
 * completions. The reserved button opens the quick switch; holding it, or pressing another button,
 * moves on to navigating, and OK, Cancel or a pause returns to idle. Buttons become notifications
 * to the pages and calls to the owner, while each completed frame checks the time limits and
 * normally draws the next one. InitYourself must run before events are handled, and
 * PrepareForTakeDown makes later buttons and completions have no effect. The repeating timer
 * redraws separately, under its own mutex and then the sheet's lock.
 */
#include "UIController/Menu/LCDPropertySheet.h"

#include "EventBus/QVEventCodes.h"
#include "Server/IArbitrator.h"
#include "Server/QVLCDDevice.h"
#include "Server/QVProxyLCD.h"
#include "Server/QVResults.h"
#include "UIController/Menu/LCDPropertyPage.h"
#include "UIController/Menu/LCDReservedBtn.h"

#include <algorithm>
#include <chrono>

namespace VirtualLCD = QVEvent::VirtualLCD;
namespace Arbitrator = QVEvent::Arbitrator;
namespace Sheet = QVEvent::PropertySheet;

namespace {

double steadySeconds()
{
    // The steady clock never jumps with the system time, so a clock change cannot cut or stretch
    // the menu's pauses.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Button numbers 1 to 7 as sheet masks; 8 and 9 stay numbers (and test as
// Cancel, bit 0x8).
long maskOfButton(long value)
{
    static constexpr long kMasks[] = {0,
                                      CLCDPropertySheet::kBackwardMask,
                                      CLCDPropertySheet::kForwardMask,
                                      CLCDPropertySheet::kOKMask,
                                      CLCDPropertySheet::kCancelMask,
                                      CLCDPropertySheet::kUpMask,
                                      CLCDPropertySheet::kDownMask,
                                      CLCDPropertySheet::kMenuMask};
    // Button 5 gives 0x1000 and button 8 stays 8. Zero and values that are already masks, such as
    // 0x800, pass through unchanged.
    return value >= 1 && value <= 7 ? kMasks[value] : value;
}

} // namespace

// ---- the timer ----

AppletFinderUpdater::~AppletFinderUpdater()
{
    // The delegate goes first: a tick already on its way then finds null and returns.
    setDelegate(nullptr);
    invalidateTimer();
}

void AppletFinderUpdater::setDelegate(CLCDPropertySheet* delegate)
{
    // Waits out a tick running on the loop's thread.
    std::lock_guard lock(m_mutex);
    m_delegate = delegate;
}

void AppletFinderUpdater::validateTimer(QVRunLoop* loop)
{
    // Drops the old timer first, so at most one is registered. With a null loop this call
    // therefore just stops the timer.
    invalidateTimer();
    if (!loop)
        return;
    std::lock_guard lock(m_mutex);
    m_loop = loop;
    m_timer = loop->AddTimer(kInterval, true, [this] { update(); });
}

void AppletFinderUpdater::invalidateTimer()
{
    std::lock_guard lock(m_mutex);
    // Clearing both fields below makes a second call harmless; a zero id is what isTimerRunning
    // reads as stopped.
    if (m_loop && m_timer)
        m_loop->RemoveSource(m_timer);
    m_loop = nullptr;
    m_timer = 0;
}

bool AppletFinderUpdater::isTimerRunning() const
{
    std::lock_guard lock(m_mutex);
    return m_timer != 0;
}

void AppletFinderUpdater::update()
{
    // Held for the whole redraw, so setDelegate cannot return while the sheet is in use. The mutex
    // is recursive, so the redraw may itself stop or restart the timer on this thread.
    std::lock_guard lock(m_mutex);
    if (!m_delegate)
        return;
    // Lock order is the updater's mutex, then the sheet's lock. Another thread that holds the
    // sheet's lock must not call into the updater, or it can deadlock with a tick.
    StLock sheetLock(m_delegate->GetLock());
    m_delegate->DisplayCurrentPageOnLCDUsingTimer();
}

// ---- the sheet ----

CLCDPropertySheet::CLCDPropertySheet() : m_clock(steadySeconds) {}

CLCDPropertySheet::~CLCDPropertySheet()
{
    // Has to come before the pages are deleted, because a tick on the loop's thread could
    // otherwise draw a page that is going away.
    m_timer.setDelegate(nullptr);
    m_timer.invalidateTimer();
    StopListening();
    m_closing = true;
    // The sheet owns the pages still in its list.
    for (CLCDPropertyPage* page : m_pages)
        delete page;
    m_pages.clear();
    if (m_virtualLCD) {
        m_virtualLCD->RemoveListener(this);
        // Balances the AddReference in InitYourself; take-down removes the listener but keeps this
        // reference until now.
        m_virtualLCD->DeleteReference(this);
        m_virtualLCD = nullptr;
    }
    RemoveAllListeners();
    m_gfx.reset();
}

void CLCDPropertySheet::SetClock(Clock clock)
{
    // An empty function falls back to the steady clock, since calling an empty std::function in
    // now() would throw.
    m_clock = clock ? std::move(clock) : Clock(steadySeconds);
}

void CLCDPropertySheet::startTimer()
{
    // A loop set through SetTimerRunLoop wins over the arbitrator's. With neither, null is passed
    // on and no timer runs.
    QVRunLoop* loop = m_timerLoop;
    if (!loop && m_virtualLCD && m_virtualLCD->GetArbitrator())
        loop = &m_virtualLCD->GetArbitrator()->RunLoop();
    m_timer.validateTimer(loop);
}

bool CLCDPropertySheet::isColorDevice() const
{
    return m_virtualLCD && m_virtualLCD->GetDevice() && m_virtualLCD->GetDevice()->IsColorDevice();
}

int CLCDPropertySheet::CompletionRoutine(int32_t category, int32_t code, intptr_t value, void* data)
{
    // The cast is only meaningful for virtual LCD events; the other branches do not use the
    // pointer.
    auto* virtualLCD = static_cast<QVProxyLCD*>(data);
    if (category == VirtualLCD::kCategory) {
        switch (code) {
        case VirtualLCD::kSynchronousBitmapProcessed: SyncSetBitmapReturned(static_cast<long>(value), virtualLCD); break;
        case VirtualLCD::kSoftButtonStateChanged:
            SoftButtonStateChangeNotification(static_cast<long>(value), virtualLCD);
            break;
        case VirtualLCD::kDeviceLost: HandleDeviceLostFromVirtualLCD(virtualLCD); break;
        default: break;
        }
        return QVResult::kSuccess;
    }
    if (category == Arbitrator::kCategory) {
        if (code == Arbitrator::kGoDown)
            PrepareForTakeDown();
        else if (code == Arbitrator::kSwitchedToMenuChoice) {
            m_timer.invalidateTimer();
            MenuClosed();
        }
        return QVResult::kSuccess;
    }
    // Tells the sender that the category is not handled here. Unknown codes within the two handled
    // categories still return kSuccess.
    return QVResult::kBusy;
}

int CLCDPropertySheet::InitYourself(CLCDReservedBtn* owner, CBackgroundBitmap* background, QVNotifier* notifier,
                                    QVProxyLCD* virtualLCD)
{
    m_owner = owner;
    m_background = background;
    m_notifier = notifier;
    m_virtualLCD = virtualLCD;
    m_pages.clear();
    if (notifier) {
        notifier->AddListener(this);
        AddNotifierListeningTo(notifier);
    }
    if (virtualLCD) {
        virtualLCD->AddListener(this);
        AddNotifierListeningTo(virtualLCD);
        virtualLCD->AddReference(this);
    }
    // State is reset before the two virtual calls below, so that derived classes start from an
    // idle sheet. The drawing target is created before the controls.
    m_state = kIdle;
    m_closing = false;
    m_takenDown = false;
    m_activePage = 0;
    m_lastButtons = 0;
    CreateLcdGfx();
    PopulateAllTheControls();
    return QVResult::kSuccess;
}

void CLCDPropertySheet::PrepareForTakeDown()
{
    // Stopped ahead of the check, so a timer restarted after the first take-down is stopped by a
    // repeated call too.
    m_timer.invalidateTimer();
    if (m_takenDown)
        return;
    // From here on, button events and frame completions return early. Only InitYourself clears
    // this flag; ResetYourself leaves it set.
    m_takenDown = true;
    if (m_notifier) {
        m_notifier->RemoveListener(this);
        RemoveNotifierListeningTo(m_notifier);
    }
    if (m_virtualLCD) {
        m_virtualLCD->RemoveListener(this);
        RemoveNotifierListeningTo(m_virtualLCD);
    }
    if (m_gfx)
        m_gfx->Shutdown();
    for (CLCDPropertyPage* page : m_pages)
        if (page)
            page->PrepareForTakeDown();
}

void CLCDPropertySheet::ResetYourself()
{
    m_state = kIdle;
    m_closing = false;
    m_activePage = 0;
    m_lastButtons = 0;
}

int CLCDPropertySheet::AddPage(CLCDPropertyPage* page)
{
    m_pages.push_back(page);
    return QVResult::kSuccess;
}

int CLCDPropertySheet::RemovePage(CLCDPropertyPage* page)
{
    const auto found = std::find(m_pages.begin(), m_pages.end(), page);
    if (found == m_pages.end())
        return QVResult::kBusy;
    // The page is not deleted, so ownership passes back to the caller. The active index is not
    // adjusted; GetActivePage gives null if it now lies past the end.
    m_pages.erase(found);
    return QVResult::kSuccess;
}

int CLCDPropertySheet::RemovePage(int index)
{
    // The cast to unsigned turns a negative index into a huge one (-1 becomes 4294967295), so one
    // comparison rejects both ends.
    if (static_cast<size_t>(static_cast<unsigned>(index)) >= m_pages.size())
        return QVResult::kBusy;
    m_pages.erase(m_pages.begin() + index);
    return QVResult::kSuccess;
}

CLCDPropertyPage* CLCDPropertySheet::GetPage(int index) const
{
    return index >= 0 && index < GetPageCount() ? m_pages[static_cast<size_t>(index)] : nullptr;
}

CLCDPropertyPage* CLCDPropertySheet::GetActivePage()
{
    return m_pages.empty() ? nullptr : GetPage(m_activePage);
}

void CLCDPropertySheet::OnOKButtonPressed()
{
    // Each page hears of the choice while the state and active page are still those of the open
    // menu. The owner is called last, when the sheet is idle and its timer stopped.
    SendNotificationToAllListeners(Sheet::kButton, CLCDPropertyPage::kOK);
    m_lastButtons = 0;
    m_activePage = 0;
    m_state = kIdle;
    IncrementReservedButtonCount(1);
    m_timer.invalidateTimer();
    if (m_owner)
        m_owner->OnOKButtonPressed();
}

void CLCDPropertySheet::OnCancelButtonPressed()
{
    // Same order as for OK: pages first, then the reset, then the owner.
    SendNotificationToAllListeners(Sheet::kButton, CLCDPropertyPage::kCancel);
    m_lastButtons = 0;
    m_activePage = 0;
    m_state = kIdle;
    IncrementReservedButtonCount(1);
    m_timer.invalidateTimer();
    if (m_owner)
        m_owner->OnCancelButtonPressed();
}

void CLCDPropertySheet::OnBackwardScrollButtonPressed()
{
    SendNotificationToActivePage(Sheet::kButton, CLCDPropertyPage::kBackward);
    DisplayCurrentPageOnLCD();
}

void CLCDPropertySheet::OnForwardScrollButtonPressed()
{
    SendNotificationToActivePage(Sheet::kButton, CLCDPropertyPage::kForward);
    DisplayCurrentPageOnLCD();
}

void CLCDPropertySheet::OnQuickSwitchTimeElapsed()
{
    // Unlike OK and Cancel, the owner is called before the reset, so it still finds the active
    // page and state of the quick switch.
    if (m_owner)
        m_owner->OnQuickSwitchTimeElapsed();
    m_state = kIdle;
    m_lastButtons = 0;
    m_activePage = 0;
}

int CLCDPropertySheet::SwitchToNextPage()
{
    // With three pages the index runs 0, 1, 2, 0. With no pages it stays 0 and GetActivePage
    // returns null.
    if (m_activePage < GetPageCount() - 1)
        ++m_activePage;
    else
        m_activePage = 0;
    if (CLCDPropertyPage* page = GetActivePage())
        page->YouAreBeingShown();
    return QVResult::kSuccess;
}

void CLCDPropertySheet::ClearLCDDisplay()
{
    m_navigation = false;
    if (!m_gfx)
        return;
    m_gfx->BeginDraw();
    m_gfx->ClearScreen();
    m_gfx->EndDraw();
}

int CLCDPropertySheet::ScrollUpCurrentPage(signed char navigation)
{
    // Up is sent to the page as forward and down as backward. Neither method redraws; that is left
    // to the caller.
    SendNotificationToActivePage(Sheet::kButton, CLCDPropertyPage::kForward);
    m_navigation = navigation != 0;
    return QVResult::kSuccess;
}

int CLCDPropertySheet::ScrollDownCurrentPage(signed char navigation)
{
    SendNotificationToActivePage(Sheet::kButton, CLCDPropertyPage::kBackward);
    m_navigation = navigation != 0;
    return QVResult::kSuccess;
}

void CLCDPropertySheet::SwitchState(int from, int to)
{
    // Restarts the 1.5 s interval, so the first timed redraw comes a full interval after opening.
    if (to == kQuickSwitch)
        startTimer();
    // The branches below go by the arguments, not by m_state; a pair of states they do not name
    // changes only this flag.
    m_redrawControls = from != to;
    if (from == kIdle && to == kQuickSwitch) {
        m_navigation = false;
        if (m_owner)
            m_owner->PropertyPagesWillBeShown();
        // The page must hear of the press before it is drawn and asked for items, since its
        // handler may change what it shows.
        SendNotificationToActivePage(Sheet::kButton, CLCDPropertyPage::kResetPressed);
        DisplayCurrentPageOnLCD();
        // The colour list is drawn at once too, not first on the timer's
        // tick: until then the LCD would stay blank.
        DisplayCurrentPageOnLCDUsingTimer();
        CLCDPropertyPage* page = GetActivePage();
        if (!page)
            return;
        // A page with nothing to show sends the sheet back to idle; the notification below then
        // carries kIdle, not kQuickSwitch.
        if (page->AnyItemsToDisplay()) {
            m_state = kQuickSwitch;
        } else {
            m_state = kIdle;
            m_activePage = 0;
        }
        SendNotificationToAllListeners(Sheet::kStateChanged, m_state);
    } else if (from == kQuickSwitch && to == kNavigating) {
        CLCDPropertyPage* page = GetActivePage();
        if (!page)
            return;
        const bool items = page->AnyItemsToDisplay();
        m_navigation = items;
        // Navigation needs items as well; without them the menu drops to idle and the navigation
        // controls stay off.
        m_state = items ? kNavigating : kIdle;
        SendNotificationToAllListeners(Sheet::kStateChanged, m_state);
        DisplayCurrentPageOnLCD();
    }
}

int CLCDPropertySheet::SyncSetBitmapReturned(long, QVProxyLCD*)
{
    if (m_closing || m_takenDown)
        return QVResult::kSuccess;
    if (m_state == kQuickSwitch) {
        // Limits are tested only when a frame completes, so they take effect on the first
        // completion past them. A release at 10.4 s ends the quick switch at a frame at 12.5 s
        // (2.1 > 2.0); a button held since 10.0 s starts navigating at 13.1 s (3.1 > 3.0).
        const double elapsed = now() - m_lastButtonTime;
        if (m_lastButtons == 0 && elapsed > kQuickSwitchPause) {
            OnQuickSwitchTimeElapsed();
            return QVResult::kSuccess;
        }
        if ((m_lastButtons & kReservedMask) && elapsed > kLongPress)
            SwitchState(kQuickSwitch, kNavigating);
    }
    // Not an else: a long press found just above goes through this step in the same call.
    if (m_state == kNavigating) {
        SendNotificationToActivePage(Sheet::kSynchronousBitmapReturned, CLCDPropertyPage::kBitmapReturned);
        CLCDPropertyPage* page = GetActivePage();
        // The notification may have emptied the page, so the items are checked after it. An empty
        // page closes the menu as Cancel does, and this method draws no further frame.
        if (page && !page->AnyItemsToDisplay()) {
            OnCancelButtonPressed();
            return QVResult::kSuccess;
        }
    }
    DisplayCurrentPageOnLCD();
    return QVResult::kSuccess;
}

int CLCDPropertySheet::HandleDeviceLostFromVirtualLCD(QVProxyLCD*)
{
    PrepareForTakeDown();
    return QVResult::kSuccess;
}

void CLCDPropertySheet::SendNotificationToActivePage(long code, long value)
{
    if (CLCDPropertyPage* page = GetActivePage())
        NotifyAndKeepListener(page, Sheet::kCategory, static_cast<int32_t>(code), value, nullptr);
}

void CLCDPropertySheet::SendNotificationToAllListeners(long code, long value)
{
    // A copy: a page may change the list from its handler.
    const std::vector<CLCDPropertyPage*> pages = m_pages;
    for (CLCDPropertyPage* page : pages)
        if (page)
            NotifyAndKeepListener(page, Sheet::kCategory, static_cast<int32_t>(code), value, nullptr);
}

int CLCDPropertySheet::SoftButtonStateChangeNotification(long value, QVProxyLCD*)
{
    // A button number arrives pressed, then released: it acts once, on the
    // release. Pairing by the flag keeps every device's presses its own.
    long mask = value & ~static_cast<long>(VirtualLCD::kSoftButtonPressed);
    // A numbered press leaves before the time stamp below, so only its release restarts the pause.
    if (mask >= 1 && mask <= 9 && (value & VirtualLCD::kSoftButtonPressed))
        return 0;
    mask = maskOfButton(mask);
    if (m_closing || m_takenDown)
        return QVResult::kSuccess;
    // May rewrite the mask through the reference; the tests below see the device's adjusted value.
    AdjustButtonBasedOnYourDevice(mask);
    // Releases are stamped too, so the quick-switch pause counts from letting go of the reserved
    // button.
    m_lastButtonTime = now();

    if (mask & kReservedMask) {
        // Only the change from up to down acts; a repeated 0x800 while the button is held just
        // redraws.
        if (!(m_lastButtons & kReservedMask)) {
            IncrementReservedButtonCount(0);
            switch (m_state) {
            case kIdle:
                // Set ahead of SwitchState, which notifies the page and draws before it assigns
                // the state itself.
                m_state = kQuickSwitch;
                SwitchState(kIdle, kQuickSwitch);
                break;
            case kQuickSwitch: ScrollUpCurrentPage(0); break;
            case kNavigating: SwitchToNextPage(); break;
            default: break;
            }
        }
        m_lastButtons = mask;
        DisplayCurrentPageOnLCD();
        return QVResult::kSuccess;
    }
    // Release of the reserved button. The page may have lost its items in the handler, in which
    // case the menu returns to idle.
    if (mask == 0 && (m_lastButtons & kReservedMask)) {
        SendNotificationToActivePage(Sheet::kButton, CLCDPropertyPage::kResetReleased);
        DisplayCurrentPageOnLCD();
        CLCDPropertyPage* page = GetActivePage();
        if (page && !page->AnyItemsToDisplay()) {
            m_state = kIdle;
            m_activePage = 0;
            m_lastButtons = 0;
            return QVResult::kSuccess;
        }
    }
    if (m_state != kNavigating && mask != 0) {
        // Passes kQuickSwitch even if the sheet is idle, so another button can open navigation
        // directly.
        SwitchState(kQuickSwitch, kNavigating);
        m_lastButtons = mask;
        // Without a colour device the first button is used up by the switch: button 3 in the quick
        // switch starts navigating, and a second one means OK. On a colour device the same button
        // also acts below.
        if (!isColorDevice())
            return QVResult::kSuccess;
    }
    // Returning here keeps the zero that OnOKButtonPressed put in m_lastButtons; the Cancel branch
    // does the same.
    if (mask & (0x4 | kOKMask)) {
        OnOKButtonPressed();
        return QVResult::kSuccess;
    }
    // Tested ahead of the scroll bits because button 9 is 0x8 + 0x1 and would otherwise scroll
    // backward.
    if (mask & (0x8 | kCancelMask)) {
        OnCancelButtonPressed();
        return QVResult::kSuccess;
    }
    // Forward wins if both directions are set, as in 0x300. A mask with no matching bit, such as
    // the menu button's, is only recorded.
    if ((mask & (0x1 | kBackwardMask)) && !(mask & (0x2 | kForwardMask)))
        OnBackwardScrollButtonPressed();
    else if (mask & (0x2 | kForwardMask))
        OnForwardScrollButtonPressed();
    else if (mask & kDownMask)
        OnDownScrollButtonPressed();
    else if (mask & kUpMask)
        OnUpScrollButtonPressed();
    m_lastButtons = mask;
    return QVResult::kSuccess;
}
