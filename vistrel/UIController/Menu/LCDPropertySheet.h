#pragma once

#include "EventBus/QVListener.h"
#include "EventBus/QVNotifier.h"
#include "Threads/QVMutex.h"
#include "Threads/QVRunLoop.h"

#include "LCDCollection.h"
#include "LCDGfx.h"

#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class CBackgroundBitmap;
class CLCDPropertyPage;
class CLCDPropertySheet;
class CLCDReservedBtn;
class QVProxyLCD;

// The sheet's repeating 1.5 s redraw timer, a timer of a run loop (the
// device's arbitrator thread). Once the delegate is cleared no tick reaches
// it, even one that was about to start on the loop's thread.
class AppletFinderUpdater {
public:
    static constexpr std::chrono::milliseconds kInterval {1500};

    explicit AppletFinderUpdater(CLCDPropertySheet* delegate) : m_delegate(delegate) {}
    ~AppletFinderUpdater();
    AppletFinderUpdater(const AppletFinderUpdater&) = delete;
    AppletFinderUpdater& operator=(const AppletFinderUpdater&) = delete;

    void setDelegate(CLCDPropertySheet* delegate);
    // Restarts the timer on `loop`; nothing without a loop.
    void validateTimer(QVRunLoop* loop);
    void invalidateTimer();
    bool isTimerRunning() const;
    // One tick: the delegate's timer redraw under the sheet's lock.
    void update();

private:
    mutable std::recursive_mutex m_mutex;
    QVRunLoop* m_loop = nullptr;
    QVRunLoop::SourceId m_timer = 0;
    CLCDPropertySheet* m_delegate;
};

// The engine of the on-LCD menu of one device: it receives the device's soft
// buttons, the reserved button and the completions of the frames it sends,
// runs the idle / quick switch / navigating states, turns buttons into
// notifications for its pages and calls for its owner, and draws the active
// page (through its layout) on the menu's virtual LCD.
//
// The sheet runs on its device's arbitrator thread; only the timer's redraw
// takes its lock. Times for the quick-switch pause and the long press come
// from an injectable monotonic clock in seconds.
class CLCDPropertySheet : public QVListener, public QVNotifier {
public:
    enum State : int { kIdle = 0x100, kQuickSwitch = 0x101, kNavigating = 0x102 };
    // Sheet button masks.
    enum Mask : long {
        kBackwardMask = 0x100,
        kForwardMask = 0x200,
        kOKMask = 0x400,
        kReservedMask = 0x800,
        kUpMask = 0x1000,
        kDownMask = 0x2000,
        kMenuMask = 0x4000,
        kCancelMask = 0x8000,
    };
    static constexpr double kQuickSwitchPause = 2.0;
    static constexpr double kLongPress = 3.0;
    static constexpr int kFramePriority = 128;
    using Clock = std::function<double()>;

    CLCDPropertySheet();
    ~CLCDPropertySheet() override;

    int CompletionRoutine(int32_t category, int32_t code, intptr_t value, void* data) override;
    virtual int InitYourself(CLCDReservedBtn* owner, CBackgroundBitmap* background, QVNotifier* notifier,
                             QVProxyLCD* virtualLCD);
    virtual void PrepareForTakeDown();
    virtual void ResetYourself();
    virtual int AddPage(CLCDPropertyPage* page);
    virtual int RemovePage(CLCDPropertyPage* page);
    virtual int RemovePage(int index);
    virtual bool AreNavigationControlsShowing() { return m_navigation; }
    virtual void CreateLcdGfx() = 0;
    virtual void PopulateAllTheControls() = 0;
    virtual QString GetAppletNameSelected() { return QString(); }
    virtual void DisplayCurrentPageOnLCDUsingTimer() {}
    virtual void DisplayCurrentPageOnLCD() = 0;
    virtual void AdjustButtonBasedOnYourDevice(long& mask) = 0;
    virtual CLCDPropertyPage* GetActivePage();
    virtual void OnOKButtonPressed();
    virtual void OnCancelButtonPressed();
    virtual void OnBackwardScrollButtonPressed();
    virtual void OnForwardScrollButtonPressed();
    virtual void OnQuickSwitchTimeElapsed();
    virtual void OnDownScrollButtonPressed() {}
    virtual void OnUpScrollButtonPressed() {}
    virtual int SwitchToNextPage();
    virtual void ClearLCDDisplay();
    virtual int ScrollUpCurrentPage(signed char navigation);
    virtual int ScrollDownCurrentPage(signed char navigation);
    virtual void SwitchState(int from, int to);
    virtual void PropertyPagesWillBeShown() {}
    virtual int SyncSetBitmapReturned(long status, QVProxyLCD* virtualLCD);
    virtual int HandleDeviceLostFromVirtualLCD(QVProxyLCD* virtualLCD);
    virtual void SendNotificationToActivePage(long code, long value);
    virtual void SendNotificationToAllListeners(long code, long value);
    // A button of the device: a number 1 to 9, with the pressed flag of the
    // virtual LCD's events while it is down (it acts once, on its release),
    // or a mask (0x800 the reserved button, 0 its release), which acts at once.
    virtual int SoftButtonStateChangeNotification(long value, QVProxyLCD* virtualLCD);
    virtual void ScrollAppList() {}
    // The arbitrator switched to the menu's choice (OK or Cancel): the menu
    // is closed until the reserved button opens it again.
    virtual void MenuClosed() {}
    virtual void IncrementReservedButtonCount(signed char) {}

    int GetState() const { return m_state; }
    int GetActivePageIndex() const { return m_activePage; }
    int GetPageCount() const { return static_cast<int>(m_pages.size()); }
    CLCDPropertyPage* GetPage(int index) const;
    long GetLastButtons() const { return m_lastButtons; }
    bool IsTimerRunning() const { return m_timer.isTimerRunning(); }
    bool IsTakenDown() const { return m_takenDown; }
    QVMutex& GetLock() { return m_lock; }
    CLCDGfxBase* GetGfx() const { return m_gfx.get(); }
    QVProxyLCD* GetVirtualLCD() const { return m_virtualLCD; }

    // Defaults: the steady clock, and the run loop of the virtual LCD's
    // arbitrator thread.
    void SetClock(Clock clock);
    void SetTimerRunLoop(QVRunLoop* loop) { m_timerLoop = loop; }

protected:
    double now() const { return m_clock(); }
    void startTimer();
    bool isColorDevice() const;

    QVMutex m_lock;
    QVProxyLCD* m_virtualLCD = nullptr;
    QVNotifier* m_notifier = nullptr;
    std::vector<CLCDPropertyPage*> m_pages;
    CLCDReservedBtn* m_owner = nullptr;
    bool m_closing = false;
    int m_activePage = 0;
    long m_lastButtons = 0;
    double m_lastButtonTime = 0;
    std::unique_ptr<CLCDGfxBase> m_gfx;
    CLCDCollection m_controls;
    bool m_navigation = false;
    bool m_redrawControls = false;
    int m_state = kIdle;
    CBackgroundBitmap* m_background = nullptr;
    AppletFinderUpdater m_timer {this};

private:
    Clock m_clock;
    QVRunLoop* m_timerLoop = nullptr;
    bool m_takenDown = false;
};
