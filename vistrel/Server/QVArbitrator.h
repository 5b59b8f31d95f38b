#pragma once

#include "Server/IArbitrator.h"
#include "Server/QVLCDDevice.h"
#include "Threads/QVMutex.h"

#include <QString>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QVScreenSaver;
class QVUIController;

struct QVArbitratorOptions {
    using Clock = std::function<double()>;
    Clock clock;                                        // steady clock when empty
    QVUIController* ui = nullptr;                       // the program's one when null
    std::chrono::milliseconds stepInterval {15};        // 0: steps only when called
    std::chrono::milliseconds writeWaitOnStop {1000};   // then the write is cancelled
    // For tests: runs on the arbitrator's thread after each timer step (or
    // step out of turn), before it is decided whether the steps may rest.
    std::function<void()> beforeRest;
};

// Decides, per LCD device, which virtual LCD is shown: a client holding the
// lock; the shown one until its slot ends or while its buttons are held;
// else by the user's switching algorithm (1 manual, 2 automatic, 3 smart,
// with 4 the reserved-button menu and 5 the applet picked there), with
// foreground requests, alert interruptions and a demotion of clients that
// hog the alert priority. Without a client the screen saver is shown.
//
// Every 15 ms, and after each finished device write, a step on the
// arbitrator's own thread sends the chosen bitmap when it changed; while no
// client is there to be shown and the screen saver is, the timer rests until
// something comes that could change what is shown, and while a client's
// slot runs with nothing that a step would look at, until the slot ends or
// something comes; the display history then gets the entries of the steps
// rested, as if they had run. A new frame of the shown virtual LCD goes out
// without waiting for a step: from the thread that hands it in when the
// device writes at once (the write is then done before the hand-in
// returns), else from the arbitrator's thread. Times come from an
// injectable monotonic clock in seconds. Lock order: send lock, arbitrator,
// then virtual LCD, then UI controller; the arbitrator calls the device,
// and anything that tells a virtual LCD's owner, without its mutex held.
class QVArbitrator : public IArbitrator {
public:
    using Clock = QVArbitratorOptions::Clock;
    using Options = QVArbitratorOptions;

    enum Algorithm : int { kManual = 1, kAutomatic = 2, kSmart = 3, kMenu = 4, kChosenInMenu = 5 };
    static constexpr int kGroupCount = 4;
    static constexpr int kTopGroup = 3;
    static constexpr int kHistoryLength = 680;

    QVArbitrator(QVLCDDevice& device, Options options);
    ~QVArbitrator() override;

    static QVLCDDevice::ArbitratorMaker Maker(Options options = {});
    static double SteadySeconds();

    // ---- IArbitrator ----
    QVProxyLCD* CreateProxyLCDForListener(QVLCDDevice* device, QVListener* owner) override;
    QVProxyLCDRef GetActiveProxy() override;
    void SoftButtonIsDown(int value, bool pressed) override;
    void ReservedButtonIsDown(int value) override;
    void StartBitmapProcessingCycleAgain() override;
    void ResetLastBitmapSentState() override;
    void SettingsUpdatedByUserThroughUI(const LCDDeviceSettings& settings, bool atArrival) override;
    void SetupProxysToGoDown() override;
    int ChangeProxyPriority(QVProxyLCD* proxy, int priority) override;
    bool PrivateLock(QVProxyLCD* proxy) override;
    bool PrivateUnLock(QVProxyLCD* proxy) override;
    bool SetAsForegroundApp(int flag, QVProxyLCD* proxy) override;
    bool HandleProxyLeavingForeground(QVProxyLCD* proxy) override;
    // A new bitmap of the shown virtual LCD goes out at once, without
    // waiting for the next step, when the device is free.
    void NewBitmapArrived(QVProxyLCD* proxy) override;
    void ProxyAwaitsStep(QVProxyLCD* proxy) override;

    // One arbitration step.
    void TimeOutHappened();
    // The menu's answer: picked 1 with the applet's name and path, or 0.
    void SwitchToClientChosenUsingReservedBtn(int picked, const QString& name, const QString& path);

    bool GetActiveProxyClientInformation(QString* name, QString* path);
    bool IsClientEnabledToRunOnDevice(const QString& name, const QString& path);
    bool DoWeStillHaveThisVirtualLCD(const QVProxyLCD* proxy) const;
    QVLCDDevice* GetDeviceYouAreArbitrating() const { return &m_device; }
    uint32_t GetDeviceUniqueIdYouAreArbitrating() const { return m_deviceUniqueId; }
    int GetDeviceType() const { return m_lcdType; }

    // For tests and the menus.
    QVProxyLCD* GetScreenSaverProxy() const;
    bool IsResting() const { return m_resting.load(); }
    // The virtual LCD's display history, oldest entry first; empty without a
    // record.
    std::vector<uint8_t> HistoryOf(const QVProxyLCD* proxy) const;
    QVScreenSaver* GetScreenSaver() const { return m_screenSaver.get(); }
    int GetAlgorithm() const;
    int GetAlerts() const;
    int GetForegroundCount() const;
    int GetPriorityIndexForVirtualLCD(const QVProxyLCD* proxy) const;
    uint32_t GetHeldButtons() const;

    // The group a priority falls in: 0 for 0 and below, 1 up to 64, 2 up to
    // 128, 3 above.
    static int PriorityToGroupIndex(int priority);

protected:
    void ThreadIsStarting() override;
    int WorkerThread() override;
    void ThreadIsStopping() override;
    int StopThreadFromRunning() override;
    void ResetTimer() override;

private:
    // The next timer step one interval from now.
    void restartStepTimer();
    // After a step: with the screen saver shown because there is no client
    // or none to show, and nothing on its way, no step could change the
    // LCD, so the timer rests until something comes that could (wakeSteps).
    // An LCD nobody uses then costs no wake-ups. Within a client's slot every step would choose the
    // shown client again and only add to the display history, as long as no
    // lock, held button, menu, alert priority, demotion or synchronous
    // bitmap is in play; the timer then rests until the slot ends, unless
    // something comes first. Idle applets cost no wake-ups either, and busy
    // ones only those of the shown one's frames.
    void restWhileNothingCanChange();
    // Under the mutex, at the first step after a rest in a slot: the display
    // history gets one entry per step rested.
    void catchUpRestedSteps();
    // Ends a rest: the next step one interval from now. Any thread, with or
    // without the mutex.
    void wakeSteps();
    // On the thread: sends the shown virtual LCD's new bitmap, if the
    // device is free; choosing stays with the steps.
    void sendShownBitmap();
    // On the thread that handed in `proxy`'s new frame, when the device
    // writes at once: sends it if `proxy` is shown and nothing else is being
    // sent. False when it is left to the arbitrator's thread.
    bool sendShownFrameHere(QVProxyLCD* proxy);
    // Has the arbitrator's thread send the shown virtual LCD's new frame.
    void signalSendShown();
    // With the send lock held: whether a frame of the shown applet sent from
    // its thread, by a device that no longer writes at once, is still on its
    // way. What would be sent now then goes out at the step the write's
    // completion runs.
    bool writeFromAppletThreadOnItsWay();

    struct PriorityGroup {
        int bound = 0;
        std::vector<QVProxyLCD*> members;
        int weight = 0;
        int remaining = 0;
        QVProxyLCD* lastShown = nullptr;
        int tickLimit = kHistoryLength;
        int fallbackGroup = 0;
    };
    struct ClientRecord {
        QVProxyLCD* proxy = nullptr;
        QVListener* owner = nullptr;
        int currentGroup = kTopGroup;
        std::vector<uint8_t> history;
        int writeIndex = 0;
        int fallbackGroup = kTopGroup;
        double lastDemotion = 0;
    };

    double now() const { return m_clock(); }
    int recordIndex(const QVProxyLCD* proxy) const;
    bool isClient(const QVProxyLCD* proxy) const { return recordIndex(proxy) >= 0; }
    void moveRecordToFront(int index);
    int groupOf(const QVProxyLCD* proxy) const;
    bool groupHasDisplayable(const PriorityGroup& group) const;
    static bool displayable(const QVProxyLCD* proxy);

    int RemoveProxyFromPriorityList(QVProxyLCD* proxy);
    void AdjustFrameInformation();
    QVProxyLCD* GetNextVirtualLCDInThisPriorityToDisplay(PriorityGroup& group);
    QVProxyLCD* DetermineProxyToUseNext();
    QVProxyLCD* DetermineNextVLCDManually();
    QVProxyLCD* DetermineNextVLCDAutomatically();
    QVProxyLCD* DetermineNextVLCDSmartly();
    QVProxyLCD* DetermineNextVLCDChosenOnLCD();
    void MakeVirtualLCDBeShownNextInAutoAlgorithm(QVProxyLCD* proxy);
    void SaveManualVLCDUsedIfNeeded(QVProxyLCD* proxy);
    void UpdateClientsSnapshots(const QVProxyLCD* chosen);
    void EnforcePriorityReductionOnClientsIfNeeded();
    void restoreUsersAlgorithm();
    void emptyForeground();

    // Completes hidden virtual LCDs' synchronous bitmaps with 2 and removes
    // closing ones; walks a snapshot of held references.
    void UpdateSynchronousProxysWaiting();
    // Takes a closing virtual LCD out; 1, or kBusy when it has no record.
    int ProxyIsClosing(QVProxyLCD* proxy);
    // Takes the record out under the mutex; the caller tells the virtual LCD
    // (finishRemoval) once the mutex is released.
    QVProxyLCD* detachRecord(int index);
    void finishRemoval(QVProxyLCD* proxy);
    // Writes `choice`'s current bitmap, taking `sending` unless it is held,
    // and lets it go once the device has the frame; a write the device
    // completed at once is completed here. Then, on the arbitrator's thread,
    // the walk for synchronous bitmaps of the virtual LCDs not shown.
    void sendChoice(QVProxyLCD* choice, std::unique_lock<std::mutex>& sending, bool fromAppletThread = false);

    QVLCDDevice& m_device;
    const Clock m_clock;
    QVUIController* const m_ui;
    const std::chrono::milliseconds m_stepInterval;
    const std::chrono::milliseconds m_writeWaitOnStop;
    const std::function<void()> m_beforeRest;
    const int m_lcdType;
    const uint32_t m_deviceUniqueId;

    mutable QVMutex m_mutex;
    // Held while a virtual LCD's frame is made its current bitmap and
    // written: the shown applet's frames may go out from its own thread
    // beside the steps. Taken before the mutex, and only tried by a thread
    // other than the arbitrator's, which may hold anything.
    std::mutex m_sendMutex;
    std::atomic<QVRunLoop::SourceId> m_timer {0};
    std::atomic<bool> m_resting {false};
    // Something that could change the choice came since the last step made
    // it: the steps must not rest on that choice.
    std::atomic<bool> m_wokenSinceChoice {false};
    // A rest within a client's slot, under the mutex: when it began (a
    // step's time), the shown client and the history entry each rested step
    // would have given it.
    bool m_restingInSlot = false;
    // The last step's chooser found no virtual LCD to show.
    bool m_choseNone = false;
    double m_restStart = 0;
    const QVProxyLCD* m_restShown = nullptr;
    uint8_t m_restEntry = 0;
    // Whether the synchronous-bitmap walk may find work: a virtual LCD said
    // so, or the shown one changed since the last walk (which leaves it out).
    std::atomic<bool> m_walkWanted {true};
    QVProxyLCD* m_walkedShown = nullptr;
    // How many choices the steps began, under the mutex: a synchronous
    // bitmap is not shown only by a choice begun after it was placed.
    uint64_t m_choicesBegun = 0;
    QVRunLoop::SourceId m_sendShown = 0;
    bool m_sendShownSignalled = false;
    std::vector<ClientRecord> m_records;
    std::vector<QVProxyLCD*> m_foreground;
    QVProxyLCD* m_shown = nullptr;
    QVProxyLCD* m_shownBeforeMenu = nullptr;
    QVProxyLCD* m_chosenInMenu = nullptr;
    QVProxyLCD* m_locked = nullptr;
    QVProxyLCD* m_lastAnnouncedManual = nullptr;
    QVProxyLCD* m_screenSaverProxy = nullptr;
    std::unique_ptr<QVScreenSaver> m_screenSaver;
    QVProxyLCD* m_menuProxy = nullptr;
    std::array<PriorityGroup, kGroupCount> m_groups;
    double m_lastDemotionCheck = 0;
    double m_manualAppletTime = 0;
    double m_demotionHold = 20000.0;
    double m_savedSwitchTime = 8.0;
    double m_selectionTime = 0;
    double m_switchTime = 8.0;
    double m_buttonHoldThreshold = 8.0;
    double m_demotionCheckInterval = 1.0;
    int m_firstAlertGroup = 3;
    bool m_firstStep = true;
    int m_algorithm = kSmart;
    int m_switchDelay = 8;
    int m_alerts = 1;
    int m_remainingFrames = 0;
    int m_invertColours = 0;
    int m_usersAlgorithm = kSmart;
    int m_algorithmToRestore = kSmart;
    int m_alertsToRestore = 1;
    uint32_t m_heldButtons = 0;
    bool m_hold = false;
    bool m_lockActive = false;
    bool m_forceResend = false;
    bool m_manualAppletPending = false;
    QString m_manualApplet;
    bool m_goneDown = false;
};
