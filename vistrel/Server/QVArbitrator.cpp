#include "Server/QVArbitrator.h"

#include "EventBus/QVEventCodes.h"
#include "Server/QVResults.h"
#include "Server/QVScreenSaver.h"
#include "UIController/QVUIController.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

constexpr int kBounds[QVArbitrator::kGroupCount] = {0, 64, 128, 255};
constexpr int kWeights[QVArbitrator::kGroupCount] = {0, 1, 2, 4};
constexpr int kTickLimits[QVArbitrator::kGroupCount] = {680, 680, 680, 272};
constexpr int kFallbacks[QVArbitrator::kGroupCount] = {0, 1, 2, 2};
constexpr double kManualAppletWait = 20.0;
constexpr uint32_t kReservedBit = 0x800;

QString ManualAppletOf(const LCDDeviceSettings& settings)
{
    return QString::fromLocal8Bit(settings.secondText, static_cast<int>(strnlen(settings.secondText,
                                                                                 sizeof settings.secondText)));
}

} // namespace

double QVArbitrator::SteadySeconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

QVLCDDevice::ArbitratorMaker QVArbitrator::Maker(Options options)
{
    return [options](QVLCDDevice& device) { return std::unique_ptr<IArbitrator>(new QVArbitrator(device, options)); };
}

QVArbitrator::QVArbitrator(QVLCDDevice& device, Options options)
    : m_device(device)
    , m_clock(options.clock ? options.clock : Clock(&QVArbitrator::SteadySeconds))
    , m_ui(options.ui ? options.ui : &QVUIController::GetUIController())
    , m_stepInterval(options.stepInterval)
    , m_writeWaitOnStop(options.writeWaitOnStop)
    , m_beforeRest(std::move(options.beforeRest))
    , m_lcdType(device.GetType())
    , m_deviceUniqueId(device.GetId())
{
    LCDDeviceSettings settings {};
    device.GetSetting(&settings);
    m_invertColours = static_cast<int>(settings.invertColours);
    m_manualAppletTime = now();
    for (int g = 0; g < kGroupCount; ++g) {
        m_groups[g].bound = kBounds[g];
        m_groups[g].weight = kWeights[g];
        m_groups[g].tickLimit = kTickLimits[g];
        m_groups[g].fallbackGroup = kFallbacks[g];
        m_groups[g].members.reserve(16);
    }
    m_records.reserve(16);
    m_foreground.reserve(16);

    m_screenSaver = std::make_unique<QVScreenSaver>(this, m_lcdType);
    m_screenSaverProxy = new QVProxyLCD(this, &device, m_screenSaver.get());
    AddListener(m_screenSaverProxy);
    m_screenSaverProxy->AddReference(this);

    // Made before the work-item source, so that in one turn of the loop a
    // frame signalled before work was queued goes out before that work runs.
    m_sendShown = RunLoop().AddPerformSource([this] { sendShownBitmap(); });
    Start();
    m_screenSaver->Init(m_screenSaverProxy);

    m_ui->CreateEmbeddedUIControllerForArbitrator(this);
    if (QVProxyLCD* menu = m_ui->GetEmbeddedUIProxy(this)) {
        AddListener(menu);
        menu->AddReference(this);
        StLock lock(m_mutex);
        m_menuProxy = menu;
    }
}

QVArbitrator::~QVArbitrator()
{
    WaitOnThreadToFinish();
    SetupProxysToGoDown();
    m_screenSaver.reset();
    m_ui->GoDown(this);
    NotifyAll(QVEvent::Arbitrator::kCategory, QVEvent::Arbitrator::kDestroyed, 0, this);
}

// ---- thread ----

void QVArbitrator::ThreadIsStarting()
{
    if (!m_device.IsReadInProgress())
        m_device.ReadSoftButtons();
}

int QVArbitrator::WorkerThread()
{
    if (m_stepInterval.count() > 0) {
        const QVRunLoop::SourceId timer = RunLoop().AddTimer(m_stepInterval, true, [this] {
            TimeOutHappened();
            restWhileNothingCanChange();
        });
        StLock lock(m_mutex);
        m_timer = timer;
    }
    return QVThreadToRunIn::WorkerThread();
}

void QVArbitrator::ThreadIsStopping()
{
    m_device.CancelPendingOperations();
}

void QVArbitrator::ResetTimer()
{
    // Queued work never puts the next step off. Work may come more often
    // than a step interval (the client list hears of every applet's frames),
    // and restarting the timer for each item would leave the LCD without a
    // step for as long as it came. A step out of turn restarts the timer
    // instead (StartBitmapProcessingCycleAgain), which is all the restart
    // was for: no timer step right behind one that just ran. Work that comes
    // while the steps rest (a button, a finished write) wakes them.
    wakeSteps();
}

void QVArbitrator::restartStepTimer()
{
    if (const QVRunLoop::SourceId timer = m_timer.load(); timer != 0)
        RunLoop().ResetTimer(timer);
}

void QVArbitrator::restWhileNothingCanChange()
{
    // Only the arbitrator's thread writes; checked first, as the device is
    // never asked with the mutex held.
    if (m_device.IsWriteInProgress())
        return;
    if (m_beforeRest)
        m_beforeRest();
    StLock lock(m_mutex);
    const QVRunLoop::SourceId timer = m_timer.load();
    // A client's first frame, a priority, a button that came after the step
    // chose, on another thread, found no rest to wake: resting now would
    // leave it unseen until something else wakes the steps.
    if (timer == 0 || m_wokenSinceChoice.load() || m_goneDown || m_firstStep || m_forceResend || m_heldButtons != 0
        || m_algorithm == kMenu || m_algorithm == kChosenInMenu)
        return;
    // Paused before the flag is up: a wakeSteps that sees no rest yet leaves
    // the timer to the work it was called for, which runs on this thread
    // after this step and wakes the steps under the mutex.
    // The screen saver shown: without a client, or because the last step
    // found none to show once the slot before had ended, each step would
    // find none again until something changes (a client's priority, its
    // permission, a lock, a foreground request, a synchronous bitmap), and
    // each of those wakes the steps. Applets on another LCD of the same
    // session leave a record here that is never shown.
    if (m_shown == m_screenSaverProxy
        && (m_records.empty() || (m_choseNone && !m_lockActive && !m_walkWanted.load()))) {
        RunLoop().PauseTimer(timer);
        m_resting.store(true);
        return;
    }
    // A client's slot. Entries below the first alert group count for
    // nothing, so the rested ones may all be the same; an alert client, or
    // a demoted one whose way back a check decides, keeps its steps. So does
    // a slot about to end, and anything the synchronous-bitmap walk waits
    // to look at again.
    catchUpRestedSteps();
    const int index = recordIndex(m_shown);
    if (index < 0 || m_lockActive || m_walkWanted.load() || m_records[static_cast<size_t>(index)].currentGroup != kTopGroup)
        return;
    const int entry = m_hold ? 2 : groupOf(m_shown);
    const double time = now();
    const double left = m_selectionTime + m_switchTime - time;
    const double interval = std::chrono::duration<double>(m_stepInterval).count();
    if (entry >= m_firstAlertGroup || groupOf(m_shown) >= m_firstAlertGroup || left <= 2 * interval)
        return;
    RunLoop().DelayTimer(timer, std::chrono::duration_cast<QVRunLoop::Clock::duration>(
                                    std::chrono::duration<double>(left)));
    m_restingInSlot = true;
    m_restStart = time;
    m_restShown = m_shown;
    m_restEntry = static_cast<uint8_t>(entry);
    m_resting.store(true);
}

void QVArbitrator::catchUpRestedSteps()
{
    if (!m_restingInSlot)
        return;
    m_restingInSlot = false;
    m_resting.store(false);
    // The steps that would have run after the rest's start and before the
    // step now running, which writes its own entry.
    const double interval = std::chrono::duration<double>(m_stepInterval).count();
    const double steps = std::floor((now() - m_restStart) / interval) - 1;
    if (steps <= 0)
        return;
    const int rested = static_cast<int>(std::min<double>(steps, kHistoryLength));
    for (ClientRecord& record : m_records) {
        const uint8_t entry = record.proxy == m_restShown ? m_restEntry : 0;
        for (int n = 0; n < rested; ++n) {
            record.history[static_cast<size_t>(record.writeIndex)] = entry;
            record.writeIndex = (record.writeIndex + 1) % kHistoryLength;
        }
    }
}

void QVArbitrator::ProxyAwaitsStep(QVProxyLCD* proxy)
{
    // Under the mutex, so that a step deciding on a rest sees it or is woken,
    // and a choice begun from now on had the synchronous bitmap before it.
    StLock lock(m_mutex);
    proxy->SynchronousBitmapPlaced(m_choicesBegun);
    m_walkWanted.store(true);
    wakeSteps();
}

void QVArbitrator::wakeSteps()
{
    m_wokenSinceChoice.store(true);
    if (m_resting.exchange(false))
        restartStepTimer();
}

int QVArbitrator::StopThreadFromRunning()
{
    // A write on its way gets a moment to finish; its notice runs on this
    // thread, so waiting for it here would be in vain.
    if (!RunLoop().IsCurrentThread()) {
        const auto giveUp = std::chrono::steady_clock::now() + m_writeWaitOnStop;
        while (m_device.IsWriteInProgress() && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    QVRunLoop::SourceId timer = 0;
    QVRunLoop::SourceId sendShown = 0;
    {
        StLock lock(m_mutex);
        timer = m_timer.exchange(0);
        std::swap(sendShown, m_sendShown);
    }
    for (const QVRunLoop::SourceId source : {timer, sendShown})
        if (source != 0)
            RunLoop().RemoveSource(source);
    return QVThreadToRunIn::StopThreadFromRunning();
}

void QVArbitrator::NewBitmapArrived(QVProxyLCD* proxy)
{
    // Only the shown virtual LCD's bitmaps: the others wait for a step to
    // choose them, and waking the thread for each would cost with many. Nor
    // while a write is on its way: the step its completion runs on this
    // thread sends the newest bitmap, and an applet that sends faster than
    // the device shows would wake the thread for nothing with each frame.
    if (m_device.IsWriteInProgress())
        return;
    {
        StLock lock(m_mutex);
        // Within a slot no client's frame changes the choice before it ends:
        // the shown one's goes out below, another's waits for the slot's end
        // (a synchronous one wakes the steps through ProxyAwaitsStep).
        if (!m_restingInSlot)
            wakeSteps();
        if (m_goneDown || m_firstStep || proxy != m_shown || m_sendShownSignalled || m_sendShown == 0)
            return;
    }
    // A device that writes at once takes the frame from this thread: waking
    // the arbitrator's thread for each frame only to pass it on cost more
    // than the write.
    if (!RunLoop().IsCurrentThread() && m_device.WritesAtOnce() && sendShownFrameHere(proxy))
        return;
    signalSendShown();
}

void QVArbitrator::signalSendShown()
{
    QVRunLoop::SourceId sendShown = 0;
    {
        StLock lock(m_mutex);
        if (m_goneDown || m_sendShownSignalled || m_sendShown == 0)
            return;
        m_sendShownSignalled = true;
        sendShown = m_sendShown;
    }
    RunLoop().Signal(sendShown);
}

bool QVArbitrator::sendShownFrameHere(QVProxyLCD* proxy)
{
    // Never waits: the caller may hold anything (the applet's session, our
    // mutex), and a send under way on the arbitrator's thread sends the
    // newest frame anyway, or its completion does.
    std::unique_lock sending(m_sendMutex, std::try_to_lock);
    if (!sending.owns_lock())
        return false;
    // A write still on its way sends the newest frame when it is done.
    if (m_device.IsWriteInProgress())
        return true;
    {
        StLock lock(m_mutex);
        if (m_goneDown || m_firstStep || proxy != m_shown)
            return true;
        // A synchronous frame is answered by the arbitrator's thread.
        if (!proxy->TakeNewAsynchronousBitmap())
            return false;
    }
    // Synchronous bitmaps of the others wake the steps themselves, which
    // look for them.
    sendChoice(proxy, sending, true);
    return true;
}

void QVArbitrator::sendShownBitmap()
{
    QVProxyLCDRef shown;
    {
        StLock lock(m_mutex);
        m_sendShownSignalled = false;
        if (m_goneDown || !m_shown)
            return;
        shown = QVProxyLCDRef(m_shown);
    }
    // A write on its way sends the newest bitmap when it is done.
    if (m_device.IsWriteInProgress())
        return;
    bool isNew = false;
    bool synchronous = false;
    if (shown->GetReadyToSendBitmap(isNew, synchronous) != QVResult::kSuccess || !isNew)
        return;
    std::unique_lock sending(m_sendMutex);
    if (writeFromAppletThreadOnItsWay())
        return;
    {
        StLock lock(m_mutex);
        // Another was chosen meanwhile: that step has sent its choice.
        if (shown.get() != m_shown)
            return;
        shown->CopyNewBitmapOntoCurrentBitmap();
    }
    sendChoice(shown.get(), sending);
}

void QVArbitrator::StartBitmapProcessingCycleAgain()
{
    // Off the thread, the next timer step does it.
    if (!HaveYouStoppedRunning() && RunLoop().IsCurrentThread()) {
        restartStepTimer();
        TimeOutHappened();
        restWhileNothingCanChange();
    }
}

// ---- records and groups ----

bool QVArbitrator::displayable(const QVProxyLCD* proxy)
{
    return proxy && proxy->IsEnabledToDisplay();
}

std::vector<uint8_t> QVArbitrator::HistoryOf(const QVProxyLCD* proxy) const
{
    StLock lock(m_mutex);
    const int index = recordIndex(proxy);
    if (index < 0)
        return {};
    const ClientRecord& record = m_records[static_cast<size_t>(index)];
    std::vector<uint8_t> history(record.history.begin() + record.writeIndex, record.history.end());
    history.insert(history.end(), record.history.begin(), record.history.begin() + record.writeIndex);
    return history;
}

int QVArbitrator::recordIndex(const QVProxyLCD* proxy) const
{
    if (!proxy)
        return -1;
    for (size_t i = 0; i < m_records.size(); ++i)
        if (m_records[i].proxy == proxy)
            return static_cast<int>(i);
    return -1;
}

void QVArbitrator::moveRecordToFront(int index)
{
    if (index > 0)
        std::rotate(m_records.begin(), m_records.begin() + index, m_records.begin() + index + 1);
}

int QVArbitrator::groupOf(const QVProxyLCD* proxy) const
{
    for (int g = 0; g < kGroupCount; ++g) {
        const auto& members = m_groups[g].members;
        if (std::find(members.begin(), members.end(), proxy) != members.end())
            return g;
    }
    return 0;
}

int QVArbitrator::GetPriorityIndexForVirtualLCD(const QVProxyLCD* proxy) const
{
    StLock lock(m_mutex);
    return groupOf(proxy);
}

bool QVArbitrator::groupHasDisplayable(const PriorityGroup& group) const
{
    return std::any_of(group.members.begin(), group.members.end(), displayable);
}

int QVArbitrator::PriorityToGroupIndex(int priority)
{
    for (int g = 0; g < kGroupCount; ++g)
        if (kBounds[g] >= priority)
            return g;
    return kGroupCount - 1;
}

QVProxyLCD* QVArbitrator::CreateProxyLCDForListener(QVLCDDevice* device, QVListener* owner)
{
    QVProxyLCD* proxy = nullptr;
    {
        StLock lock(m_mutex);
        if (m_goneDown || !owner)
            return nullptr;
        // One on its way out (closed, gone at the next step) is never
        // handed out again: its owner gets a new one.
        for (const ClientRecord& record : m_records)
            if (record.owner == owner && !record.proxy->IsClosing())
                return record.proxy->IsOpen() ? nullptr : record.proxy;
        proxy = new QVProxyLCD(this, device ? device : &m_device, owner);
        ClientRecord record;
        record.proxy = proxy;
        record.owner = owner;
        record.history.assign(kHistoryLength, 0);
        m_records.push_back(std::move(record));
        // Held until the record goes, so the shown one stays alive while in use.
        proxy->AddReference(owner);
        proxy->AddReference(this);
        wakeSteps();
    }
    AddListener(proxy);
    return proxy;
}

int QVArbitrator::RemoveProxyFromPriorityList(QVProxyLCD* proxy)
{
    if (proxy == m_shown)
        m_selectionTime = 0;
    int from = 0;
    for (int g = 0; g < kGroupCount; ++g) {
        PriorityGroup& group = m_groups[g];
        auto found = std::find(group.members.begin(), group.members.end(), proxy);
        if (found == group.members.end())
            continue;
        if (group.lastShown == proxy)
            group.lastShown = nullptr;
        group.members.erase(found);
        from = g;
        if (!groupHasDisplayable(group)) {
            m_remainingFrames -= group.remaining;
            group.remaining = 0;
        }
    }
    return from;
}

int QVArbitrator::ChangeProxyPriority(QVProxyLCD* proxy, int priority)
{
    if (!proxy)
        return -1;
    StLock lock(m_mutex);
    wakeSteps();
    if (proxy == m_screenSaverProxy || proxy == m_menuProxy)
        return priority;
    if (priority == -1) {
        RemoveProxyFromPriorityList(proxy);
        HandleProxyLeavingForeground(proxy);
        return -1;
    }
    int target = PriorityToGroupIndex(priority);
    const int index = recordIndex(proxy);
    if (index >= 0) {
        ClientRecord& record = m_records[index];
        if (record.currentGroup < target) {
            // A demoted client asks for more: it stays at its group's level
            // (still placed, so it can be shown) until the hold has passed.
            if (now() - record.lastDemotion < m_demotionHold)
                target = record.currentGroup;
            else
                std::fill(record.history.begin(), record.history.end(), uint8_t {2});
        }
    }
    const int old = groupOf(proxy);
    if (old == target)
        return m_groups[target].bound;
    if (target == 0)
        HandleProxyLeavingForeground(proxy);
    if (index >= 0)
        m_records[index].fallbackGroup = kTopGroup;
    RemoveProxyFromPriorityList(proxy);
    PriorityGroup& group = m_groups[target];
    group.members.insert(group.members.begin(), proxy);
    group.lastShown = nullptr;
    if (target > old) {
        if (m_algorithm == kAutomatic) {
            MakeVirtualLCDBeShownNextInAutoAlgorithm(proxy);
        } else if (m_algorithm == kSmart) {
            m_selectionTime = 0;
            AdjustFrameInformation();
        } else if (m_algorithm == kManual && m_alerts == 1) {
            m_selectionTime = 0;
        }
    }
    return group.bound;
}

bool QVArbitrator::PrivateLock(QVProxyLCD* proxy)
{
    StLock lock(m_mutex);
    wakeSteps();
    if (m_lockActive || !isClient(proxy))
        return false;
    m_lockActive = true;
    m_locked = proxy;
    m_selectionTime = 0;
    return true;
}

bool QVArbitrator::PrivateUnLock(QVProxyLCD* proxy)
{
    StLock lock(m_mutex);
    wakeSteps();
    if (!m_lockActive || m_locked != proxy)
        return false;
    m_lockActive = false;
    m_locked = nullptr;
    m_selectionTime = 0;
    return true;
}

bool QVArbitrator::SetAsForegroundApp(int flag, QVProxyLCD* proxy)
{
    if (!flag)
        return HandleProxyLeavingForeground(proxy), true;
    StLock lock(m_mutex);
    wakeSteps();
    const int index = recordIndex(proxy);
    // A virtual LCD without a record is refused before it enters the list,
    // so the list never holds one that is gone.
    if (index < 0)
        return false;
    if (std::find(m_foreground.begin(), m_foreground.end(), proxy) == m_foreground.end()) {
        m_foreground.insert(m_foreground.begin(), proxy);
        if (m_foreground.size() == 1) {
            m_algorithmToRestore =
                m_algorithm == kMenu || m_algorithm == kChosenInMenu ? m_usersAlgorithm : m_algorithm;
            m_alertsToRestore = m_alerts;
        }
    }
    moveRecordToFront(index);
    m_selectionTime = 0;
    m_algorithm = kManual;
    m_alerts = 0;
    m_ui->ForegroundModeEntered(this, 1, kManual, 0);
    return true;
}

bool QVArbitrator::HandleProxyLeavingForeground(QVProxyLCD* proxy)
{
    StLock lock(m_mutex);
    auto found = std::find(m_foreground.begin(), m_foreground.end(), proxy);
    if (found == m_foreground.end())
        return false;
    m_foreground.erase(found);
    if (!m_foreground.empty()) {
        moveRecordToFront(recordIndex(m_foreground.front()));
        m_chosenInMenu = nullptr;
        m_selectionTime = 0;
    } else {
        m_algorithm = m_algorithmToRestore;
        m_alerts = m_alertsToRestore;
        m_ui->ForegroundModeEntered(this, 0, m_algorithm, m_alerts);
    }
    return true;
}

void QVArbitrator::emptyForeground()
{
    m_foreground.clear();
}

// ---- the choice ----

void QVArbitrator::AdjustFrameInformation()
{
    m_remainingFrames = 0;
    for (PriorityGroup& group : m_groups) {
        group.remaining = groupHasDisplayable(group) ? group.weight : 0;
        m_remainingFrames += group.remaining;
    }
}

QVProxyLCD* QVArbitrator::GetNextVirtualLCDInThisPriorityToDisplay(PriorityGroup& group)
{
    auto& members = group.members;
    if (members.empty())
        return nullptr;
    if (!group.lastShown)
        group.lastShown = members.front();
    auto last = std::find(members.begin(), members.end(), group.lastShown);
    const size_t start = last == members.end() ? 0 : static_cast<size_t>(last - members.begin());
    for (size_t step = 1; step <= members.size(); ++step) {
        QVProxyLCD* candidate = members[(start + step) % members.size()];
        if (displayable(candidate)) {
            group.lastShown = candidate;
            return candidate;
        }
    }
    return nullptr;
}

QVProxyLCD* QVArbitrator::DetermineProxyToUseNext()
{
    const double time = now();
    if (m_lockActive && isClient(m_locked) && displayable(m_locked))
        return m_locked;
    m_hold = false;
    QVProxyLCD* candidate = nullptr;
    if (m_selectionTime > time) {
        candidate = m_shown;
        m_hold = true;
    } else if (time - m_selectionTime < m_switchTime) {
        candidate = m_shown;
    }
    if (candidate)
        return candidate;
    if (m_heldButtons != 0 && m_heldButtons != kReservedBit && m_shown) {
        const double left = m_switchTime - (time - m_selectionTime);
        if (std::trunc(left) < std::trunc(m_buttonHoldThreshold)) {
            m_selectionTime = time;
            m_hold = true;
        }
        return m_shown;
    }
    QVProxyLCD* result = nullptr;
    switch (m_algorithm) {
    case kManual:
        result = DetermineNextVLCDManually();
        SaveManualVLCDUsedIfNeeded(result);
        break;
    case kAutomatic:
        result = DetermineNextVLCDAutomatically();
        break;
    case kSmart:
        result = DetermineNextVLCDSmartly();
        break;
    case kMenu:
        result = m_menuProxy;
        break;
    case kChosenInMenu:
        result = DetermineNextVLCDChosenOnLCD();
        SaveManualVLCDUsedIfNeeded(result);
        break;
    default:
        break;
    }
    if (result)
        m_selectionTime = time;
    return result;
}

QVProxyLCD* QVArbitrator::DetermineNextVLCDManually()
{
    QVProxyLCD* result = nullptr;
    if (m_alerts == 1)
        result = GetNextVirtualLCDInThisPriorityToDisplay(m_groups[kTopGroup]);
    if (m_manualAppletPending) {
        if (now() - m_manualAppletTime > kManualAppletWait) {
            m_manualAppletPending = false;
        } else {
            for (size_t i = 0; i < m_records.size(); ++i) {
                QVProxyLCD* proxy = m_records[i].proxy;
                QString name;
                QString path;
                proxy->GiveClientInformation(&name, &path);
                if (displayable(proxy) && path.toLocal8Bit().left(255) == m_manualApplet.toLocal8Bit().left(255)) {
                    result = proxy;
                    m_manualAppletPending = false;
                    moveRecordToFront(static_cast<int>(i));
                    break;
                }
            }
        }
    }
    if (result)
        return result;
    if (isClient(m_shown) && displayable(m_shown) && m_foreground.empty())
        return m_shown;
    if (m_foreground.empty())
        for (const ClientRecord& record : m_records)
            if (displayable(record.proxy) && record.proxy == m_lastAnnouncedManual)
                return record.proxy;
    for (const ClientRecord& record : m_records)
        if (displayable(record.proxy))
            return record.proxy;
    return nullptr;
}

QVProxyLCD* QVArbitrator::DetermineNextVLCDAutomatically()
{
    if (m_records.empty())
        return nullptr;
    auto firstDisplayable = std::find_if(m_records.begin(), m_records.end(),
                                         [](const ClientRecord& record) { return displayable(record.proxy); });
    if (firstDisplayable == m_records.end())
        return nullptr;
    QVProxyLCD* start = isClient(m_shown) ? m_shown : firstDisplayable->proxy;
    const int startIndex = recordIndex(start);
    if (startIndex < 0)
        return displayable(start) ? start : nullptr;
    const size_t count = m_records.size();
    for (size_t step = 1; step < count; ++step) {
        QVProxyLCD* candidate = m_records[(static_cast<size_t>(startIndex) + step) % count].proxy;
        if (displayable(candidate))
            return candidate;
    }
    return displayable(start) ? start : nullptr;
}

QVProxyLCD* QVArbitrator::DetermineNextVLCDSmartly()
{
    if (m_remainingFrames == 0)
        AdjustFrameInformation();
    for (int g = kTopGroup; g >= 0; --g) {
        PriorityGroup& group = m_groups[g];
        if (group.remaining <= 0)
            continue;
        if (QVProxyLCD* next = GetNextVirtualLCDInThisPriorityToDisplay(group)) {
            --group.remaining;
            --m_remainingFrames;
            return next;
        }
    }
    if (m_remainingFrames != 0)
        AdjustFrameInformation();
    return nullptr;
}

QVProxyLCD* QVArbitrator::DetermineNextVLCDChosenOnLCD()
{
    restoreUsersAlgorithm();
    QVProxyLCD* chosen = isClient(m_chosenInMenu) ? m_chosenInMenu : nullptr;
    m_chosenInMenu = nullptr;
    return chosen;
}

void QVArbitrator::restoreUsersAlgorithm()
{
    m_algorithm = m_usersAlgorithm;
    m_switchTime = m_savedSwitchTime;
}

void QVArbitrator::MakeVirtualLCDBeShownNextInAutoAlgorithm(QVProxyLCD* proxy)
{
    if (m_records.empty())
        return;
    if (proxy == m_shown) {
        m_selectionTime = now() + m_switchTime;
        return;
    }
    const int index = recordIndex(proxy);
    if (index < 0)
        return;
    ClientRecord record = std::move(m_records[index]);
    m_records.erase(m_records.begin() + index);
    const int shownIndex = recordIndex(m_shown);
    const size_t at = shownIndex >= 0 ? static_cast<size_t>(shownIndex) + 1 : std::min<size_t>(1, m_records.size());
    m_records.insert(m_records.begin() + static_cast<std::ptrdiff_t>(at), std::move(record));
    m_selectionTime = 0;
}

void QVArbitrator::SaveManualVLCDUsedIfNeeded(QVProxyLCD* proxy)
{
    if (m_manualAppletPending || !m_foreground.empty() || !proxy || proxy == m_lastAnnouncedManual)
        return;
    QString name;
    QString path;
    proxy->GiveClientInformation(&name, &path);
    m_ui->AnnounceManualModeClient(this, path);
    m_lastAnnouncedManual = proxy;
}

void QVArbitrator::UpdateClientsSnapshots(const QVProxyLCD* chosen)
{
    const uint8_t entry = static_cast<uint8_t>(m_hold ? 2 : groupOf(chosen));
    for (ClientRecord& record : m_records) {
        record.history[static_cast<size_t>(record.writeIndex)] = record.proxy == chosen ? entry : 0;
        record.writeIndex = (record.writeIndex + 1) % kHistoryLength;
    }
}

void QVArbitrator::EnforcePriorityReductionOnClientsIfNeeded()
{
    const double time = now();
    if (time - m_lastDemotionCheck < m_demotionCheckInterval)
        return;
    if (!m_shown || m_shown == m_menuProxy || m_shown == m_screenSaverProxy || m_hold)
        return;
    const int index = recordIndex(m_shown);
    if (index >= 0) {
        ClientRecord& record = m_records[index];
        std::array<int, kGroupCount> counts {};
        for (uint8_t entry : record.history)
            if (entry < kGroupCount)
                ++counts[entry];
        bool hogging = false;
        for (int g = kTopGroup; g >= m_firstAlertGroup; --g) {
            if (counts[g] <= m_groups[g].tickLimit)
                continue;
            hogging = true;
            if (record.currentGroup < g)
                continue;
            const int fallback = std::min(m_groups[g].fallbackGroup, record.fallbackGroup);
            for (PriorityGroup& group : m_groups) {
                auto found = std::find(group.members.begin(), group.members.end(), m_shown);
                if (found == group.members.end())
                    continue;
                if (group.lastShown == m_shown)
                    group.lastShown = nullptr;
                group.members.erase(found);
            }
            m_groups[fallback].members.push_back(m_shown);
            m_groups[fallback].lastShown = nullptr;
            record.currentGroup = fallback;
            record.lastDemotion = time;
            m_shown->ChangedPriority(m_groups[fallback].bound);
        }
        if (!hogging)
            record.currentGroup = kTopGroup;
    }
    m_lastDemotionCheck = std::floor(time);
}

// ---- the step ----

void QVArbitrator::TimeOutHappened()
{
    if (m_device.IsWriteInProgress())
        return;
    QVProxyLCDRef choice;
    bool first = false;
    {
        StLock lock(m_mutex);
        if (m_goneDown)
            return;
        catchUpRestedSteps();
        m_wokenSinceChoice.store(false);
        ++m_choicesBegun;
        QVProxyLCD* chosen = DetermineProxyToUseNext();
        m_choseNone = chosen == nullptr;
        if (chosen)
            UpdateClientsSnapshots(chosen);
        else
            chosen = m_screenSaverProxy;
        if (chosen != m_screenSaverProxy)
            EnforcePriorityReductionOnClientsIfNeeded();
        if (!chosen)
            return;
        choice = QVProxyLCDRef(chosen);
        first = m_firstStep;
        m_firstStep = false;
        if (first)
            m_shown = chosen;
    }
    // Preparing may complete a synchronous bitmap, which tells its owner:
    // never with our mutex held.
    bool isNew = false;
    bool synchronous = false;
    const int ready = choice->GetReadyToSendBitmap(isNew, synchronous);
    std::unique_lock sending(m_sendMutex, std::defer_lock);
    if (first) {
        sendChoice(choice.get(), sending);
        return;
    }
    if (ready == QVResult::kClosing) {
        ProxyIsClosing(choice.get());
        return;
    }
    sending.lock();
    const bool writeBusy = writeFromAppletThreadOnItsWay();
    {
        StLock lock(m_mutex);
        if (writeBusy) {
            choice = QVProxyLCDRef();
        } else if (choice.get() == m_shown && !isNew && !m_forceResend) {
            choice = QVProxyLCDRef();
        } else {
            // The one shown until now lets go of the frame it was showing:
            // its next turn shows its newest (a colour frame is 300 KB).
            if (m_shown && m_shown != choice.get())
                m_shown->ZeroOutCurrentBitmap();
            m_shown = choice.get();
            choice->CopyNewBitmapOntoCurrentBitmap();
            m_forceResend = false;
        }
    }
    if (choice) {
        sendChoice(choice.get(), sending);
        return;
    }
    sending.unlock();
    if (!writeBusy)
        UpdateSynchronousProxysWaiting();
}

bool QVArbitrator::writeFromAppletThreadOnItsWay()
{
    if (!m_device.IsWriteInProgress())
        return false;
    StLock lock(m_mutex);
    m_forceResend = true;
    return true;
}

void QVArbitrator::sendChoice(QVProxyLCD* choice, std::unique_lock<std::mutex>& sending, bool fromAppletThread)
{
    if (!sending.owns_lock())
        sending.lock();
    bool writtenAtOnce = false;
    const int sent = choice->SendBitmapToDeviceCalledByArbitrator(&writtenAtOnce);
    sending.unlock();
    if (sent == QVResult::kDeviceLost)
        return;
    if (writtenAtOnce) {
        // What the device's notice does on the arbitrator's thread: the
        // frame's completion (an applet's thread sends only asynchronous
        // ones), and a new frame of the shown virtual LCD that found the
        // write on its way goes out.
        if (!fromAppletThread)
            choice->SetBitmapCompletion(QVResult::kShown);
        if (choice->HasNewBitmap())
            signalSendShown();
    }
    if (!fromAppletThread)
        UpdateSynchronousProxysWaiting();
}

void QVArbitrator::UpdateSynchronousProxysWaiting()
{
    {
        // With many applets sending frames that nobody waits for, asking each
        // of them at every step was most of a step's work.
        StLock lock(m_mutex);
        if (!m_walkWanted.exchange(false) && m_shown == m_walkedShown)
            return;
        m_walkedShown = m_shown;
    }
    // The buffer is kept per thread, so that a step allocates nothing once
    // it has run; a walk started from inside this one gets a fresh one.
    thread_local std::vector<QVProxyLCDRef> kept;
    std::vector<QVProxyLCDRef> others;
    others.swap(kept);
    struct Keep {
        std::vector<QVProxyLCDRef>& others;
        ~Keep()
        {
            others.clear();
            others.swap(kept);
        }
    } keep {others};
    uint64_t choicesBegun = 0;
    {
        StLock lock(m_mutex);
        choicesBegun = m_choicesBegun;
        for (const ClientRecord& record : m_records)
            if (record.proxy != m_shown)
                others.emplace_back(record.proxy);
    }
    for (const QVProxyLCDRef& proxy : others) {
        bool newSynchronous = false;
        bool closed = false;
        if (!proxy->IsNewSyncBitmapPresentOrClosed(newSynchronous, closed, choicesBegun))
            continue;
        // Looked at again at the next step, until a walk finds nothing.
        m_walkWanted.store(true);
        if (closed)
            ProxyIsClosing(proxy.get());
        else if (newSynchronous)
            NotifyAndKeepListener(proxy.get(), QVEvent::Arbitrator::kCategory,
                                  QVEvent::Arbitrator::kSetBitmapCompletion, QVResult::kNotShown, nullptr);
    }
}

int QVArbitrator::ProxyIsClosing(QVProxyLCD* proxy)
{
    QVProxyLCD* removed = nullptr;
    {
        StLock lock(m_mutex);
        const int index = recordIndex(proxy);
        if (index < 0)
            return QVResult::kBusy;
        removed = detachRecord(index);
        HandleProxyLeavingForeground(proxy);
    }
    finishRemoval(removed);
    return QVResult::kSuccess;
}

QVProxyLCD* QVArbitrator::detachRecord(int index)
{
    QVProxyLCD* proxy = m_records[index].proxy;
    if (proxy == m_shown)
        m_shown = nullptr;
    if (m_lockActive && m_locked == proxy) {
        m_lockActive = false;
        m_locked = nullptr;
    }
    for (QVProxyLCD** entry : {&m_shownBeforeMenu, &m_chosenInMenu, &m_lastAnnouncedManual, &m_walkedShown})
        if (*entry == proxy)
            *entry = nullptr;
    RemoveProxyFromPriorityList(proxy);
    m_records.erase(m_records.begin() + index);
    return proxy;
}

void QVArbitrator::finishRemoval(QVProxyLCD* proxy)
{
    NotifyListener(proxy, QVEvent::Arbitrator::kCategory, QVEvent::Arbitrator::kRemoved, 0, nullptr);
    RemoveListener(proxy);
    // No longer told of the device's loss: its owner's calls stop here.
    proxy->ReleasedByArbitrator();
    proxy->DeleteReference(this);
}

QVProxyLCDRef QVArbitrator::GetActiveProxy()
{
    StLock lock(m_mutex);
    return QVProxyLCDRef(m_shown);
}

bool QVArbitrator::GetActiveProxyClientInformation(QString* name, QString* path)
{
    StLock lock(m_mutex);
    if (!m_shown || m_shown == m_screenSaverProxy || !displayable(m_shown))
        return false;
    m_shown->GiveClientInformation(name, path);
    return true;
}

bool QVArbitrator::IsClientEnabledToRunOnDevice(const QString& name, const QString& path)
{
    StLock lock(m_mutex);
    for (const ClientRecord& record : m_records)
        if (record.proxy->IsClientInformationValid(name, path))
            return displayable(record.proxy);
    return false;
}

bool QVArbitrator::DoWeStillHaveThisVirtualLCD(const QVProxyLCD* proxy) const
{
    StLock lock(m_mutex);
    return isClient(proxy);
}

// ---- buttons, menu and settings ----

void QVArbitrator::SoftButtonIsDown(int value, bool pressed)
{
    const uint32_t bit = QVLCDKind::SoftButtonBit(m_lcdType != QVLCDKind::kMonochrome, value);
    StLock lock(m_mutex);
    wakeSteps();
    m_selectionTime = now();
    m_hold = true;
    m_heldButtons = pressed ? (m_heldButtons | bit) : (m_heldButtons & ~bit);
}

void QVArbitrator::ReservedButtonIsDown(int value)
{
    {
        StLock lock(m_mutex);
        wakeSteps();
        m_manualAppletPending = false;
        if (m_algorithm != kMenu && m_algorithm != kChosenInMenu) {
            m_usersAlgorithm = m_algorithm;
            m_savedSwitchTime = m_switchTime;
            m_shownBeforeMenu =
                m_shown && m_shown != m_menuProxy && m_shown != m_screenSaverProxy ? m_shown : nullptr;
        }
        m_selectionTime = 0;
        m_algorithm = kMenu;
    }
    m_ui->ReservedButtonIsDown(this, value);
}

void QVArbitrator::SwitchToClientChosenUsingReservedBtn(int picked, const QString& name, const QString& path)
{
    NotifyAllAndKeep(QVEvent::Arbitrator::kCategory, QVEvent::Arbitrator::kSwitchedToMenuChoice, 0, nullptr);
    StLock lock(m_mutex);
    wakeSteps();
    QString targetName = name;
    QString targetPath = path;
    if (!picked) {
        if (!isClient(m_shownBeforeMenu)) {
            restoreUsersAlgorithm();
            m_chosenInMenu = nullptr;
            if (m_shown == m_menuProxy)
                m_selectionTime = 0;
            return;
        }
        m_shownBeforeMenu->GiveClientInformation(&targetName, &targetPath);
    } else if (!m_foreground.empty()) {
        emptyForeground();
        m_algorithm = m_usersAlgorithm = kManual;
        m_alerts = 0;
        m_chosenInMenu = nullptr;
        m_selectionTime = 0;
        m_ui->ForegroundModeEntered(this, 0, kManual, 0);
    }
    for (size_t i = 0; i < m_records.size(); ++i) {
        QVProxyLCD* proxy = m_records[i].proxy;
        if (!proxy->IsClientInformationValid(targetName, targetPath))
            continue;
        if (displayable(proxy)) {
            m_algorithm = kChosenInMenu;
            m_chosenInMenu = proxy;
            m_selectionTime = 0;
            moveRecordToFront(static_cast<int>(i));
        } else {
            restoreUsersAlgorithm();
            m_chosenInMenu = nullptr;
            m_selectionTime = 0;
        }
        return;
    }
    restoreUsersAlgorithm();
    m_selectionTime = 0;
}

void QVArbitrator::SettingsUpdatedByUserThroughUI(const LCDDeviceSettings& settings, bool atArrival)
{
    StLock lock(m_mutex);
    wakeSteps();
    const int algorithm = static_cast<int>(settings.switchingAlgorithm);
    if (algorithm != m_algorithm) {
        m_selectionTime = 0;
        m_remainingFrames = 0;
        for (PriorityGroup& group : m_groups) {
            group.remaining = 0;
            group.lastShown = nullptr;
        }
        emptyForeground();
    }
    m_algorithm = m_usersAlgorithm = algorithm;
    if (static_cast<int>(settings.switchDelay) != m_switchDelay) {
        m_switchDelay = static_cast<int>(settings.switchDelay);
        m_switchTime = m_savedSwitchTime = m_switchDelay;
    }
    if (static_cast<int>(settings.alerts) != m_alerts) {
        m_alerts = static_cast<int>(settings.alerts);
        emptyForeground();
    }
    m_manualAppletPending = false;
    if (atArrival && m_algorithm == kManual) {
        m_manualApplet = ManualAppletOf(settings);
        if (!m_manualApplet.isEmpty()) {
            m_manualAppletPending = true;
            m_manualAppletTime = now();
        }
    }
    m_ui->SettingsUpdatedByUserThroughUI(this, settings);
    if (static_cast<int>(settings.invertColours) != m_invertColours) {
        m_invertColours = static_cast<int>(settings.invertColours);
        ResetLastBitmapSentState();
    }
}

void QVArbitrator::ResetLastBitmapSentState()
{
    StLock lock(m_mutex);
    wakeSteps();
    m_forceResend = true;
    if (m_shown)
        m_shown->ZeroOutCurrentBitmap();
}

// ---- going down ----

void QVArbitrator::SetupProxysToGoDown()
{
    std::vector<ClientRecord> records;
    QVProxyLCD* screenSaverProxy = nullptr;
    QVProxyLCD* menuProxy = nullptr;
    {
        StLock lock(m_mutex);
        if (m_goneDown)
            return;
        m_goneDown = true;
        records.swap(m_records);
        m_foreground.clear();
        for (PriorityGroup& group : m_groups) {
            group.members.clear();
            group.lastShown = nullptr;
            group.remaining = 0;
        }
        m_remainingFrames = 0;
        m_shown = m_shownBeforeMenu = m_chosenInMenu = m_locked = m_lastAnnouncedManual = nullptr;
        m_lockActive = false;
        std::swap(screenSaverProxy, m_screenSaverProxy);
        std::swap(menuProxy, m_menuProxy);
    }
    NotifyAll(QVEvent::Arbitrator::kCategory, QVEvent::Arbitrator::kGoDown, 0, nullptr);
    // Their owners' calls under way end before the device and this
    // arbitrator can be deleted.
    for (ClientRecord& record : records) {
        record.proxy->ReleasedByArbitrator();
        record.proxy->DeleteReference(this);
    }
    for (QVProxyLCD* proxy : {screenSaverProxy, menuProxy})
        if (proxy) {
            proxy->ReleasedByArbitrator();
            proxy->DeleteReference(this);
        }
}

// ---- for tests and the menus ----

QVProxyLCD* QVArbitrator::GetScreenSaverProxy() const
{
    StLock lock(m_mutex);
    return m_screenSaverProxy;
}

int QVArbitrator::GetAlgorithm() const
{
    StLock lock(m_mutex);
    return m_algorithm;
}

int QVArbitrator::GetAlerts() const
{
    StLock lock(m_mutex);
    return m_alerts;
}

int QVArbitrator::GetForegroundCount() const
{
    StLock lock(m_mutex);
    return static_cast<int>(m_foreground.size());
}

uint32_t QVArbitrator::GetHeldButtons() const
{
    StLock lock(m_mutex);
    return m_heldButtons;
}
